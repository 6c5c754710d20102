// Asynchronous sockets: the send passes on the queue (or the event thread)
// and the watch for room that follows a full socket.
//
// Who sends is decided by one word, send_state. A request sets kSendOwned
// and kSendAsk together; the request that found kSendOwned clear starts the
// pass. A pass clears kSendAsk just before it asks the owner for bytes, so
// every request from then on leaves kSendAsk set, and a pass gives the send
// side up only by a compare-and-swap from a word without kSendAsk to 0. A
// request either lands before that swap (which then fails, and another pass
// follows) or finds the word 0 and starts a pass of its own: none is lost.
#include <algorithm>
#include <atomic>
#include <cerrno>

#include "core/aio/asyncsocket-internal.h"
#include "core/core.h"
#include "core/platform/platform-socket.h"
#include "core/threads/concurrent-queue.h"
#include "core/threads/thread.h"

namespace asyncsocket_internal {
namespace {

// What the pass leaves to the next one.
enum class PassEnd {
  kDone,      // nothing: the send side is given up unless a request came
  kFull,      // the socket is full: the watch runs the next pass
  kTurn,      // file bytes are left after this turn: a pass at the back of the queue
};

// Sends the rest of the load, or a new load asked of the owner. True when
// the socket took all of it.
bool SendBytes(AsyncSocket* self, SocketContext* context) {
  if (self->send_position >= self->send_end) {
    // Bytes the owner adds from here on are seen by this pass's question.
    // A pass that only sends what is left keeps a request made meanwhile
    // for the pass after it.
    self->send_state.fetch_and(~unsigned{kSendAsk});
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
  if (self->send_position >= self->send_end) return true;
  const ssize_t sent = Platform_SocketSend(context->descriptor, self->send_buffer + self->send_position,
                                           static_cast<size_t>(self->send_end - self->send_position));
  if (sent >= 0) {
    self->send_position += static_cast<int>(sent);
  } else if (errno != EAGAIN && errno != EWOULDBLOCK) {
    ErrorRule(self, errno);
    return true;
  }
  // A short send means the socket's buffer is full as well.
  return self->send_position >= self->send_end;
}

// One turn of the owner's file bytes. `*error` is set when the socket
// failed or the file ended before its range did.
PassEnd SendFileTurn(AsyncSocket* self, SocketContext* context, bool on_event_thread, int* error) {
  // Held from the question to the report: an owner that clears the slot
  // waits until the descriptor it gave is no longer used.
  std::lock_guard guard(self->write_file_callback.mutex);
  void* user_pointer = nullptr;
  auto function = SlotFunction<AsyncSocketWriteFileCallback>(self->write_file_callback, &user_pointer);
  AsyncSocketFileRange range;
  if (function == nullptr || !function(self, user_pointer, 0, &range) || range.length <= 0) return PassEnd::kDone;
  PassEnd end = PassEnd::kTurn;
  int64_t count = 0;
  // The event thread draws windows: the file leaves from the workers.
  if (!on_event_thread) {
    const int64_t turn = std::min(range.length, kAsyncSocketFileTurn);
    int64_t offset = range.offset;
    const ssize_t sent = Platform_SocketSendFile(context->descriptor, range.descriptor, &offset, size_t(turn));
    if (sent > 0) {
      count = sent;
      // A short turn means the socket's buffer is full.
      end = sent < turn ? PassEnd::kFull : count < range.length ? PassEnd::kTurn : PassEnd::kDone;
    } else if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      end = PassEnd::kFull;
    } else if (sent < 0 && errno == EINTR) {
      end = PassEnd::kTurn;
    } else {
      // A file shorter than its range can never complete the answer.
      *error = sent == 0 ? EIO : errno;
      end = PassEnd::kDone;
    }
  }
  function(self, user_pointer, count, nullptr);
  return end;
}

// The pass itself; the caller entered the group and holds a reference.
void RunPass(AsyncSocket* self, bool on_event_thread) {
  SocketContext* context = nullptr;
  if (self->connected.load()) {
    std::lock_guard guard(self->lock);
    context = self->socket_context;
    if (context != nullptr && context->closing.load() == 0) {
      ++context->passes;
    } else {
      context = nullptr;
    }
  }
  PassEnd end = PassEnd::kDone;
  if (context != nullptr) {
    int error = 0;
    // Queued bytes go first; file bytes follow only once all of them are out
    // (the owner answers a range only when nothing of its own precedes it).
    end = SendBytes(self, context) ? SendFileTurn(self, context, on_event_thread, &error) : PassEnd::kFull;
    if (error != 0) ErrorRule(self, error);
    std::lock_guard guard(self->lock);
    --context->passes;
    if (context->cancelled) {
      if (!context->running && context->passes == 0) Retire(context);
      end = PassEnd::kDone;
    } else if (end == PassEnd::kFull && !ArmWrite(context)) {
      end = PassEnd::kDone;
    }
  }
  // A full socket's watch runs the next pass, and the send side stays owned
  // until then; a file turn that goes on keeps it too.
  bool again = end == PassEnd::kTurn && self->connected.load() != 0;
  if (end == PassEnd::kDone) {
    unsigned state = self->send_state.load();
    for (;;) {
      if ((state & kSendAsk) != 0 && self->connected.load() != 0) {
        again = true;
        break;
      }
      if (self->send_state.compare_exchange_weak(state, 0)) break;
    }
  } else if (end == PassEnd::kTurn && !again) {
    self->send_state = 0;
  }
  if (again) SchedulePass(self, end == PassEnd::kTurn);
  g_async_socket.group->Leave();
  AsyncSocket_Release(&self);
}

}  // namespace

void SchedulePass(AsyncSocket* self, bool turn) {
  AsyncSocket_AddRef(self);
  g_async_socket.group->Enter();
  if (turn) {
    ConcurrentQueue_Async(g_async_socket.dispatch_queue, self, SendPass);
  } else {
    // From a read handler the pass follows on the same worker: a reply costs
    // no second wake-up.
    ConcurrentQueue_AsyncAfterCurrent(g_async_socket.dispatch_queue, self, SendPass);
  }
}

void SendPass(void* user) { RunPass(static_cast<AsyncSocket*>(user), false); }

}  // namespace asyncsocket_internal

using namespace asyncsocket_internal;

namespace {

bool StartWriting(AsyncSocket* self, bool here) {
  if (!AsyncSocket_IsConnected(self)) return true;
  // A pass owns the send side already: it (or the one after it) asks.
  if ((self->send_state.fetch_or(kSendOwned | kSendAsk) & kSendOwned) != 0) return true;
  const int owner = self->event_thread.load();
  if (here && owner != 0 && owner == Thread_GetCurrentId()) {
    // The owner's reply leaves from its own thread: no worker is woken for it.
    AsyncSocket_AddRef(self);
    g_async_socket.group->Enter();
    RunPass(self, true);
    return true;
  }
  SchedulePass(self);
  return true;
}

}  // namespace

bool AsyncSocket_StartWriting(AsyncSocket* socket) { return StartWriting(Self(socket), true); }

bool AsyncSocket_StartWritingOnWorkers(AsyncSocket* socket) { return StartWriting(Self(socket), false); }
