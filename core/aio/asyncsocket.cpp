// Asynchronous sockets: the handle, its set-up and tear-down, and the calls
// that neither watch nor send.
#include "core/aio/asyncsocket.h"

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
#include "core/runtime/callback.h"
#include "core/runtime/core-class.h"
#include "core/runtime/log.h"
#include "core/runtime/time.h"
#include "core/threads/concurrent-queue.h"
#include "core/threads/eventqueue.h"
#include "core/threads/thread.h"

namespace asyncsocket_internal {

// Keeps a socket handle from creation to its last release, and starts and ends the queue, poller
// and poller thread shared by all sockets in this one state. Public calls check the class tag
// through Self and, before most system calls, IsOpenInt. Failures of bind, listen, shutdown and
// the option calls go through FailWithRule and ErrorRule to CloseRecording, where an explicit
// close also ends. CloseRecording changes the socket under its lock and runs the close callback
// after letting go of it. AsyncSocket_Init has to come before any watch, and AsyncSocket_Remove
// waits for the watches to end.
AsyncSocketState g_async_socket;

// Returns the pointer it was given, so a caller checks the tag and uses the handle in one
// expression.
AsyncSocket* Self(AsyncSocket* socket) {
  CHECK_CLASS(socket, kAsyncSocketClassTag);
  return socket;
}

// Reads two atomics without the lock, so the answer can be outdated once it is returned. Code that
// must act on it exactly, as CloseRecording does, asks again under the lock.
bool IsOpenInt(const AsyncSocket* self) { return self->open.load() != 0 && self->handle.load() != INVALID_SOCKET; }

// Errors that leave the socket open and unrecorded. Zero is among them, so a caller may pass errno
// on without testing it first.
bool IsBenign(int error) {
  return error == 0 || error == EBADF || error == EAGAIN || error == EWOULDBLOCK || error == EINPROGRESS ||
         error == EINTR;
}

void ErrorRule(AsyncSocket* self, int error) {
  if (IsBenign(error)) return;
  CloseRecording(self, error);
}

// Holds the slot's mutex through the call, so the function and its user pointer cannot be replaced
// while it runs. An empty slot answers 0, which suspends reading.
int CallSize(AsyncSocket* self, CallbackSync& slot) {
  std::lock_guard guard(slot.mutex);
  void* user = nullptr;
  auto function = SlotFunction<AsyncSocketReadSizeCallback>(slot, &user);
  return function != nullptr ? function(self, user) : 0;
}

}  // namespace asyncsocket_internal

using namespace asyncsocket_internal;

namespace {

// Must directly follow the failed call, while errno is still its own. By the time false is
// returned the socket may be closed and its close callback run: a bind refused with EADDRINUSE
// does both.
bool FailWithRule(AsyncSocket* self) {
  ErrorRule(self, errno);
  return false;
}

void CallClose(AsyncSocket* self) {
  std::lock_guard guard(self->close_callback.mutex);
  void* user = nullptr;
  if (auto function = SlotFunction<AsyncSocketCloseCallback>(self->close_callback, &user)) function(self, user);
}

// The deleter that AsyncSocket_Create puts into the class header. It closes a leftover descriptor
// but does not run the close callback. The buffers go first because their pointers are read from
// the object, and the destructor is called by hand because the object was built with placement
// new.
bool AsyncSocket_DeleteInt(void** location) {
  AsyncSocket* self = Self(static_cast<AsyncSocket*>(*location));
  // A watched socket is kept alive by its watch, so only an unwatched one
  // can still hold its descriptor here.
  const int handle = self->handle.exchange(INVALID_SOCKET);
  if (handle != INVALID_SOCKET) Platform_SocketClose(handle);
  MEMORY_FREE(self->receive_buffer);
  MEMORY_FREE(self->send_buffer);
  self->~AsyncSocket();
  MEMORY_FREE(self);
  *location = nullptr;
  return true;
}

// The function travels as a plain pointer and gets its type back in SlotFunction, so the type a
// setter accepts must match the one the slot's caller names there.
bool SetSlot(AsyncSocket* socket, CallbackSync AsyncSocket::*slot, void* user, void* function) {
  AsyncSocket* self = Self(socket);
  return CallbackSync_SetReal(&(self->*slot), user, function);
}

}  // namespace

// A non-null dispatch queue marks the module as initialized. Poller, queue and group are in place
// and the stop flag is cleared before the thread starts, so PollThread never runs against
// half-built state or a stop left by an earlier AsyncSocket_Remove.
bool AsyncSocket_Init() {
  CHECK_ASSERT(!g_async_socket.dispatch_queue, "AsyncSocket already initialized");
  g_async_socket.poller = Platform_PollerCreate();
  CHECK_ASSERT(g_async_socket.poller != nullptr, "Unable to create the socket poller");
  g_async_socket.dispatch_queue = ConcurrentQueue_Create(kAsyncSocketQueueLabel, 0);
  void* memory = MEMORY_ALLOC(sizeof(core::QueueGroup), kMemoryZeroFill);
  g_async_socket.group = new (memory) core::QueueGroup;
  g_async_socket.stop = false;
  int id = 0;
  const bool started = Platform_ThreadBegin(PollThread, nullptr, &id, &g_async_socket.poll_thread);
  CHECK_ASSERT(started, "Unable to start the socket poller");
  return true;
}

bool AsyncSocket_Remove() {
  if (g_async_socket.dispatch_queue == nullptr) return true;
  // Time for watches to end by themselves; this call closes no socket, so the owners have to do
  // that.
  const double deadline = Time_GetCurrent() + kRemoveWaitSeconds;
  while (g_async_socket.sources.load() > 0 && Time_GetCurrent() < deadline) Platform_Yield();
  if (g_async_socket.sources.load() > 0) {
    // Ending the queue under live watches would leave their handlers nowhere to run.
    LOG_ERROR("AsyncSocket queue kept: %d sockets still watched", g_async_socket.sources.load());
    return true;
  }
  g_async_socket.group->Wait(-1);
  // The flag is set before the wake-up, so that the woken poller thread finds it. Only after the
  // join are the pollers destroyed, since until then that thread may still be using them.
  g_async_socket.stop = true;
  Platform_PollerWake(g_async_socket.poller);
  Platform_ThreadJoin(g_async_socket.poll_thread);
  DestroyIdleThreadPollers();
  ConcurrentQueue_Delete(&g_async_socket.dispatch_queue);
  Platform_PollerDestroy(&g_async_socket.poller);
  g_async_socket.group->~QueueGroup();
  MEMORY_FREE(g_async_socket.group);
  g_async_socket.group = nullptr;
  return true;
}

// Both buffers are allocated here and not at the first transfer, so each handle costs 2 x 32768 =
// 65536 bytes even if it is never opened.
AsyncSocket* AsyncSocket_Create() {
  void* memory = MEMORY_ALLOC(sizeof(AsyncSocket), kMemoryZeroFill);
  auto* socket = new (memory) AsyncSocket;
  socket->header = ClassStruct(kAsyncSocketClassTag, AsyncSocket_DeleteInt);
  socket->receive_buffer = static_cast<uint8_t*>(MEMORY_ALLOC(kAsyncSocketBufferSize, 0));
  socket->send_buffer = static_cast<uint8_t*>(MEMORY_ALLOC(kAsyncSocketBufferSize, 0));
  return socket;
}

AsyncSocket* AsyncSocket_AddRef(AsyncSocket* socket) {
  return static_cast<AsyncSocket*>(Class_AddRef(Self(socket)));
}

// The tag is checked before the reference count is touched. Dropping the last reference leads to
// AsyncSocket_DeleteInt.
void AsyncSocket_Release(AsyncSocket** socket) {
  CHECK_POINTER(socket);
  Self(*socket);
  Class_Release(reinterpret_cast<void**>(socket));
}

bool AsyncSocket_SetAcceptCallback(AsyncSocket* socket, void* user, AsyncSocketAcceptCallback function) {
  return SetSlot(socket, &AsyncSocket::accept_callback, user, reinterpret_cast<void*>(function));
}
bool AsyncSocket_SetReadSizeCallback(AsyncSocket* socket, void* user, AsyncSocketReadSizeCallback function) {
  return SetSlot(socket, &AsyncSocket::read_size_callback, user, reinterpret_cast<void*>(function));
}
bool AsyncSocket_SetReadCallback(AsyncSocket* socket, void* user, AsyncSocketReadCallback function) {
  return SetSlot(socket, &AsyncSocket::read_callback, user, reinterpret_cast<void*>(function));
}
bool AsyncSocket_SetWriteSizeCallback(AsyncSocket* socket, void* user, AsyncSocketWriteSizeCallback function) {
  return SetSlot(socket, &AsyncSocket::write_size_callback, user, reinterpret_cast<void*>(function));
}
bool AsyncSocket_SetWriteCallback(AsyncSocket* socket, void* user, AsyncSocketWriteCallback function) {
  return SetSlot(socket, &AsyncSocket::write_callback, user, reinterpret_cast<void*>(function));
}
bool AsyncSocket_SetWriteFileCallback(AsyncSocket* socket, void* user, AsyncSocketWriteFileCallback function) {
  return SetSlot(socket, &AsyncSocket::write_file_callback, user, reinterpret_cast<void*>(function));
}
bool AsyncSocket_SetCloseCallback(AsyncSocket* socket, void* user, AsyncSocketCloseCallback function) {
  return SetSlot(socket, &AsyncSocket::close_callback, user, reinterpret_cast<void*>(function));
}

// A closed handle can be opened again: the last error, the listening flag and the send state of
// its previous use are reset here, while the callback slots stay as they are.
bool AsyncSocket_Open(AsyncSocket* socket, int protocol) {
  AsyncSocket* self = Self(socket);
  CHECK_ASSERT(self->handle == INVALID_SOCKET, "Attempted to open an in-use socket (%d, %d)", self->handle.load(),
               INVALID_SOCKET);
  self->last_error = 0;
  struct Entry {
    int number;
    PlatformSocketKind kind;
    PlatformSocketProtocol protocol;
  };
  // Numbers 5 and 6 both give a default datagram socket. A number missing from the table, such as
  // 3, ends the search at the end of the table and fails with EINVAL.
  static constexpr Entry kTable[] = {
      {kAsyncSocketTcp, PlatformSocketKind::kStream, PlatformSocketProtocol::kTcp},
      {kAsyncSocketUdp, PlatformSocketKind::kDatagram, PlatformSocketProtocol::kUdp},
      {kAsyncSocketIcmp, PlatformSocketKind::kDatagram, PlatformSocketProtocol::kIcmp},
      {kAsyncSocketDatagram, PlatformSocketKind::kDatagram, PlatformSocketProtocol::kDefault},
      {6, PlatformSocketKind::kDatagram, PlatformSocketProtocol::kDefault},
      {kAsyncSocketRaw, PlatformSocketKind::kRaw, PlatformSocketProtocol::kDefault},
  };
  const Entry* entry = std::find_if(std::begin(kTable), std::end(kTable),
                                    [protocol](const Entry& candidate) { return candidate.number == protocol; });
  if (entry == std::end(kTable)) {
    LOG_DEBUG("Unknown socket protocol '%d'", protocol);
    self->last_error = EINVAL;
    return false;
  }
  const int descriptor = Platform_SocketOpen(entry->kind, entry->protocol);
  if (descriptor < 0) {
    // Not open yet, so no close: the reason is kept all the same.
    self->last_error = errno;
    return false;
  }
  // The order matters: old state is cleared first, then the descriptor is stored, and the open
  // flag comes last. IsOpenInt needs both, so another thread cannot see the socket as open before
  // it is ready.
  self->listening = 0;
  self->send_state = 0;
  self->handle = descriptor;
  self->open = 1;
  return true;
}

bool AsyncSocket_Bind(AsyncSocket* socket, const uint8_t address[4], int port) {
  AsyncSocket* self = Self(socket);
  CHECK_POINTER(address);
  if (!IsOpenInt(self)) return false;
  if (!Platform_SocketBind(self->handle.load(), address, port)) return FailWithRule(self);
  // Stores the address that was asked for, not the one the system chose. After a bind to port 0,
  // AsyncSocket_GetIP answers 0, and AsyncSocket_GetLocalIP has to be used for the real port.
  std::lock_guard guard(self->lock);
  std::memcpy(self->address, address, 4);
  self->port = port;
  return true;
}

bool AsyncSocket_Listen(AsyncSocket* socket, int backlog) {
  AsyncSocket* self = Self(socket);
  if (!IsOpenInt(self)) return false;
  // Set before DispatcherCreate, so the flag is already there when the watch comes into being. The
  // next AsyncSocket_Open clears it.
  self->listening = 1;
  if (!Platform_SocketListen(self->handle.load(), backlog)) return FailWithRule(self);
  DispatcherCreate(self);
  return true;
}

bool AsyncSocket_StartAccepting(AsyncSocket* socket) {
  Resume(Self(socket));
  return true;
}

// A socket that is not connected is passed over and the answer is still true, so the result does
// not tell whether reading resumed. Closing clears the flag, so a late call on a closed socket
// resumes nothing.
bool AsyncSocket_StartReading(AsyncSocket* socket) {
  AsyncSocket* self = Self(socket);
  if (self->connected.load()) Resume(self);
  return true;
}


// Only stores the id; an event already waiting in some queue is not moved.
bool AsyncSocket_SetEventThread(AsyncSocket* socket, int thread_id) {
  Self(socket)->event_thread = thread_id;
  return true;
}


// A failure here can close the whole socket: shutting down one without a peer gives ENOTCONN,
// which is not benign.
bool AsyncSocket_Shutdown(AsyncSocket* socket, int how) {
  AsyncSocket* self = Self(socket);
  if (!IsOpenInt(self)) return false;
  if (!Platform_SocketShutdown(self->handle.load(), how)) return FailWithRule(self);
  return true;
}

bool AsyncSocket_Close(AsyncSocket* socket) {
  CloseRecording(Self(socket), 0);
  return true;
}

namespace asyncsocket_internal {

// The one way from open to closed. The caller needs a reference of its own, because the socket is
// used again for the close callback after Retire may have ended the watch and its reference.
void CloseRecording(AsyncSocket* self, int error) {
  {
    std::lock_guard guard(self->lock);
    // Asked under the lock, so of two threads closing at once only one gets through; the other
    // returns without a second close callback.
    if (!IsOpenInt(self)) return;
    // The cause is there before the socket reads as closed: the close
    // callback and any thread that finds it closed see why.
    if (error != 0) {
      // Only an empty record is filled. If a failed address query has left ENOTCONN there, a later
      // close with ECONNRESET keeps ENOTCONN.
      int none = 0;
      self->last_error.compare_exchange_strong(none, error);
    }
    const int handle = self->handle.exchange(INVALID_SOCKET);
    self->connected = 0;
    self->open = 0;
    self->send_state = 0;
    // With a context, the descriptor stays open here and is left to the context, since a handler
    // or send pass may still be using it. Without one nobody else watches it, and it is closed at
    // once.
    SocketContext* context = self->socket_context;
    if (context != nullptr) {
      context->closing = 1;
      context->cancelled = true;
      if (context->registered) Platform_PollerRemove(context->read_source, context->descriptor);
      self->socket_context = nullptr;
      // A handler still waiting on this thread's own queue is dropped here,
      // so the watch ends now and not with a flush that may never come.
      const int owner = self->event_thread.load();
      if (context->on_owner_queue && owner == Thread_GetCurrentId()) {
        EventQueue_RemoveInstanceByThreadId(owner, context);
        context->on_owner_queue = false;
        // The removed handler will not run and so cannot clear this itself; left set, it would
        // keep the context from being retired below.
        context->running = false;
      }
      // Retires the context only when no handler runs and no send pass is counted. Otherwise that
      // has to wait until the last of them is done.
      if (!context->running && context->passes == 0) Retire(context);
    } else {
      Platform_SocketClose(handle);
    }
  }
  // Runs with the lock released, so the callback can use calls that take it, such as
  // AsyncSocket_IsWriting.
  CallClose(self);
}

}  // namespace asyncsocket_internal

// The last error is cleared before the open check, so even a call on a closed socket erases the
// recorded cause. Read AsyncSocket_GetLastError first if it matters.
bool AsyncSocket_SetLinger(AsyncSocket* socket, bool on, int seconds) {
  AsyncSocket* self = Self(socket);
  self->last_error = 0;
  if (!IsOpenInt(self)) return false;
  if (!Platform_SocketSetLinger(self->handle.load(), on, seconds)) return FailWithRule(self);
  return true;
}

bool AsyncSocket_SetNagel(AsyncSocket* socket, bool on) {
  AsyncSocket* self = Self(socket);
  self->last_error = 0;
  if (!IsOpenInt(self)) return false;
  // The option is the reverse of the argument: Nagle on means no-delay off.
  if (!Platform_SocketSetNoDelay(self->handle.load(), !on)) return FailWithRule(self);
  return true;
}

bool AsyncSocket_IsOpen(AsyncSocket* socket) { return IsOpenInt(Self(socket)); }

bool AsyncSocket_IsConnected(AsyncSocket* socket) {
  AsyncSocket* self = Self(socket);
  return self->connected.load() != 0 && IsOpenInt(self);
}

// Takes the lock because closing changes the context and the send state together under it. The
// state word carries more than one fact, so only the ownership bit is tested.
bool AsyncSocket_IsWriting(AsyncSocket* socket) {
  AsyncSocket* self = Self(socket);
  std::lock_guard guard(self->lock);
  return self->socket_context != nullptr && (self->send_state.load() & kSendOwned) != 0;
}

int AsyncSocket_GetLastError(AsyncSocket* socket) { return Self(socket)->last_error.load(); }

// Answers from the stored copy without asking the system. On a closed socket the outputs are left
// untouched, unlike in QueryAddress.
bool AsyncSocket_GetIP(AsyncSocket* socket, uint8_t address[4], int* port) {
  AsyncSocket* self = Self(socket);
  CHECK_POINTER(address);
  CHECK_POINTER(port);
  if (!IsOpenInt(self)) return false;
  std::lock_guard guard(self->lock);
  std::memcpy(address, self->address, 4);
  *port = self->port;
  return true;
}

namespace {

// Clears the outputs and the last error first, so a closed socket gives false, zeros and no error.
// A system failure overwrites the last error directly instead of going through FailWithRule, which
// would close a listening socket merely for being asked its peer.
bool QueryAddress(AsyncSocket* socket, uint8_t address[4], int* port, bool peer) {
  AsyncSocket* self = Self(socket);
  CHECK_POINTER(address);
  CHECK_POINTER(port);
  self->last_error = 0;
  std::memset(address, 0, 4);
  *port = 0;
  if (!IsOpenInt(self)) return false;
  const int handle = self->handle.load();
  const bool found = peer ? Platform_SocketPeerAddress(handle, address, port)
                          : Platform_SocketLocalAddress(handle, address, port);
  if (found) return true;
  // A query is no transfer: a socket without a peer stays open.
  self->last_error = errno;
  // Cleared a second time in case the failed query had already written part of its answer.
  std::memset(address, 0, 4);
  *port = 0;
  return false;
}

}  // namespace

bool AsyncSocket_GetLocalIP(AsyncSocket* socket, uint8_t address[4], int* port) {
  return QueryAddress(socket, address, port, false);
}

bool AsyncSocket_GetRemoteIP(AsyncSocket* socket, uint8_t address[4], int* port) {
  return QueryAddress(socket, address, port, true);
}

