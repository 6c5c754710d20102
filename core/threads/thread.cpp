/*
 * Starts threads, each with a reference-counted record, and maps thread ids to records so that
 * other threads can wake a thread, ask it to exit or reach its queue. Thread_BeginEx builds the
 * record and its queue and registers it; ThreadBody runs the function, unregisters the record,
 * drains the queue and sets the finished signal that Thread_Join waits for. A thread's calls about
 * itself go through t_self; where that is null, the waits use the main signals in g_thread.
 */
#include "core/threads/thread.h"

#include <pthread.h>

#include <atomic>
#include <mutex>
#include <new>
#include <shared_mutex>
#include <string>
#include <unordered_map>

#include "core/core.h"
#include "core/threads/eventqueue.h"
#include "core/platform/platform-thread.h"
#include "core/threads/signal.h"
#include "core/text/str-printf.h"
#include "core/runtime/time.h"

namespace {

struct Thread {
  uint32_t tag = kThreadClassTag;
  // 1 for the starter's handle, 1 while registered, 1 while finishing.
  std::atomic<int> count{1};
  int id = 0;
  // Automatic reset: several wake-ups before a wait collapse into one. The two signals below are
  // manual, so a request or a finish stays visible to later waits.
  core::Signal wake{true};
  core::Signal exit_request{false};
  core::Signal finished{false};
  std::atomic<double> last_tick{0};
  pthread_t platform_handle{};
  EventQueue* queue = nullptr;
  void* user = nullptr;
  void* (*function)(void*) = nullptr;
  bool lower_priority = false;

  void AddRef() { count.fetch_add(1); }
  // Frees the record and its queue with the last reference.
  static void Release(Thread* thread) {
    // fetch_sub returns the count before the drop, so 1 means that this call gave up the last
    // reference.
    if (thread->count.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
    EventQueue_Release(&thread->queue);
    thread->~Thread();
    MEMORY_FREE(thread);
  }
};

struct ThreadRegistry {
  std::shared_mutex lock;
  std::unordered_map<int, Thread*> threads;  // each entry holds a reference
  std::atomic<int> main_id{0};
  core::Signal main_wake{true};
  core::Signal main_exit{false};
  std::atomic<ThreadUnhandledSignal> unhandled{nullptr};
  bool initialized = false;
};

ThreadRegistry g_thread;
thread_local Thread* t_self = nullptr;

// The record of `id` with a temporary reference, or null. The calling
// thread's own record needs no lock.
Thread* Find(int id) {
  // Also finds a thread that ThreadBody has already taken out of the map, so its last events can
  // still reach its own queue by id.
  if (t_self && t_self->id == id) {
    t_self->AddRef();
    return t_self;
  }
  std::shared_lock guard(g_thread.lock);
  auto found = g_thread.threads.find(id);
  if (found == g_thread.threads.end()) return nullptr;
  // Taken under the lock: ThreadBody erases the entry under the exclusive lock, so the registry's
  // reference still holds here.
  found->second->AddRef();
  return found->second;
}

void Wake(int id, bool is_event) {
  if (Thread* thread = Find(id)) {
    thread->wake.Set(true);
    Thread::Release(thread);
    return;
  }
  g_thread.main_wake.Set(true);
  // Loaded once, so the pointer tested is the one called even if the hook is replaced meanwhile.
  if (ThreadUnhandledSignal hook = g_thread.unhandled.load()) hook(id, is_event);
}

void* ThreadBody(void* data) {
  auto* thread = static_cast<Thread*>(data);
  t_self = thread;
  // Thread_BeginEx holds the lock until the record is registered.
  { std::shared_lock guard(g_thread.lock); }
  const int priority = Platform_ThreadContainerStart(thread->lower_priority);
  thread->function(thread->user);

  thread->AddRef();
  Thread* registered = nullptr;
  {
    std::unique_lock guard(g_thread.lock);
    auto found = g_thread.threads.find(thread->id);
    if (found != g_thread.threads.end()) {
      registered = found->second;
      g_thread.threads.erase(found);
    }
  }
  if (registered) Thread::Release(registered);
  // Events posted while the function ended (or through an earlier queue
  // reference) still run; events due later are waited for.
  while (!EventQueue_Flush(thread->queue)) thread->wake.Wait(1);
  Platform_ThreadContainerEnd(priority);
  thread->finished.Set(true);
  t_self = nullptr;
  Thread::Release(thread);
  return nullptr;
}

Thread* CheckedThread(void* handle) {
  CHECK_RECORD(handle, kThreadClassTag);
  return static_cast<Thread*>(handle);
}

}  // namespace

void Thread_Init() {
  CHECK_ASSERT(!g_thread.initialized, "Thread already initialized");
  g_thread.initialized = true;
  // A wake-up for an id without a record sets this even before Thread_Init; a leftover would end
  // the first Thread_Wait at once.
  g_thread.main_wake.Set(false);
  g_thread.main_exit.Set(false);
  g_thread.main_id.store(Platform_ThreadGetCurrentId());
}

void Thread_Remove() {
  CHECK_ASSERT(g_thread.initialized, "Thread not initialized");
  g_thread.initialized = false;
  // Ids of the main thread go to the global queue, which goes with the
  // registry: a registry brought up again (or never) starts with none.
  g_thread.main_id.store(0);
}

bool Thread_SetUnhandledSignal(ThreadUnhandledSignal hook) {
  g_thread.unhandled.store(hook);
  return true;
}

int Thread_GetCurrentId() { return Platform_ThreadGetCurrentId(); }

int Thread_GetMainId() { return g_thread.main_id.load(); }

int Thread_GetRunningCount() {
  std::shared_lock guard(g_thread.lock);
  return static_cast<int>(g_thread.threads.size());
}

bool Thread_Begin(void** handle, void* user, void* (*function)(void*)) {
  return Thread_BeginEx(handle, false, user, function);
}

bool Thread_BeginEx(void** handle, bool lower_priority, void* user, void* (*function)(void*)) {
  CHECK_POINTER(handle);
  CHECK_POINTER(function);
  *handle = nullptr;
  auto* thread = new (MEMORY_ALLOC(sizeof(Thread), kMemoryZeroFill)) Thread{};
  thread->user = user;
  thread->function = function;
  thread->lower_priority = lower_priority;
  thread->last_tick.store(Time_GetCurrent());
  thread->queue = EventQueue_Create();
  // Taken before the thread starts, so ThreadBody stops at its own lock. Otherwise the function
  // could run while id is still 0 and the queue still belongs to the starter, which makes a flush
  // fatal.
  std::unique_lock guard(g_thread.lock);
  int id = 0;
  if (!Platform_ThreadBegin(ThreadBody, thread, &id, &thread->platform_handle)) {
    guard.unlock();
    Thread::Release(thread);
    return false;
  }
  thread->id = id;
  // The queue belongs to the new thread before anyone can find it.
  std::string name;
  String_PrintFormat(name, "Thread-%d", id);
  EventQueue_SetName(thread->queue, name.c_str());
  EventQueue_SetThreadId(thread->queue, id);
  // The map's reference. The count goes 1 at creation, 2 here, 3 when ThreadBody starts finishing,
  // 2 once unregistered, 1 when ThreadBody ends and 0 in Thread_Join, temporary references aside.
  thread->AddRef();
  g_thread.threads[id] = thread;
  *handle = thread;
  return true;
}

bool Thread_Join(int milliseconds, void** handle) {
  CHECK_POINTER(handle);
  if (!*handle) return true;
  Thread* thread = CheckedThread(*handle);
  // Only this wait uses the time limit; once finished is set, the platform join has just the tail
  // of ThreadBody to wait for.
  if (!thread->finished.Wait(milliseconds)) return false;
  if (!Platform_ThreadJoin(thread->platform_handle)) return false;
  *handle = nullptr;
  Thread::Release(thread);
  return true;
}

int Thread_GetId(void* handle) { return handle ? CheckedThread(handle)->id : 0; }

void Thread_Signal(int id) { Wake(id, false); }

void Thread_SignalEvent(int id) { Wake(id, true); }

bool Thread_SignalExit(int id) {
  Thread* thread = Find(id);
  if (!thread) return false;
  // Set before the wake-up, so a thread that leaves Thread_Wait because of it already sees the
  // request.
  thread->exit_request.Set(true);
  thread->wake.Set(true);
  Thread::Release(thread);
  return true;
}

EventQueue* Thread_GetEventQueue(int id) {
  Thread* thread = Find(id);
  if (!thread) return nullptr;
  EventQueue* queue = EventQueue_AddRef(thread->queue);
  Thread::Release(thread);
  return queue;
}

bool Thread_Wait(int milliseconds) { return (t_self ? t_self->wake : g_thread.main_wake).Wait(milliseconds); }

bool Thread_WaitForExit(int milliseconds) {
  return (t_self ? t_self->exit_request : g_thread.main_exit).Wait(milliseconds);
}

bool Thread_Tick() {
  if (!t_self) return false;
  Platform_ThreadTick(nullptr);
  t_self->last_tick.store(Time_GetCurrent());
  // The result is ignored: events not yet due stay queued for a later tick.
  EventQueue_Flush(t_self->queue);
  return true;
}
