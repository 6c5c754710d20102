// Asynchronous sockets: the pollers of the threads that watch their own
// sockets, their references and their hand-over to the poller thread.
#include <atomic>
#include <mutex>
#include <new>
#include <utility>
#include <vector>

#include "core/aio/asyncsocket-internal.h"
#include "core/core.h"
#include "core/platform/platform-poller.h"
#include "core/threads/concurrent-queue.h"
#include "core/runtime/log.h"
#include "core/threads/thread.h"

namespace asyncsocket_internal {

namespace {

struct ThreadPollers {
  std::mutex lock;
  std::vector<ThreadPoller*> list;
};
ThreadPollers g_thread_pollers;

void DestroyThreadPoller(ThreadPoller* own) {
  Platform_PollerDestroy(&own->poller);
  own->~ThreadPoller();
  MEMORY_FREE(own);
}

// A thread that ends while it watches hands its sockets over as
// AsyncSocket_WatchThread(false) would: its poller is never left behind.
struct WatchingThread {
  ~WatchingThread() {
    if (thread_id != 0) StopWatching(thread_id);
  }
  int thread_id = 0;  // non-zero while the thread watches
};
thread_local WatchingThread t_watching;

}  // namespace

ThreadPollerRef::~ThreadPollerRef() {
  if (poller_ != nullptr && poller_->references.fetch_sub(1) == 1) DestroyThreadPoller(poller_);
}

ThreadPollerRef FindThreadPoller(int thread_id) {
  std::lock_guard guard(g_thread_pollers.lock);
  for (ThreadPoller* entry : g_thread_pollers.list) {
    if (entry->thread_id == thread_id) {
      entry->references.fetch_add(1);
      return ThreadPollerRef(entry);
    }
  }
  return ThreadPollerRef();
}

int TakeThreadEvents(ThreadPoller* own, int milliseconds, bool run_here) {
  void* ready[kPollBatch];
  unsigned readiness[kPollBatch];
  // Counted before the wait: whatever the wait returns is covered.
  g_async_socket.thread_batches.fetch_add(1);
  const int count = Platform_PollerWait(own->poller, ready, readiness, kPollBatch, milliseconds);
  // The send passes the batch's answers hand to the workers wake them once,
  // after the batch.
  ConcurrentQueue* queue = count > 0 && run_here ? g_async_socket.dispatch_queue : nullptr;
  if (queue != nullptr) ConcurrentQueue_HoldWakes(queue);
  for (int i = 0; i < count; ++i) {
    auto* context = static_cast<SocketContext*>(ready[i]);
    if (TakeEvent(context, readiness[i], run_here)) DispatcherReadEvent(context);
  }
  if (queue != nullptr) ConcurrentQueue_ReleaseWakes(queue);
  // The last batch to end lets the poller thread free what was retired meanwhile.
  if (g_async_socket.thread_batches.fetch_sub(1) == 1 && g_async_socket.retired_count.load() > 0)
    Platform_PollerWake(g_async_socket.poller);
  return count < 0 ? 0 : count;
}

bool AdoptThreadPoller(ThreadPoller* own) {
  const int descriptor = Platform_PollerDescriptor(own->poller);
  if (Platform_PollerArm(g_async_socket.poller, descriptor, own, false, kPollerReadable) ||
      Platform_PollerArm(g_async_socket.poller, descriptor, own, true, kPollerReadable))
    return true;
  LOG_ERROR("AsyncSocket - unable to take over the poller of thread %d [Err: %d]", own->thread_id, errno);
  return false;
}

void DestroyIdleThreadPollers() {
  std::vector<ThreadPoller*> idle;
  {
    std::lock_guard guard(g_thread_pollers.lock);
    auto& list = g_thread_pollers.list;
    for (auto it = list.begin(); it != list.end();) {
      if ((*it)->attended.load()) {
        ++it;
        continue;
      }
      idle.push_back(*it);
      it = list.erase(it);
    }
  }
  // The list's references; a caller still holding one frees it when done.
  for (ThreadPoller* own : idle) ThreadPollerRef drop(own);
}

bool StopWatching(int thread_id) {
  ThreadPollerRef own = FindThreadPoller(thread_id);
  if (!own) return true;
  own->attended = false;
  if (g_async_socket.poller != nullptr) {
    // The sockets already in it go on through the poller thread.
    if (AdoptThreadPoller(own.get())) return true;
    // Nobody else could serve them: the thread keeps watching.
    own->attended = true;
    return false;
  }
  // Without the queue no socket is watched and no poller thread runs.
  DestroyIdleThreadPollers();
  return true;
}

}  // namespace asyncsocket_internal

using namespace asyncsocket_internal;

bool AsyncSocket_WatchThread(bool on) {
  const int self = Thread_GetCurrentId();
  if (!on) {
    if (!StopWatching(self)) return false;
    t_watching.thread_id = 0;
    return true;
  }
  ThreadPollerRef own = FindThreadPoller(self);
  if (!own) {
    PlatformPoller* poller = Platform_PollerCreate();
    if (poller == nullptr) return false;
    void* memory = MEMORY_ALLOC(sizeof(ThreadPoller), kMemoryZeroFill);
    auto* created = new (memory) ThreadPoller;
    created->thread_id = self;
    created->poller = poller;
    std::lock_guard guard(g_thread_pollers.lock);
    g_thread_pollers.list.push_back(created);
    created->references.fetch_add(1);
    own = ThreadPollerRef(created);
  }
  own->attended = true;
  t_watching.thread_id = self;
  return true;
}

int AsyncSocket_GetThreadDescriptor() {
  ThreadPollerRef own = FindThreadPoller(Thread_GetCurrentId());
  return own && own->attended.load() ? Platform_PollerDescriptor(own->poller) : -1;
}

bool AsyncSocket_RunThreadEvents(int milliseconds) {
  ThreadPollerRef own = FindThreadPoller(Thread_GetCurrentId());
  if (!own || !own->attended.load()) return false;
  TakeThreadEvents(own.get(), milliseconds, true);
  return true;
}

bool AsyncSocket_QueueThreadEvents() {
  ThreadPollerRef own = FindThreadPoller(Thread_GetCurrentId());
  if (!own || !own->attended.load()) return false;
  TakeThreadEvents(own.get(), 0, false);
  return true;
}

void AsyncSocket_WakeThread(int thread_id) {
  ThreadPollerRef own = FindThreadPoller(thread_id);
  if (own && own->attended.load()) Platform_PollerWake(own->poller);
}
