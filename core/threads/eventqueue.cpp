#include "core/threads/eventqueue.h"

#include <algorithm>
#include <limits>
#include <atomic>
#include <cstring>
#include <mutex>
#include <new>
#include <shared_mutex>
#include <thread>

#include "core/core.h"
#include "core/runtime/log.h"
#include "core/text/str.h"
#include "core/threads/thread.h"
#include "core/runtime/time.h"

// The fatal message names the limit by this expression.
#define countof(array) static_cast<int>(sizeof(array) / sizeof((array)[0]))

namespace {

struct Event {
  Event* next;
  std::atomic<EventFunction> function;  // null once run or cancelled
  void* user;
  double due;
  const char* file;
  int line;
  alignas(16) unsigned char user_data_[kEventQueueMaxData];
};

static_assert(countof(Event::user_data_) == kEventQueueMaxData);

// A singly linked list, oldest first.
struct EventList {
  Event* head = nullptr;
  Event* tail = nullptr;
  int count = 0;

  bool empty() const { return head == nullptr; }
  void Append(Event* event) {
    event->next = nullptr;
    (tail ? tail->next : head) = event;
    tail = event;
    ++count;
  }
  // Moves every event of `other` in front of this list's events.
  void Prepend(EventList& other) {
    if (other.empty()) return;
    other.tail->next = head;
    if (!tail) tail = other.tail;
    head = other.head;
    count += other.count;
    other = EventList{};
  }
  Event* PopFront() {
    Event* event = head;
    if (!event) return nullptr;
    head = event->next;
    if (!head) tail = nullptr;
    --count;
    return event;
  }
  EventList Take() {
    EventList taken = *this;
    *this = EventList{};
    return taken;
  }
};

void FreeEvents(EventList& list) {
  for (Event* event = list.head; event;) {
    Event* next = event->next;
    event->~Event();
    MEMORY_FREE(event);
    event = next;
  }
  list = EventList{};
}

// Cancels the events of `user` in the list.
void CancelUser(EventList& list, void* user) {
  for (Event* event = list.head; event; event = event->next)
    if (event->user == user) event->function.store(nullptr);
}

// The data of a process request: the function to call with the user.
struct ProcessData {
  EventProcess process;
};

bool RunProcess(void* user, void* data) {
  ProcessData request;
  std::memcpy(&request, data, sizeof request);
  return request.process(user);
}

std::atomic<EventQueue*> g_global{nullptr};

// Spent events a queue keeps for reuse at most.
constexpr int kSpareEvents = 1024;

}  // namespace

struct EventQueue {
  uint32_t tag = kEventQueueClassTag;
  std::atomic<int> count{1};
  char name[32] = {};
  std::atomic<int> owner{0};
  int growth_warnings = 0;
  std::shared_mutex lock;
  EventList pending;  // added and not yet taken by a flush
  EventList working;  // the flush in progress; touched only by the owner
  std::atomic<bool> flushing{false};
  // The owner was woken for a due event and has not yet taken the pending
  // list: the events added meanwhile go with that take, so a burst of adds
  // wakes the owner once instead of once each.
  bool woken = false;
  // EventQueue_SetOwnerWakeTime: an add due before it wakes the owner.
  double owner_wake = -std::numeric_limits<double>::infinity();
  EventList spare;           // spent events kept for reuse
};

namespace {

EventQueue* Resolve(EventQueue* queue) {
  if (!queue) queue = g_global.load();
  CHECK_RECORD(queue, kEventQueueClassTag);
  return queue;
}

// A pending request of the same process for the same user, or null.
Event* FindProcess(EventQueue* queue, void* user, EventProcess process) {
  for (Event* event = queue->pending.head; event; event = event->next) {
    if (event->user != user || event->function.load() != RunProcess) continue;
    ProcessData queued;
    std::memcpy(&queued, event->user_data_, sizeof queued);
    if (queued.process == process) return event;
  }
  return nullptr;
}

// Appends the event, or with `process` makes an identical pending process
// request due instead.
// `due_now` says the due time is the current time (no second clock read).
bool AddEvent(EventQueue* queue, void* user, double due, bool due_now, const void* data, int user_data_size,
              EventFunction function, const char* file, int line, EventProcess process = nullptr) {
  queue = Resolve(queue);
  CHECK_POINTER(function);
  CHECK_ASSERT(user_data_size <= countof(Event::user_data_), "Event exceed max size");
  if (user_data_size > 0) CHECK_POINTER(data);
  bool wake;
  {
    std::unique_lock guard(queue->lock);
    if (Event* queued = process ? FindProcess(queue, user, process) : nullptr) {
      queued->due = std::min(queued->due, due);
    } else {
      Event* event = queue->spare.PopFront();
      if (!event) event = new (MEMORY_ALLOC(sizeof(Event), kMemoryZeroFill)) Event{};
      event->function.store(function);
      event->user = user;
      event->due = due;
      event->file = file;
      event->line = line;
      const size_t copied = user_data_size > 0 ? static_cast<size_t>(user_data_size) : 0;
      if (copied > 0) std::memcpy(event->user_data_, data, copied);
      std::memset(event->user_data_ + copied, 0, sizeof event->user_data_ - copied);
      queue->pending.Append(event);
    }
    wake = !queue->woken && (due_now || due < queue->owner_wake || due <= Time_GetCurrent());
    if (wake) queue->woken = true;
  }
  if (wake) Thread_SignalEvent(queue->owner.load());
  return true;
}

// Runs the due events of the working list, frees the spent ones and puts the
// rest back in front of the pending list. Returns the pending count after.
int Walk(EventQueue* queue) {
  const double now = Time_GetCurrent();
  for (Event* event = queue->working.head; event; event = event->next) {
    if (event->due > now) continue;
    if (EventFunction function = event->function.exchange(nullptr)) function(event->user, event->user_data_);
  }
  EventList spent, waiting;
  for (Event* event = queue->working.head; event;) {
    Event* next = event->next;
    (event->function.load() ? waiting : spent).Append(event);
    event = next;
  }
  std::unique_lock guard(queue->lock);
  // Spent events are kept for reuse: producer and owner are usually
  // different threads, and the system allocator is slow at freeing blocks
  // another thread allocated.
  if (queue->spare.count + spent.count <= kSpareEvents) {
    spent.Prepend(queue->spare);
    queue->spare = spent.Take();
  } else {
    while (queue->spare.count < kSpareEvents && !spent.empty()) queue->spare.Append(spent.PopFront());
  }
  queue->working = EventList{};
  queue->pending.Prepend(waiting);
  queue->flushing.store(false);
  const int pending = queue->pending.count;
  guard.unlock();
  FreeEvents(spent);
  return pending;
}

// Moves the pending events into the working list; returns how many there were.
int TakePending(EventQueue* queue) {
  std::unique_lock guard(queue->lock);
  queue->woken = false;
  queue->working = queue->pending.Take();
  if (!queue->working.empty()) queue->flushing.store(true);
  return queue->working.count;
}

}  // namespace

EventQueue* EventQueue_Create() {
  auto* queue = new (MEMORY_ALLOC(sizeof(EventQueue), kMemoryZeroFill)) EventQueue{};
  queue->owner.store(Thread_GetCurrentId());
  return queue;
}

EventQueue* EventQueue_AddRef(EventQueue* queue) {
  CHECK_RECORD(queue, kEventQueueClassTag);
  queue->count.fetch_add(1);
  return queue;
}

void EventQueue_Release(EventQueue** location) {
  CHECK_POINTER(location);
  EventQueue* queue = *location;
  if (!queue) return;
  CHECK_RECORD(queue, kEventQueueClassTag);
  *location = nullptr;
  if (queue->count.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
  FreeEvents(queue->pending);
  FreeEvents(queue->working);
  FreeEvents(queue->spare);
  queue->~EventQueue();
  MEMORY_FREE(queue);
}

bool EventQueue_SetName(EventQueue* queue, const char* name) {
  CHECK_RECORD(queue, kEventQueueClassTag);
  CHECK_POINTER(name);
  String_CopyLength(queue->name, name, sizeof queue->name);
  return true;
}

const char* EventQueue_GetName(EventQueue* queue) { return Resolve(queue)->name; }

bool EventQueue_SetThreadId(EventQueue* queue, int id) {
  CHECK_RECORD(queue, kEventQueueClassTag);
  {
    // The new owner has not been woken for what is pending.
    std::unique_lock guard(queue->lock);
    queue->woken = false;
  }
  queue->owner.store(id);
  return true;
}

int EventQueue_GetThreadId(EventQueue* queue) { return Resolve(queue)->owner.load(); }

bool EventQueue_Init() {
  if (g_global.load()) return true;
  EventQueue* queue = EventQueue_Create();
  EventQueue_SetName(queue, "Global");
  EventQueue* expected = nullptr;
  if (!g_global.compare_exchange_strong(expected, queue)) EventQueue_Release(&queue);
  return true;
}

bool EventQueue_Remove() {
  EventQueue* queue = g_global.exchange(nullptr);
  EventQueue_Release(&queue);
  return true;
}

bool EventQueue_AddReal(EventQueue* queue, void* user, const void* data, int data_size, EventFunction function,
                        const char* file, int line) {
  return AddEvent(queue, user, Time_GetCurrent(), true, data, data_size, function, file, line);
}

bool EventQueue_AddDelay(EventQueue* queue, void* user, double seconds, const void* data, int data_size,
                         EventFunction function) {
  return AddEvent(queue, user, Time_GetCurrent() + seconds, seconds <= 0, data, data_size, function, __FILE__, __LINE__);
}

bool EventQueue_AddTime(EventQueue* queue, void* user, double due_time, const void* data, int data_size,
                        EventFunction function) {
  return AddEvent(queue, user, due_time, false, data, data_size, function, __FILE__, __LINE__);
}

bool EventQueue_AddProcess(EventQueue* queue, void* user, EventProcess process) {
  CHECK_POINTER(process);
  const ProcessData request{process};
  return AddEvent(queue, user, Time_GetCurrent(), true, &request, sizeof request, RunProcess, __FILE__, __LINE__,
                  process);
}

bool EventQueue_AddProcessByThreadId(int thread_id, void* user, EventProcess process) {
  if (thread_id == Thread_GetMainId()) return EventQueue_AddProcess(nullptr, user, process);
  EventQueue* queue = Thread_GetEventQueue(thread_id);
  if (!queue) return false;
  EventQueue_AddProcess(queue, user, process);
  EventQueue_Release(&queue);
  return true;
}

bool EventQueue_RemoveInstance(EventQueue* queue, void* user) {
  queue = Resolve(queue);
  if (Thread_GetCurrentId() == queue->owner.load()) {
    std::shared_lock guard(queue->lock);
    CancelUser(queue->pending, user);
    CancelUser(queue->working, user);
    return true;
  }
  // Another thread: the owner walks its working list without the lock, so
  // wait until the flush in progress has put its waiting events back.
  for (;;) {
    {
      std::shared_lock guard(queue->lock);
      if (!queue->flushing.load()) {
        CancelUser(queue->pending, user);
        return true;
      }
    }
    std::this_thread::yield();
  }
}

bool EventQueue_RemoveInstanceByThreadId(int thread_id, void* user) {
  if (thread_id == Thread_GetMainId()) return EventQueue_RemoveInstance(nullptr, user);
  EventQueue* queue = Thread_GetEventQueue(thread_id);
  if (!queue) return false;
  EventQueue_RemoveInstance(queue, user);
  EventQueue_Release(&queue);
  return true;
}

bool EventQueue_GetNextDueTime(EventQueue* queue, double* due) {
  CHECK_POINTER(due);
  queue = Resolve(queue);
  std::shared_lock guard(queue->lock);
  bool found = false;
  double earliest = 0;
  for (Event* event = queue->pending.head; event; event = event->next) {
    if (!event->function.load()) continue;
    if (!found || event->due < earliest) earliest = event->due;
    found = true;
  }
  if (found) *due = earliest;
  return found;
}

bool EventQueue_SetOwnerWakeTime(EventQueue* queue, double time) {
  queue = Resolve(queue);
  std::unique_lock guard(queue->lock);
  queue->owner_wake = time;
  return true;
}

bool EventQueue_Flush(EventQueue* queue) {
  queue = Resolve(queue);
  const int thread_id = queue->owner.load();
  CHECK_ASSERT(Thread_GetCurrentId() == thread_id, "Unable to flush event queue on invalid thread");
  const int before = TakePending(queue);
  if (before == 0) return true;
  int after = Walk(queue);
  if (after > before) {
    if (queue->growth_warnings++ == 0)
      LOG_WARNING(
          "Detected the increase of event queue [%s] while flushing events. This may result in the unresponsive "
          "application",
          queue->name);
    if (TakePending(queue) > 0) after = Walk(queue);
  }
  return after == 0;
}
