// Asynchronous sockets: the poller thread, event handlers and send passes on the queue.
#include "core/aio/asyncsocket.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <new>
#include <vector>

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

namespace {

constexpr int INVALID_SOCKET = -1;
constexpr unsigned kSocketContextTag = 0xf6aa9018;
constexpr unsigned kThreadPollerTag = 0x5e1f7c23;
// How long AsyncSocket_Remove waits for watched sockets.
constexpr double kRemoveWaitSeconds = 10.0;
// Ready descriptors taken from the poller at once.
constexpr int kPollBatch = 64;

struct SocketContext;

}  // namespace

struct AsyncSocket {
  ClassStruct header;
  std::atomic<int> handle{INVALID_SOCKET};
  uint8_t address[4] = {};  // network order; guarded by lock
  int port = 0;
  std::atomic<int> last_error{0};
  std::atomic<int> connected{0};
  std::atomic<int> open{0};
  std::atomic<int> writing{0};
  std::atomic<int> listening{0};
  // StartWriting came while a pass ran that had already asked for bytes.
  std::atomic<int> write_again{0};
  // The thread whose event queue runs this socket's events; 0: the workers.
  std::atomic<int> event_thread{0};
  CallbackSync accept_callback;
  CallbackSync read_size_callback;
  CallbackSync read_callback;
  CallbackSync write_size_callback;
  CallbackSync write_callback;
  CallbackSync close_callback;
  std::recursive_mutex lock;  // guards the context and its watch state
  SocketContext* socket_context = nullptr;
  uint8_t* receive_buffer = nullptr;  // used by one event handler at a time
  uint8_t* send_buffer = nullptr;     // used by one send pass at a time
  int send_position = 0;
  int send_end = 0;
};

namespace {

// The watch of one descriptor. It keeps its socket alive and owns the
// descriptor from the moment the socket lets go of it.
struct SocketContext {
  uint32_t tag = kSocketContextTag;
  AsyncSocket* socket = nullptr;  // one reference
  int descriptor = -1;
  PlatformPoller* read_source = nullptr;
  std::atomic<int> closing{0};
  // Guarded by the socket's lock.
  bool resumed = false;           // the owner wants events
  bool running = false;           // an event handler is queued or running
  bool resume_requested = false;  // StartReading came while the handler ran
  bool registered = false;        // known to the poller
  bool read_armed = false;        // the poller owes a read or accept event
  bool write_armed = false;       // the poller owes a send pass once writable
  bool cancelled = false;         // Close ended the watch
  bool on_owner_queue = false;    // the handler waits on the event thread's queue
  // In a thread's poller the registration keeps its interest between events
  // (only the thread itself runs them), so it changes only when the
  // interest does; `kept` is what it holds.
  bool keep = false;
  unsigned kept = 0;
  int passes = 0;                 // send passes using the descriptor now
};

// The poller of a thread that watches the sockets whose event thread it is.
// It lives until AsyncSocket_Remove while the thread does not attend it (a
// marker of it may sit in the poller thread's batch until then); meanwhile
// its descriptor is watched by the poller thread, which delivers its events
// the way it delivers its own.
struct ThreadPoller {
  uint32_t tag = kThreadPollerTag;
  int thread_id = 0;
  PlatformPoller* poller = nullptr;
  std::atomic<bool> attended{false};
};

struct ThreadPollers {
  std::mutex lock;
  std::vector<ThreadPoller*> list;
};
ThreadPollers g_thread_pollers;

// The thread's poller, or null.
ThreadPoller* FindThreadPoller(int thread_id) {
  std::lock_guard guard(g_thread_pollers.lock);
  for (ThreadPoller* entry : g_thread_pollers.list)
    if (entry->thread_id == thread_id) return entry;
  return nullptr;
}

struct AsyncSocketState {
  ConcurrentQueue* dispatch_queue = nullptr;
  core::QueueGroup* group = nullptr;  // send passes
  std::atomic<int> sources{0};
  PlatformPoller* poller = nullptr;
  pthread_t poll_thread{};
  std::atomic<bool> stop{false};
  // Contexts whose watch has ended, freed on the queue once the poller's
  // current batch (which may still name them) is done.
  std::mutex retire_lock;
  std::vector<SocketContext*> retired;
  std::atomic<int> retired_count{0};  // retired and not yet freed
  // Batches of thread pollers being taken or run: a context retired
  // meanwhile may still be named in one, so none is freed until they end.
  std::atomic<int> thread_batches{0};
};
AsyncSocketState g_async_socket;

AsyncSocket* Self(AsyncSocket* socket) {
  CHECK_CLASS(socket, kAsyncSocketClassTag);
  return socket;
}

bool IsOpenInt(const AsyncSocket* self) { return self->open.load() != 0 && self->handle.load() != INVALID_SOCKET; }

bool IsBenign(int error) {
  return error == 0 || error == EBADF || error == EAGAIN || error == EWOULDBLOCK || error == EINPROGRESS ||
         error == EINTR;
}

// After a failing socket call: serious errors close the socket.
void ErrorRule(AsyncSocket* self, int error) {
  if (!IsOpenInt(self) || IsBenign(error)) return;
  AsyncSocket_Close(self);
  int none = 0;
  self->last_error.compare_exchange_strong(none, error);
}

bool FailWithRule(AsyncSocket* self) {
  ErrorRule(self, errno);
  return false;
}

template <typename Function>
Function SlotFunction(CallbackSync& slot, void** user) {
  void* function = nullptr;
  CallbackBase_GetReal(&slot, user, &function);
  return reinterpret_cast<Function>(function);
}

int CallSize(AsyncSocket* self, CallbackSync& slot) {
  std::lock_guard guard(slot.mutex);
  void* user = nullptr;
  auto function = SlotFunction<AsyncSocketReadSizeCallback>(slot, &user);
  return function != nullptr ? function(self, user) : 0;
}

void CallClose(AsyncSocket* self) {
  std::lock_guard guard(self->close_callback.mutex);
  void* user = nullptr;
  if (auto function = SlotFunction<AsyncSocketCloseCallback>(self->close_callback, &user)) function(self, user);
}

// Under the socket's lock.
void Retire(SocketContext* context) {
  // Once listed the context may be freed at any moment: nothing of it is read after.
  {
    std::lock_guard guard(g_async_socket.retire_lock);
    g_async_socket.retired.push_back(context);
    g_async_socket.retired_count.fetch_add(1);
  }
  Platform_PollerWake(g_async_socket.poller);
}

// Under the socket's lock: the poller's one registration of the descriptor
// carries every interest still owed. False when the poller refused.
bool ArmInterest(SocketContext* context) {
  const unsigned interest = (context->read_armed ? kPollerReadable : 0) | (context->write_armed ? kPollerWritable : 0);
  if (!context->registered) {
    if (interest == 0) return true;
    // The socket's event thread watches it itself when it attends a poller.
    ThreadPoller* own = FindThreadPoller(context->socket->event_thread.load());
    context->keep = own != nullptr && own->attended.load();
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

// Under the socket's lock.
void Arm(AsyncSocket*, SocketContext* context) {
  context->read_armed = true;
  if (!ArmInterest(context)) context->read_armed = false;
}

// Under the socket's lock, by a send pass that holds the writing flag: the
// flag stays set until the pass the watch runs.
bool ArmWrite(SocketContext* context) {
  context->write_armed = true;
  if (ArmInterest(context)) return true;
  context->write_armed = false;
  return false;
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

void SchedulePass(AsyncSocket* self);

// Takes one readiness event of a watched socket. The event disarmed the
// whole registration; each interest it served is taken once, the other one
// is armed again. True when a read or accept handler is due and
// `run_here` asks the caller to run it (DispatcherReadEvent, outside the
// lock); otherwise it is queued.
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
  if (!(run && context->keep)) ArmInterest(context);
  return run;
}

// Takes (up to `milliseconds`) and delivers the ready events of a thread's
// poller; the count.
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

// Hands a thread poller nobody attends to the poller thread.
void AdoptThreadPoller(ThreadPoller* own) {
  const int descriptor = Platform_PollerDescriptor(own->poller);
  if (!Platform_PollerArm(g_async_socket.poller, descriptor, own, false, kPollerReadable))
    Platform_PollerArm(g_async_socket.poller, descriptor, own, true, kPollerReadable);
}

void* PollThread(void*) {
  Platform_ThreadSelfSetDescription("AsyncSocket::Poll");
  void* ready[kPollBatch];
  unsigned readiness[kPollBatch];
  std::vector<SocketContext*> retired;
  while (!g_async_socket.stop.load()) {
    const int count = Platform_PollerWait(g_async_socket.poller, ready, readiness, kPollBatch, -1);
    for (int i = 0; i < count; ++i) {
      if (*static_cast<const uint32_t*>(ready[i]) == kThreadPollerTag) {
        // A thread's poller its thread does not attend: its events travel
        // as this thread's own do, and it is watched again.
        auto* own = static_cast<ThreadPoller*>(ready[i]);
        if (own->attended.load()) continue;
        TakeThreadEvents(own, 0, false);
        if (!own->attended.load()) AdoptThreadPoller(own);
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

void SendPass(void* user);

// With the writing flag taken by the caller (or held by a write watch).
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

// With the poller thread ended and no socket watched: the pollers no thread
// attends hold nothing and no batch names them.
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

bool SetSlot(AsyncSocket* socket, CallbackSync AsyncSocket::*slot, void* user, void* function) {
  AsyncSocket* self = Self(socket);
  return CallbackSync_SetReal(&(self->*slot), user, function);
}

}  // namespace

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
  const double deadline = Time_GetCurrent() + kRemoveWaitSeconds;
  while (g_async_socket.sources.load() > 0 && Time_GetCurrent() < deadline) Platform_Yield();
  if (g_async_socket.sources.load() > 0) {
    // Ending the queue under live watches would leave their handlers nowhere to run.
    LOG_ERROR("AsyncSocket queue kept: %d sockets still watched", g_async_socket.sources.load());
    return true;
  }
  g_async_socket.group->Wait(-1);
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
bool AsyncSocket_SetCloseCallback(AsyncSocket* socket, void* user, AsyncSocketCloseCallback function) {
  return SetSlot(socket, &AsyncSocket::close_callback, user, reinterpret_cast<void*>(function));
}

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
  self->listening = 0;
  self->writing = 0;
  self->handle = descriptor;
  self->open = 1;
  return true;
}

bool AsyncSocket_Bind(AsyncSocket* socket, const uint8_t address[4], int port) {
  AsyncSocket* self = Self(socket);
  CHECK_POINTER(address);
  if (!IsOpenInt(self)) return false;
  if (!Platform_SocketBind(self->handle.load(), address, port)) return FailWithRule(self);
  std::lock_guard guard(self->lock);
  std::memcpy(self->address, address, 4);
  self->port = port;
  return true;
}

bool AsyncSocket_Listen(AsyncSocket* socket, int backlog) {
  AsyncSocket* self = Self(socket);
  if (!IsOpenInt(self)) return false;
  self->listening = 1;
  if (!Platform_SocketListen(self->handle.load(), backlog)) return FailWithRule(self);
  DispatcherCreate(self);
  return true;
}

bool AsyncSocket_StartAccepting(AsyncSocket* socket) {
  Resume(Self(socket));
  return true;
}

bool AsyncSocket_StartReading(AsyncSocket* socket) {
  AsyncSocket* self = Self(socket);
  if (self->connected.load()) Resume(self);
  return true;
}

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

bool AsyncSocket_SetEventThread(AsyncSocket* socket, int thread_id) {
  Self(socket)->event_thread = thread_id;
  return true;
}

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

bool AsyncSocket_Shutdown(AsyncSocket* socket, int how) {
  AsyncSocket* self = Self(socket);
  if (!IsOpenInt(self)) return false;
  if (!Platform_SocketShutdown(self->handle.load(), how)) return FailWithRule(self);
  return true;
}

bool AsyncSocket_Close(AsyncSocket* socket) {
  AsyncSocket* self = Self(socket);
  {
    std::lock_guard guard(self->lock);
    if (!IsOpenInt(self)) return true;
    const int handle = self->handle.exchange(INVALID_SOCKET);
    self->connected = 0;
    self->open = 0;
    self->writing = 0;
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
        context->running = false;
      }
      if (!context->running && context->passes == 0) Retire(context);
    } else {
      Platform_SocketClose(handle);
    }
  }
  CallClose(self);
  return true;
}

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
  if (!Platform_SocketSetNoDelay(self->handle.load(), !on)) return FailWithRule(self);
  return true;
}

bool AsyncSocket_IsOpen(AsyncSocket* socket) { return IsOpenInt(Self(socket)); }

bool AsyncSocket_IsConnected(AsyncSocket* socket) {
  AsyncSocket* self = Self(socket);
  return self->connected.load() != 0 && IsOpenInt(self);
}

bool AsyncSocket_IsWriting(AsyncSocket* socket) {
  AsyncSocket* self = Self(socket);
  std::lock_guard guard(self->lock);
  return self->socket_context != nullptr && self->writing.load() != 0;
}

int AsyncSocket_GetLastError(AsyncSocket* socket) { return Self(socket)->last_error.load(); }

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
