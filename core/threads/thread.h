// Core threads: threads started here, each with a record in a process-wide
// registry keyed by thread id, a wake signal, an exit-request signal, a
// finished signal and an event queue of its own named "Thread-<id>".
//
// Other threads reach a core thread by id: they wake it, ask it to exit or
// post events to its queue. The main thread is no core thread: it has no
// record, and wake-ups addressed to it (or to any id without a record) set
// the main wake signal and go to the hook the host installs, which schedules
// a flush of the global event queue on the main thread.
//
// The usual loop of a core thread:
//   while (!Thread_WaitForExit(1)) { Thread_Tick(); ... one slice of work ... }
#pragma once

struct EventQueue;

constexpr unsigned kThreadClassTag = 0x25b3fa47;

// Called for wake-ups of ids without a record: (id, whether an event became
// due). May be called from any thread.
using ThreadUnhandledSignal = void (*)(int id, bool is_event);

// Records the calling thread as the main thread and clears its signals.
// Fatal when already initialised.
void Thread_Init();
// Forgets the main thread (Thread_GetMainId answers 0 again). Fatal when not
// initialised.
void Thread_Remove();
// Installs (null: removes) the hook for wake-ups of ids without a record; true.
bool Thread_SetUnhandledSignal(ThreadUnhandledSignal hook);
int Thread_GetCurrentId();
// The id recorded by Thread_Init; 0 before and after Thread_Remove.
int Thread_GetMainId();
// The number of core threads whose function has not returned yet.
int Thread_GetRunningCount();

// Starts a core thread running function(user); its result is not kept. On
// success `*handle` is the thread (one reference, dropped by Thread_Join);
// on failure null. The thread's function runs only once it is registered.
// Fatal for a null handle location or function.
bool Thread_Begin(void** handle, void* user, void* (*function)(void*));
// The same; `lower_priority` runs the thread below normal priority.
bool Thread_BeginEx(void** handle, bool lower_priority, void* user, void* (*function)(void*));
// Waits up to `milliseconds` (negative: for ever, 0: poll) until the thread
// has returned from its function and drained its queue, then joins it,
// drops the starter's reference and clears `*handle`. False on time-out or a
// failed join; the handle then stays valid. A null `*handle` is true at once.
bool Thread_Join(int milliseconds, void** handle);
// The thread's id; 0 for null.
int Thread_GetId(void* handle);

// Wake-ups by id; an id without a record wakes the main thread (main wake
// signal and the hook with is_event false, or true for SignalEvent).
void Thread_Signal(int id);
void Thread_SignalEvent(int id);
// Sets the exit request of a core thread and wakes it; false (and nothing
// changes) for an id without a record, the main thread's included.
bool Thread_SignalExit(int id);
// The thread's queue with one added reference (release it with
// EventQueue_Release); null for an id without a record.
EventQueue* Thread_GetEventQueue(int id);

// Called by a thread on itself (threads without a record use the main
// thread's signals). Both wait as core::Signal::Wait does; Thread_Wait does
// not run the thread's queue.
bool Thread_Wait(int milliseconds);
bool Thread_WaitForExit(int milliseconds);
// On a core thread: renews the thread's autorelease pool, records the tick
// time and flushes the thread's queue once; true. False on other threads.
bool Thread_Tick();
