// Asynchronous sockets: non-blocking IPv4 sockets whose accepting, reading
// and sending run on the workers of the process-wide concurrent queue
// "com.korvane.asyncsocket". One poller thread watches every socket that
// accepts, reads or waits to send; the owner talks to a socket only through
// seven callbacks (accept, read size, read, write size, write, write file,
// close). There is no outgoing connect.
//
// Reading: a listening socket accepts after AsyncSocket_StartAccepting; an
// accepted socket reads after AsyncSocket_StartReading. Each readiness event
// asks the read-size callback how much the owner can take (0 without one),
// receives at most min(that, 32768) bytes and hands them to the read
// callback. A size of 0 suspends reading until StartReading is called again;
// a negative size keeps watching without reading. A peer that closes its end
// closes the socket. Events of one socket never overlap.
//
// Sending: AsyncSocket_StartWriting schedules one send pass unless one is
// scheduled, running or waiting for room; a call made while a pass runs
// makes one more pass follow it unless the running pass asks the owner only
// afterwards. One word holds both facts, so a request can never fall
// between a pass that ends and the next one. A pass sends what is left of
// the previous load or else asks the write-size callback and lets the write
// callback fill at most 32768 bytes, with one send call; the owner calls
// StartWriting again for more. When everything the owner had queued went
// out, the pass asks the write-file callback for file bytes that follow
// them and sends at most kAsyncSocketFileTurn of them with sendfile(2),
// never on the event thread (a pass there hands the file to the workers);
// a range with bytes left after its turn goes on in a pass at the back of
// the queue, so that each socket with a file to send gets its turn in
// rotation. When the socket would block with bytes of the load or the file
// left, the poller watches for the socket to take bytes again and then runs
// the next pass on the workers by itself; until that pass the socket counts
// as writing, and a StartWriting meanwhile only makes that pass ask the
// owner for more. Sends never raise SIGPIPE.
//
// Errors: the last error is a raw POSIX error number (EINVAL for an unknown
// protocol). A failing socket call with any error other than EBADF, EAGAIN,
// EINPROGRESS and EINTR becomes the last error unless one is recorded, and
// then closes the socket (close callback included): whoever finds the
// socket closed, the close callback first, finds its cause. A file that
// ends before the range it was to send closes the socket with EIO.
//
// Event thread: a socket given one (AsyncSocket_SetEventThread) has its
// accept and read events run on that thread through its event queue instead
// of on the workers, and StartWriting called on that thread runs the send
// pass there at once (callbacks included) rather than scheduling it; a pass
// that follows it runs on the workers. An owner that reads, answers and
// sends on one thread so costs no hand-over between threads. Closing the
// socket on its event thread drops an event still waiting in that queue.
//
// Watching on the event thread: a thread that watches its sockets
// (AsyncSocket_WatchThread) has a poller of its own. A socket first watched
// while its event thread does so waits in that poller rather than the
// poller thread's: the thread's loop waits on AsyncSocket_GetThreadDescriptor
// and calls AsyncSocket_RunThreadEvents, which runs the read and accept
// handlers there and then (a send pass that waited for room still runs on
// the workers). A readable socket is so read and answered with one wake-up,
// of the thread that answers. When the thread stops watching, the poller
// thread takes its poller over and its events travel through the event
// queue as above.
//
// Lifetime and threading: a socket is a reference-counted handle. While it
// reads, accepts or waits to send, the poller keeps a reference until its
// watch has ended; its descriptor is closed only once no event handler or
// send pass can use it. Callbacks run on the queue's workers (or the event thread), each
// under its own slot's recursive mutex, so setting or clearing a slot waits
// for a running call of it and a cleared callback is never called
// afterwards.
//
// Fatal: null handles and output pointers, wrong class tags, opening an open
// socket, a second watch on one socket.
#pragma once

#include <cstdint>

constexpr unsigned kAsyncSocketClassTag = 0x810f9a4f;
constexpr const char* kAsyncSocketQueueLabel = "com.korvane.asyncsocket";
// Bytes one event receives and one pass sends at most.
constexpr int kAsyncSocketBufferSize = 32768;
// File bytes one pass sends at most: large enough that a megabyte costs a
// few passes, small enough that other sockets' turns come soon.
constexpr int64_t kAsyncSocketFileTurn = 256 * 1024;

// Protocol numbers of AsyncSocket_Open, all IPv4.
constexpr int kAsyncSocketTcp = 1;          // stream, TCP
constexpr int kAsyncSocketUdp = 2;          // datagram, UDP
constexpr int kAsyncSocketIcmp = 4;         // datagram, ICMP (the system may refuse it)
constexpr int kAsyncSocketDatagram = 5;     // datagram, default protocol (5 and 6)
constexpr int kAsyncSocketRaw = 10;         // raw, default protocol (the system may refuse it)

struct AsyncSocket;

using AsyncSocketAcceptCallback = bool (*)(AsyncSocket* socket, void* user, AsyncSocket* accepted);
using AsyncSocketReadSizeCallback = int (*)(AsyncSocket* socket, void* user);
using AsyncSocketReadCallback = bool (*)(AsyncSocket* socket, void* user, const uint8_t* bytes, int count);
using AsyncSocketWriteSizeCallback = int (*)(AsyncSocket* socket, void* user);
// Fills at most `capacity` bytes of `buffer`; the count filled.
using AsyncSocketWriteCallback = int (*)(AsyncSocket* socket, void* user, uint8_t* buffer, int capacity);
using AsyncSocketCloseCallback = bool (*)(AsyncSocket* socket, void* user);

// File bytes the owner wants sent after its queued bytes: `length` bytes of
// the open file `descriptor` from `offset`.
struct AsyncSocketFileRange {
  int descriptor = -1;
  int64_t offset = 0;
  int64_t length = 0;
};
// With `range`: asked by a pass whose queued bytes have all gone; true with
// `*range` filled when file bytes are to follow. Without (`range` null): the
// same pass reports that `sent` bytes from the start of that range went out
// (0 when none did). The pass holds the slot from the question to the
// report, so once the slot is cleared (or set anew) no pass uses a
// descriptor it was given.
using AsyncSocketWriteFileCallback = bool (*)(AsyncSocket* socket, void* user, int64_t sent,
                                              AsyncSocketFileRange* range);

// Creates the queue and the poller. Fatal when they exist. True.
bool AsyncSocket_Init();
// Waits up to 10 seconds until no socket is watched any more, then for the
// send passes, and ends queue and poller, and the pollers of threads that
// no longer watch (AsyncSocket_WatchThread). When sockets are still watched
// it logs an ERROR and leaves everything up. True.
bool AsyncSocket_Remove();

// A closed socket with one reference and empty callback slots.
AsyncSocket* AsyncSocket_Create();
AsyncSocket* AsyncSocket_AddRef(AsyncSocket* socket);
// Drops the reference in *socket and clears it.
void AsyncSocket_Release(AsyncSocket** socket);

// Each sets its slot (null function: clears it). True.
bool AsyncSocket_SetAcceptCallback(AsyncSocket* socket, void* user, AsyncSocketAcceptCallback function);
bool AsyncSocket_SetReadSizeCallback(AsyncSocket* socket, void* user, AsyncSocketReadSizeCallback function);
bool AsyncSocket_SetReadCallback(AsyncSocket* socket, void* user, AsyncSocketReadCallback function);
bool AsyncSocket_SetWriteSizeCallback(AsyncSocket* socket, void* user, AsyncSocketWriteSizeCallback function);
bool AsyncSocket_SetWriteCallback(AsyncSocket* socket, void* user, AsyncSocketWriteCallback function);
bool AsyncSocket_SetWriteFileCallback(AsyncSocket* socket, void* user, AsyncSocketWriteFileCallback function);
bool AsyncSocket_SetCloseCallback(AsyncSocket* socket, void* user, AsyncSocketCloseCallback function);

// The thread whose event queue runs the socket's events from the next one
// on (0: the queue's workers, the default). A thread without an event queue
// counts as 0. True.
bool AsyncSocket_SetEventThread(AsyncSocket* socket, int thread_id);

// On the calling thread: `on` makes it watch the sockets first watched from
// now on whose event thread it is; off hands the ones it holds to the
// poller thread (before AsyncSocket_Init or after AsyncSocket_Remove it
// ends the thread's poller). False when the system refused a poller.
bool AsyncSocket_WatchThread(bool on);
// The calling thread's poller descriptor, readable while events (or a
// wake-up) wait; -1 when the thread does not watch.
int AsyncSocket_GetThreadDescriptor();
// Waits up to `milliseconds` (0: not at all, negative: for ever) for events
// of the calling thread's sockets or AsyncSocket_WakeThread, and runs the
// ready ones here. False (at once) when the thread does not watch.
bool AsyncSocket_RunThreadEvents(int milliseconds);
// Takes the ready events without waiting and hands them to the thread's
// event queue, for a loop that cannot run them now (one nested in an
// event). False when the thread does not watch.
bool AsyncSocket_QueueThreadEvents();
// Ends a wait of AsyncSocket_RunThreadEvents on that thread (or makes the
// next one return); nothing when the thread does not watch. Any thread.
void AsyncSocket_WakeThread(int thread_id);

// Calls on a socket that is not open answer false and do nothing.
// Creates the descriptor for a protocol number above; others answer false
// with EINVAL (logged). A system refusal answers false with its error.
bool AsyncSocket_Open(AsyncSocket* socket, int protocol);
// `address` is 4 bytes in network order; `port` in host order.
bool AsyncSocket_Bind(AsyncSocket* socket, const uint8_t address[4], int port);
// Listens and sets up the watch (suspended until StartAccepting).
bool AsyncSocket_Listen(AsyncSocket* socket, int backlog);
bool AsyncSocket_StartAccepting(AsyncSocket* socket);
// Only on a connected (accepted) socket. True.
bool AsyncSocket_StartReading(AsyncSocket* socket);
// Only on a connected socket. True.
bool AsyncSocket_StartWriting(AsyncSocket* socket);
// As StartWriting, but the pass runs on the workers from the event thread
// too: for an owner whose queued bytes are followed by a file, so that the
// event thread neither sends them nor pays for waking the peer. True.
bool AsyncSocket_StartWritingOnWorkers(AsyncSocket* socket);
// `how` as shutdown(2): SHUT_RD, SHUT_WR or SHUT_RDWR.
bool AsyncSocket_Shutdown(AsyncSocket* socket, int how);
// Ends the watch, runs the close callback; true (also when already closed).
bool AsyncSocket_Close(AsyncSocket* socket);

// SO_LINGER with the low 16 bits of the seconds.
bool AsyncSocket_SetLinger(AsyncSocket* socket, bool on, int seconds);
// Nagle's algorithm on or off (TCP_NODELAY is its opposite).
bool AsyncSocket_SetNagel(AsyncSocket* socket, bool on);

bool AsyncSocket_IsOpen(AsyncSocket* socket);
bool AsyncSocket_IsConnected(AsyncSocket* socket);
// A send pass is scheduled or running.
bool AsyncSocket_IsWriting(AsyncSocket* socket);
int AsyncSocket_GetLastError(AsyncSocket* socket);
// The bound address, or the peer's for an accepted socket.
bool AsyncSocket_GetIP(AsyncSocket* socket, uint8_t address[4], int* port);
// From the system; both outputs 0 on failure.
bool AsyncSocket_GetLocalIP(AsyncSocket* socket, uint8_t address[4], int* port);
bool AsyncSocket_GetRemoteIP(AsyncSocket* socket, uint8_t address[4], int* port);
