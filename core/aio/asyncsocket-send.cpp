// Asynchronous sockets: the send passes on the queue (or the event thread)
// and the watch for room that follows a full socket.
#include <algorithm>
#include <atomic>
#include <cerrno>

#include "core/aio/asyncsocket-internal.h"
#include "core/core.h"
#include "core/platform/platform-socket.h"
#include "core/threads/concurrent-queue.h"
#include "core/threads/thread.h"

namespace asyncsocket_internal {

void SchedulePass(AsyncSocket* self) {
  AsyncSocket_AddRef(self);
  g_async_socket.group->Enter();
  // From a read handler the pass follows on the same worker: a reply costs
  // no second wake-up.
  ConcurrentQueue_AsyncAfterCurrent(g_async_socket.dispatch_queue, self, SendPass);
}

void SendPass(void* user) {
  auto* self = static_cast<AsyncSocket*>(user);
  SocketContext* context = nullptr;
  bool watching = false;
  if (self->connected.load()) {
    std::lock_guard guard(self->lock);
    context = self->socket_context;
    if (context != nullptr && context->closing.load() == 0) {
      ++context->passes;
    } else {
      context = nullptr;
    }
  }
  if (context != nullptr) {
    if (self->send_position >= self->send_end) {
      // Bytes the owner adds from here on are seen by this pass's question.
      // A pass that only sends what is left keeps a request made meanwhile
      // for the pass after it.
      self->write_again = 0;
      const int size = std::min(kAsyncSocketBufferSize, CallSize(self, self->write_size_callback));
      self->send_position = 0;
      self->send_end = 0;
      if (size > 0) {
        std::lock_guard guard(self->write_callback.mutex);
        void* user_pointer = nullptr;
        if (auto function = SlotFunction<AsyncSocketWriteCallback>(self->write_callback, &user_pointer))
          self->send_end = std::clamp(function(self, user_pointer, self->send_buffer, size), 0, size);
      }
    }
    bool full = false;
    if (self->send_position < self->send_end) {
      const ssize_t sent = Platform_SocketSend(context->descriptor, self->send_buffer + self->send_position,
                                               static_cast<size_t>(self->send_end - self->send_position));
      if (sent >= 0) {
        self->send_position += static_cast<int>(sent);
      } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
        full = true;
      } else {
        ErrorRule(self, errno);
      }
      // A short send means the socket's buffer is full as well.
      full = full || self->send_position < self->send_end;
    }
    std::lock_guard guard(self->lock);
    --context->passes;
    if (context->cancelled) {
      if (!context->running && context->passes == 0) Retire(context);
    } else if (full && ArmWrite(context)) {
      // The rest leaves once the socket takes bytes again; the writing flag
      // stays set until then, so a StartWriting meanwhile only marks that
      // the owner has more.
      watching = true;
    }
  }
  // A request that came after the question above would otherwise be lost:
  // the owner believes a pass will pick its bytes up. The writing flag stays
  // set across the hand-over, so no one sees a gap between the two passes.
  bool again = false;
  while (!watching) {
    if (self->write_again.exchange(0) != 0) {
      again = self->connected.load() != 0;
      if (again) break;
    }
    self->writing = 0;
    // A request from now on finds the flag clear and schedules its own pass.
    if (self->write_again.load() == 0 || self->writing.exchange(1) != 0) break;
  }
  if (again) SchedulePass(self);
  g_async_socket.group->Leave();
  AsyncSocket_Release(&self);
}

}  // namespace asyncsocket_internal

using namespace asyncsocket_internal;

bool AsyncSocket_StartWriting(AsyncSocket* socket) {
  AsyncSocket* self = Self(socket);
  if (!AsyncSocket_IsConnected(self)) return true;
  if (self->writing.exchange(1) != 0) {
    self->write_again = 1;
    return true;
  }
  const int owner = self->event_thread.load();
  if (owner != 0 && owner == Thread_GetCurrentId()) {
    // The owner's reply leaves from its own thread: no worker is woken for it.
    AsyncSocket_AddRef(self);
    g_async_socket.group->Enter();
    SendPass(self);
    return true;
  }
  SchedulePass(self);
  return true;
}
