// Event queues: timed callbacks carried to the one thread that owns a queue.
//
// Any thread may add an event (a function, a user pointer, up to 64 bytes of
// copied data and a due time on the monotonic clock Time_GetCurrent); only
// the owner runs them, when it flushes. Every core thread owns a queue; the
// main thread owns the global queue "Global" (EventQueue_Init). A null queue
// means the global queue throughout; without one it is fatal.
//
// Adding a due event wakes the owner (Thread_SignalEvent), once until the
// owner's next flush takes the pending events: the events added in between
// are taken by that same flush. Within a flush,
// events run in the order they were added; a not-yet-due event keeps its
// place ahead of later ones. The queue's lock is never held while an event
// runs, so events may add and cancel events.
#pragma once

constexpr unsigned kEventQueueClassTag = 0xc97be418;
// Bytes of data an event copies at most.
constexpr int kEventQueueMaxData = 64;

struct EventQueue;

// The callback of an event: its user pointer and its own copy of the data
// (zero-filled beyond the bytes given). The result is not used.
using EventFunction = bool (*)(void* user, void* data);
using EventProcess = bool (*)(void* user);

// An empty queue with one reference, owned by the calling thread.
EventQueue* EventQueue_Create();
// Fatal for null.
EventQueue* EventQueue_AddRef(EventQueue* queue);
// Drops the reference in *location and clears it (nothing for a null queue);
// the last reference frees the remaining events unrun. Fatal for a null
// location.
void EventQueue_Release(EventQueue** location);
// At most 31 characters are kept. Both are fatal for a null queue (or name).
bool EventQueue_SetName(EventQueue* queue, const char* name);
bool EventQueue_SetThreadId(EventQueue* queue, int id);
// The name and the owner's id.
const char* EventQueue_GetName(EventQueue* queue);
int EventQueue_GetThreadId(EventQueue* queue);

// Creates the global queue "Global", owned by the calling thread; later
// calls do nothing. True.
bool EventQueue_Init();
// Releases the global queue. True.
bool EventQueue_Remove();

// Due now. Data above 64 bytes is fatal.
bool EventQueue_AddReal(EventQueue* queue, void* user, const void* data, int data_size, EventFunction function,
                        const char* file, int line);
#define EventQueue_Add(queue, user, data, data_size, function) \
  EventQueue_AddReal((queue), (user), (data), (data_size), (function), __FILE__, __LINE__)
// Due `seconds` from now.
bool EventQueue_AddDelay(EventQueue* queue, void* user, double seconds, const void* data, int data_size,
                         EventFunction function);
// Due at a reading of the monotonic clock.
bool EventQueue_AddTime(EventQueue* queue, void* user, double due_time, const void* data, int data_size,
                        EventFunction function);
// Due now; runs process(user). A request for the same user and process that
// no flush has taken yet is made due now instead of adding a second one, so
// a burst of requests costs one run.
bool EventQueue_AddProcess(EventQueue* queue, void* user, EventProcess process);
// On that thread's queue, or the global queue for the main thread's id;
// false for another id without a queue.
bool EventQueue_AddProcessByThreadId(int thread_id, void* user, EventProcess process);

// Cancels every event of `user`: once this returns none of them runs. From
// another thread than the owner it first waits for a flush in progress to
// finish. True.
bool EventQueue_RemoveInstance(EventQueue* queue, void* user);
bool EventQueue_RemoveInstanceByThreadId(int thread_id, void* user);

// The earliest due time among the queue's events not yet run (cancelled
// ones included until a flush drops them); false, and *due untouched, when
// none is left. Any thread.
bool EventQueue_GetNextDueTime(EventQueue* queue, double* due);
// The time the owner sleeps until (the monotonic clock; the default, minus
// infinity, means it never sleeps past an event). An event added from then
// on that falls due before it wakes the owner as a due event does, so that
// an owner that sleeps long still runs a delayed event on time. Any thread.
bool EventQueue_SetOwnerWakeTime(EventQueue* queue, double time);
// Runs the due events; only the owner may flush (fatal otherwise). True when
// no event is left afterwards (none pending, none waiting for its time).
// When events added during the walk outnumber those it started with, the
// walk runs once more (a WARNING the first time for the queue).
bool EventQueue_Flush(EventQueue* queue);
