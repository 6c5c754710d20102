// Asynchronous sockets: the pollers of the threads that watch their own
// sockets, and their hand-over to the poller thread.
#include <atomic>
#include <mutex>
#include <new>
#include <vector>

#include "core/aio/asyncsocket-internal.h"
#include "core/core.h"
#include "core/platform/platform-poller.h"
#include "core/threads/thread.h"

namespace asyncsocket_internal {

namespace {

struct ThreadPollers {
  std::mutex lock;
  std::vector<ThreadPoller*> list;
};
ThreadPollers g_thread_pollers;

}  // namespace

ThreadPoller* FindThreadPoller(int thread_id) {
  std::lock_guard guard(g_thread_pollers.lock);
  for (ThreadPoller* entry : g_thread_pollers.list)
    if (entry->thread_id == thread_id) return entry;
  return nullptr;
}

int TakeThreadEvents(ThreadPoller* own, int milliseconds, bool run_here) {
  void* ready[kPollBatch];
  unsigned readiness[kPollBatch];
  // Counted before the wait: whatever the wait returns is covered.
  g_async_socket.thread_batches.fetch_add(1);
  const int count = Platform_PollerWait(own->poller, ready, readiness, kPollBatch, milliseconds);
  for (int i = 0; i < count; ++i) {
    auto* context = static_cast<SocketContext*>(ready[i]);
    if (TakeEvent(context, readiness[i], run_here)) DispatcherReadEvent(context);
  }
  // The last batch to end lets the poller thread free what was retired meanwhile.
  if (g_async_socket.thread_batches.fetch_sub(1) == 1 && g_async_socket.retired_count.load() > 0)
    Platform_PollerWake(g_async_socket.poller);
  return count < 0 ? 0 : count;
}

void AdoptThreadPoller(ThreadPoller* own) {
  const int descriptor = Platform_PollerDescriptor(own->poller);
  if (!Platform_PollerArm(g_async_socket.poller, descriptor, own, false, kPollerReadable))
    Platform_PollerArm(g_async_socket.poller, descriptor, own, true, kPollerReadable);
}

void DestroyIdleThreadPollers() {
  std::lock_guard guard(g_thread_pollers.lock);
  auto& list = g_thread_pollers.list;
  for (auto it = list.begin(); it != list.end();) {
    ThreadPoller* own = *it;
    if (own->attended.load()) {
      ++it;
      continue;
    }
    Platform_PollerDestroy(&own->poller);
    own->~ThreadPoller();
    MEMORY_FREE(own);
    it = list.erase(it);
  }
}

}  // namespace asyncsocket_internal

using namespace asyncsocket_internal;

bool AsyncSocket_WatchThread(bool on) {
  const int self = Thread_GetCurrentId();
  ThreadPoller* own = FindThreadPoller(self);
  if (own == nullptr) {
    if (!on) return true;
    PlatformPoller* poller = Platform_PollerCreate();
    if (poller == nullptr) return false;
    void* memory = MEMORY_ALLOC(sizeof(ThreadPoller), kMemoryZeroFill);
    own = new (memory) ThreadPoller;
    own->thread_id = self;
    own->poller = poller;
    std::lock_guard guard(g_thread_pollers.lock);
    g_thread_pollers.list.push_back(own);
  }
  own->attended = on;
  if (on) return true;
  if (g_async_socket.poller != nullptr) {
    // The sockets already in it go on through the poller thread.
    AdoptThreadPoller(own);
  } else {
    // Without the queue no socket is watched and no poller thread runs.
    DestroyIdleThreadPollers();
  }
  return true;
}

int AsyncSocket_GetThreadDescriptor() {
  ThreadPoller* own = FindThreadPoller(Thread_GetCurrentId());
  return own != nullptr && own->attended.load() ? Platform_PollerDescriptor(own->poller) : -1;
}

bool AsyncSocket_RunThreadEvents(int milliseconds) {
  ThreadPoller* own = FindThreadPoller(Thread_GetCurrentId());
  if (own == nullptr || !own->attended.load()) return false;
  TakeThreadEvents(own, milliseconds, true);
  return true;
}

bool AsyncSocket_QueueThreadEvents() {
  ThreadPoller* own = FindThreadPoller(Thread_GetCurrentId());
  if (own == nullptr || !own->attended.load()) return false;
  TakeThreadEvents(own, 0, false);
  return true;
}

void AsyncSocket_WakeThread(int thread_id) {
  ThreadPoller* own = FindThreadPoller(thread_id);
  if (own != nullptr && own->attended.load()) Platform_PollerWake(own->poller);
}
