// Asynchronous sockets: the poller thread, the watch of each descriptor and
// the read and accept handlers it runs on the queue or an event thread.
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <new>
#include <vector>

#include "core/aio/asyncsocket-internal.h"
#include "core/core.h"
#include "core/platform/platform-poller.h"
#include "core/platform/platform-socket.h"
#include "core/platform/platform-thread.h"
#include "core/runtime/log.h"
#include "core/threads/concurrent-queue.h"
#include "core/threads/eventqueue.h"

namespace asyncsocket_internal {

namespace {

// Under the socket's lock.
void Arm(AsyncSocket*, SocketContext* context) {
  context->read_armed = true;
  if (!ArmInterest(context)) context->read_armed = false;
}

// The end of a watch, on the queue: the descriptor is closed only now that
// no handler or send pass can use it.
void DispatcherReadCancel(void* user) {
  auto* context = static_cast<SocketContext*>(user);
  CHECK_RECORD(context, kSocketContextTag);
  Platform_SocketClose(context->descriptor);
  AsyncSocket* socket = context->socket;
  context->~SocketContext();
  MEMORY_FREE(context);
  AsyncSocket_Release(&socket);
  g_async_socket.sources.fetch_sub(1);
}

void AcceptOne(AsyncSocket* self, SocketContext* context) {
  self->last_error = 0;
  uint8_t address[4] = {};
  int port = 0;
  const int descriptor = Platform_SocketAccept(context->descriptor, address, &port);
  if (descriptor < 0) return;  // the connection went away first: keep listening
  AsyncSocket* accepted = AsyncSocket_Create();
  std::memcpy(accepted->address, address, 4);
  accepted->port = port;
  accepted->handle = descriptor;
  accepted->open = 1;
  accepted->connected = 1;
  DispatcherCreate(accepted);
  bool taken = false;
  {
    std::lock_guard guard(self->accept_callback.mutex);
    void* user = nullptr;
    if (auto function = SlotFunction<AsyncSocketAcceptCallback>(self->accept_callback, &user)) {
      function(self, user, accepted);
      taken = true;
    }
  }
  // Without an owner nobody could ever close the connection.
  if (!taken) AsyncSocket_Close(accepted);
  AsyncSocket_Release(&accepted);
}

// One receive; whether the watch goes on.
bool ReadOnce(AsyncSocket* self, SocketContext* context) {
  const int size = std::min(kAsyncSocketBufferSize, CallSize(self, self->read_size_callback));
  if (size < 0) return true;
  if (size == 0) return false;
  const ssize_t got = Platform_SocketReceive(context->descriptor, self->receive_buffer, static_cast<size_t>(size));
  if (got > 0) {
    std::lock_guard guard(self->read_callback.mutex);
    void* user = nullptr;
    if (auto function = SlotFunction<AsyncSocketReadCallback>(self->read_callback, &user))
      function(self, user, self->receive_buffer, static_cast<int>(got));
    return true;
  }
  if (got == 0) {
    AsyncSocket_Close(self);
    return false;
  }
  const int error = errno;
  // A spurious wake-up or a signal: nothing was lost, keep watching.
  if (IsBenign(error)) return true;
  ErrorRule(self, error);
  return false;
}

bool OwnerReadEvent(void* user) {
  auto* context = static_cast<SocketContext*>(user);
  {
    std::lock_guard guard(context->socket->lock);
    context->on_owner_queue = false;
  }
  DispatcherReadEvent(context);
  return true;
}

// Under the socket's lock: the handler goes to the socket's event thread
// when it has one (and a queue), else to the workers.
void QueueHandler(AsyncSocket* self, SocketContext* context) {
  const int owner = self->event_thread.load();
  if (owner != 0 && EventQueue_AddProcessByThreadId(owner, context, OwnerReadEvent)) {
    context->on_owner_queue = true;
    return;
  }
  ConcurrentQueue_Async(g_async_socket.dispatch_queue, context, DispatcherReadEvent);
}

// A socket whose registration the poller refused to change: closed, with
// the poller's error as its last error.
void CloseUnwatchable(void* user) {
  auto* self = static_cast<AsyncSocket*>(user);
  const int error = self->last_error.exchange(0);
  ErrorRule(self, error);
  AsyncSocket_Release(&self);
}

}  // namespace

void Retire(SocketContext* context) {
  // Once listed the context may be freed at any moment: nothing of it is read after.
  {
    std::lock_guard guard(g_async_socket.retire_lock);
    g_async_socket.retired.push_back(context);
    g_async_socket.retired_count.fetch_add(1);
  }
  Platform_PollerWake(g_async_socket.poller);
}

bool ArmInterest(SocketContext* context) {
  const unsigned interest = (context->read_armed ? kPollerReadable : 0) | (context->write_armed ? kPollerWritable : 0);
  if (!context->registered) {
    if (interest == 0) return true;
    // The socket's event thread watches it itself when it attends a poller.
    const ThreadPollerRef own = FindThreadPoller(context->socket->event_thread.load());
    context->keep = own && own->attended.load();
    context->read_source = context->keep ? own->poller : g_async_socket.poller;
  }
  bool armed = false;
  if (context->keep) {
    if (context->registered && interest == context->kept) return true;
    // No interest left: one-shot and empty, so not even a hang-up repeats.
    armed = Platform_PollerArm(context->read_source, context->descriptor, context, !context->registered,
                               interest != 0 ? interest | kPollerKeep : 0);
    if (armed) context->kept = interest;
  } else {
    if (interest == 0) return true;
    armed = Platform_PollerArm(context->read_source, context->descriptor, context, !context->registered, interest);
  }
  if (armed) {
    context->registered = true;
    return true;
  }
  LOG_DEBUG("AsyncSocket - unable to watch socket %d [Err: %d]", context->descriptor, errno);
  return false;
}

bool ArmWrite(SocketContext* context) {
  context->write_armed = true;
  if (ArmInterest(context)) return true;
  context->write_armed = false;
  return false;
}

void DispatcherCreate(AsyncSocket* self) {
  CHECK_ASSERT(self->socket_context == nullptr, "Dispatcher already created");
  void* memory = MEMORY_ALLOC(sizeof(SocketContext), kMemoryZeroFill);
  auto* socket_context = new (memory) SocketContext;
  socket_context->read_source = g_async_socket.poller;
  CHECK_ASSERT(socket_context->read_source != nullptr, "Unable to create read source");
  socket_context->socket = AsyncSocket_AddRef(self);
  socket_context->descriptor = self->handle.load();
  std::lock_guard guard(self->lock);
  self->socket_context = socket_context;
  g_async_socket.sources.fetch_add(1);
}

void Resume(AsyncSocket* self) {
  std::lock_guard guard(self->lock);
  SocketContext* context = self->socket_context;
  if (context == nullptr) return;
  if (context->running) {
    // The handler decides at its end; it must not suspend over this request.
    context->resume_requested = true;
    context->resumed = true;
    return;
  }
  if (context->resumed) return;
  context->resumed = true;
  Arm(self, context);
}

void DispatcherReadEvent(void* user) {
  auto* context = static_cast<SocketContext*>(user);
  AsyncSocket* self = context->socket;
  bool go_on = true;
  if (context->descriptor == self->handle.load() && context->closing.load() == 0)
    go_on = self->listening.load() ? (AcceptOne(self, context), true) : ReadOnce(self, context);
  std::lock_guard guard(self->lock);
  context->running = false;
  if (context->cancelled) {
    if (context->passes == 0) Retire(context);
    return;
  }
  if (!go_on && !context->resume_requested) context->resumed = false;
  context->resume_requested = false;
  if (context->resumed) Arm(self, context);
}

bool TakeEvent(SocketContext* context, unsigned readiness, bool run_here) {
  AsyncSocket* self = context->socket;
  std::lock_guard guard(self->lock);
  if (context->cancelled) return false;
  bool run = false;
  if (context->read_armed && (readiness & kPollerReadable) != 0) {
    context->read_armed = false;
    context->running = true;
    if (run_here) {
      run = true;
    } else {
      QueueHandler(self, context);
    }
  }
  if (context->write_armed && (readiness & kPollerWritable) != 0) {
    context->write_armed = false;
    SchedulePass(self);
  }
  // A kept registration that reads here and now keeps its read interest:
  // the handler's end arms it again, and until then only this thread waits.
  if (!(run && context->keep) && !ArmInterest(context)) {
    AsyncSocket_AddRef(self);
    self->last_error.store(errno != 0 ? errno : EIO);
    context->read_armed = false;
    context->write_armed = false;
    ConcurrentQueue_Async(g_async_socket.dispatch_queue, self, CloseUnwatchable);
  }
  return run;
}

void* PollThread(void*) {
  Platform_ThreadSelfSetDescription("AsyncSocket::Poll");
  void* ready[kPollBatch];
  unsigned readiness[kPollBatch];
  std::vector<SocketContext*> retired;
  // Thread pollers this thread's poller refused to take back: tried again
  // at every turn, meanwhile served by a short wait.
  std::vector<ThreadPoller*> unadopted;
  constexpr int kRetryMilliseconds = 100;
  while (!g_async_socket.stop.load()) {
    const int count = Platform_PollerWait(g_async_socket.poller, ready, readiness, kPollBatch,
                                          unadopted.empty() ? -1 : kRetryMilliseconds);
    std::erase_if(unadopted, [](ThreadPoller* own) {
      if (own->attended.load()) return true;
      TakeThreadEvents(own, 0, false);
      return own->attended.load() || AdoptThreadPoller(own);
    });
    for (int i = 0; i < count; ++i) {
      if (*static_cast<const uint32_t*>(ready[i]) == kThreadPollerTag) {
        // A thread's poller its thread does not attend: its events travel
        // as this thread's own do, and it is watched again.
        auto* own = static_cast<ThreadPoller*>(ready[i]);
        if (own->attended.load()) continue;
        TakeThreadEvents(own, 0, false);
        if (!own->attended.load() && !AdoptThreadPoller(own)) unadopted.push_back(own);
        continue;
      }
      TakeEvent(static_cast<SocketContext*>(ready[i]), readiness[i], false);
    }
    {
      std::lock_guard guard(g_async_socket.retire_lock);
      retired.insert(retired.end(), g_async_socket.retired.begin(), g_async_socket.retired.end());
      g_async_socket.retired.clear();
    }
    // Looked at after taking the list: a batch of a thread poller that began
    // before may still name one of them (its end wakes this thread again);
    // one that begins later cannot, the watch was taken out first.
    if (retired.empty() || g_async_socket.thread_batches.load() != 0) continue;
    g_async_socket.retired_count.fetch_sub(static_cast<int>(retired.size()));
    for (SocketContext* context : retired)
      ConcurrentQueue_Async(g_async_socket.dispatch_queue, context, DispatcherReadCancel);
    retired.clear();
  }
  return nullptr;
}

}  // namespace asyncsocket_internal
