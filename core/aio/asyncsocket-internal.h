// What the files of the asynchronous sockets share, private to core/aio/:
// the socket's record, the watch of a descriptor, a thread's poller, the
// process-wide state and the steps one mechanism hands to another.
// asyncsocket.cpp holds the handle and its calls, asyncsocket-poll.cpp the
// poller thread and the read and accept handlers, asyncsocket-thread-poller.cpp
// the pollers of the threads that watch their own sockets, and
// asyncsocket-send.cpp the send passes.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <utility>
#include <vector>

#include "core/aio/asyncsocket.h"
#include "core/platform/platform-poller.h"
#include "core/platform/platform-thread.h"
#include "core/runtime/callback.h"
#include "core/runtime/core-class.h"
#include "core/threads/concurrent-queue.h"

namespace asyncsocket_internal {

constexpr int INVALID_SOCKET = -1;
constexpr unsigned kSocketContextTag = 0xf6aa9018;
constexpr unsigned kThreadPollerTag = 0x5e1f7c23;
// How long AsyncSocket_Remove waits for watched sockets.
constexpr double kRemoveWaitSeconds = 10.0;
// Ready descriptors taken from the poller at once.
constexpr int kPollBatch = 64;

struct SocketContext;

enum SendState : unsigned {
  // A pass is scheduled, running or waiting for room: the socket is writing.
  kSendOwned = 1,
  // The owner asked for a pass after the running one last asked it for
  // bytes (set with kSendOwned by the request that starts a pass).
  kSendAsk = 2,
};

}  // namespace asyncsocket_internal

struct AsyncSocket {
  ClassStruct header;
  std::atomic<int> handle{asyncsocket_internal::INVALID_SOCKET};
  uint8_t address[4] = {};  // network order; guarded by lock
  int port = 0;
  std::atomic<int> last_error{0};
  std::atomic<int> connected{0};
  std::atomic<int> open{0};
  std::atomic<int> listening{0};
  // The send side in one word (asyncsocket_internal::SendState bits), so
  // that a request and the end of a pass meet in one atomic step.
  std::atomic<unsigned> send_state{0};
  // The thread whose event queue runs this socket's events; 0: the workers.
  std::atomic<int> event_thread{0};
  CallbackSync accept_callback;
  CallbackSync read_size_callback;
  CallbackSync read_callback;
  CallbackSync write_size_callback;
  CallbackSync write_callback;
  CallbackSync write_file_callback;
  CallbackSync close_callback;
  std::recursive_mutex lock;  // guards the context and its watch state
  asyncsocket_internal::SocketContext* socket_context = nullptr;
  uint8_t* receive_buffer = nullptr;  // used by one event handler at a time
  uint8_t* send_buffer = nullptr;     // used by one send pass at a time
  int send_position = 0;
  int send_end = 0;
};

namespace asyncsocket_internal {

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
  // The list's reference and one per ThreadPollerRef: whoever drops the
  // last frees it, so a poller found by any thread stays while it is used.
  std::atomic<int> references{1};
};

// A counted reference to a thread's poller (empty: none).
class ThreadPollerRef {
 public:
  ThreadPollerRef() = default;
  // Takes over one reference of `poller`.
  explicit ThreadPollerRef(ThreadPoller* poller) : poller_(poller) {}
  ThreadPollerRef(ThreadPollerRef&& other) noexcept : poller_(std::exchange(other.poller_, nullptr)) {}
  ThreadPollerRef& operator=(ThreadPollerRef&& other) noexcept {
    std::swap(poller_, other.poller_);
    return *this;
  }
  ~ThreadPollerRef();
  ThreadPoller* get() const { return poller_; }
  ThreadPoller* operator->() const { return poller_; }
  explicit operator bool() const { return poller_ != nullptr; }

 private:
  ThreadPoller* poller_ = nullptr;
};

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
extern AsyncSocketState g_async_socket;

AsyncSocket* Self(AsyncSocket* socket);
bool IsOpenInt(const AsyncSocket* self);
bool IsBenign(int error);
// After a failing socket call: serious errors close the socket.
void ErrorRule(AsyncSocket* self, int error);
// Closes an open socket (nothing when it is closed): `error` (0: none)
// becomes the last error unless one is recorded, before the socket reads as
// closed; then the close callback runs.
void CloseRecording(AsyncSocket* self, int error);

template <typename Function>
Function SlotFunction(CallbackSync& slot, void** user) {
  void* function = nullptr;
  CallbackBase_GetReal(&slot, user, &function);
  return reinterpret_cast<Function>(function);
}

int CallSize(AsyncSocket* self, CallbackSync& slot);

// The poller thread (asyncsocket-poll.cpp).
void* PollThread(void*);
// Under the socket's lock.
void Retire(SocketContext* context);
// Under the socket's lock: the poller's one registration of the descriptor
// carries every interest still owed. False when the poller refused.
bool ArmInterest(SocketContext* context);
// Under the socket's lock, by a send pass that owns the send side: it stays
// owned until the pass the watch runs.
bool ArmWrite(SocketContext* context);
void DispatcherCreate(AsyncSocket* self);
void Resume(AsyncSocket* self);
void DispatcherReadEvent(void* user);
// Takes one readiness event of a watched socket. The event disarmed the
// whole registration; each interest it served is taken once, the other one
// is armed again. True when a read or accept handler is due and
// `run_here` asks the caller to run it (DispatcherReadEvent, outside the
// lock); otherwise it is queued.
// A registration the poller refused to change closes the socket (on the
// workers): a kept one would report the old interest again and again, the
// others would never report again.
bool TakeEvent(SocketContext* context, unsigned readiness, bool run_here);

// The threads' pollers (asyncsocket-thread-poller.cpp).
// The thread's poller, or an empty reference. Any thread.
ThreadPollerRef FindThreadPoller(int thread_id);
// Takes (up to `milliseconds`) and delivers the ready events of a thread's
// poller; the count.
int TakeThreadEvents(ThreadPoller* own, int milliseconds, bool run_here);
// Hands a thread poller nobody attends to the poller thread; false (logged)
// when the poller thread's poller refused it.
bool AdoptThreadPoller(ThreadPoller* own);
// The thread stops watching: its poller goes to the poller thread (false,
// and the thread still watching, when it is refused), or is ended when no
// queue runs.
bool StopWatching(int thread_id);
// With the poller thread ended and no socket watched: the pollers no thread
// attends hold nothing and no batch names them.
void DestroyIdleThreadPollers();

// The send passes (asyncsocket-send.cpp).
// With the send side owned by the caller (or by a write watch). `turn`: a
// file turn that goes on, queued behind the other sockets' work; otherwise
// it follows the caller's job on the same worker.
void SchedulePass(AsyncSocket* self, bool turn = false);
void SendPass(void* user);

}  // namespace asyncsocket_internal
