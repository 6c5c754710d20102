// Asynchronous I/O and byte meters beside their plain counterparts, in one run:
//  - AsyncFile random reads and writes (16 KiB, 128 KiB, 1 MiB at depth 1, 8
//    and 32) on one large file, against a pread/pwrite loop on as many
//    threads and against fio --ioengine=psync with the same sizes and jobs;
//    plus the pages left resident after writing with and without 0x100.
//  - An AsyncSocket echo server against a single-threaded epoll echo loop:
//    64 KiB exchanges over 1 and 16 connections, and 1-byte ping-pong.
//  - core::Meter::Report three deep against three std::atomic additions.
// The file is TARNEX_AIO_BENCH_FILE_MB (default 1024) mebibytes below
// TMPDIR; it is made on first use and removed at exit.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "core/aio/asyncfile.h"
#include "core/aio/asyncsocket.h"
#include "core/aio/meter.h"
#include "core/core.h"
#include "core/files/file.h"
#include "core/runtime/debug.h"
#include "bench/temp_path.h"

namespace {

// ---------------------------------------------------------------- set-up

void CoreUp(const benchmark::State&) {
  // Debug comes up first and CoreDown takes the three down in the opposite order, so it outlasts
  // both users of the library.
  Debug_Init("bench.log", "8.0.43", 0);
  AsyncFile_Init();
  AsyncSocket_Init();
}
void CoreDown(const benchmark::State&) {
  AsyncSocket_Remove();
  AsyncFile_Remove();
  Debug_Remove();
}

// The value is widened to 64 bits before the shift, so sizes past 2047 MiB don't overflow; the
// default gives 1024 << 20 = 1073741824 bytes.
int64_t FileBytes() {
  const char* megabytes = getenv("TARNEX_AIO_BENCH_FILE_MB");
  return int64_t{megabytes != nullptr ? atoi(megabytes) : 1024} << 20;
}

std::string g_big_file;

void RemoveBigFile() {
  if (!g_big_file.empty()) unlink(g_big_file.c_str());
}

// The shared test file, filled with pseudo-random bytes once.
// Waits until earlier writes to the file have reached the disk, so that no
// benchmark pays for the write-back of the one before.
void Settle(const std::string& path) {
  // A read-only descriptor is enough for fdatasync. If the file can't be opened, the wait is
  // skipped silently.
  const int descriptor = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (descriptor >= 0) {
    fdatasync(descriptor);
    close(descriptor);
  }
}

// The first call creates the file, and later calls only settle it and return the same name. The
// benchmarks call this before their timing loop, so neither cost is measured. The process id in
// the name keeps concurrent runs apart.
const std::string& BigFile() {
  if (!g_big_file.empty()) {
    Settle(g_big_file);
    return g_big_file;
  }
  g_big_file = BenchTempBase() + "/tarnex-aio-bench-" + std::to_string(getpid());
  const int descriptor = open(g_big_file.c_str(), O_CREAT | O_TRUNC | O_WRONLY | O_CLOEXEC, 0600);
  // One random mebibyte with a fixed seed is repeated through the whole file. The file size is a
  // whole number of mebibytes, so the last chunk ends exactly at the end.
  std::vector<uint8_t> chunk(1 << 20);
  std::mt19937 random(7);
  for (uint8_t& byte : chunk) byte = static_cast<uint8_t>(random());
  for (int64_t done = 0; done < FileBytes(); done += static_cast<int64_t>(chunk.size()))
    if (pwrite(descriptor, chunk.data(), chunk.size(), done) != static_cast<ssize_t>(chunk.size())) abort();
  // Does for the first caller what Settle does for later ones.
  fsync(descriptor);
  close(descriptor);
  atexit(RemoveBigFile);
  return g_big_file;
}

// Operations per iteration: about 64 MiB, at least 64 operations.
int OperationsPerIteration(int size) { return std::max(64, (64 << 20) / size); }

// Random offsets aligned to the operation size.
class Offsets {
 public:
  // The file must hold at least one operation, as Next divides by slots_. With 1024 MiB and 128
  // KiB operations there are 8192 slots.
  Offsets(int size, uint32_t seed) : size_(size), random_(seed), slots_(FileBytes() / size) {}
  // A draw of 8195 over 8192 slots picks slot 3, offset 3 * 131072 = 393216. Only whole slots are
  // counted, so an operation never runs past the end of the file.
  int64_t Next() { return static_cast<int64_t>(random_() % slots_) * size_; }

 private:
  int size_;
  std::mt19937_64 random_;
  uint64_t slots_;
};

// ------------------------------------------------------ asynchronous files

struct FileRun {
  AsyncFile* file;
  bool write;
  int size;
  int total;
  // Tickets handed out, including refused ones: each slot stops at its first refusal, so this ends
  // above total.
  std::atomic<int> issued{0};
  // Counts failed operations as well, so the waiting benchmark wakes even when some go wrong.
  std::atomic<int> completed{0};
  std::atomic<int> errors{0};
  // Serves only the wait on done; the counters are atomic and are changed without it.
  std::mutex mutex;
  std::condition_variable done;
  std::vector<std::vector<uint8_t>> buffers;  // one per slot of the depth
  std::vector<Offsets> offsets;               // one per slot: no shared generator

  FileRun(AsyncFile* f, bool w, int s, int t, int depth) : file(f), write(w), size(s), total(t) {
    // The fill byte and the seeds (11 + slot) match those in BM_PlainLoop, so slot n and thread n
    // draw from the same offset sequence.
    buffers.assign(depth, std::vector<uint8_t>(s, 0x5a));
    for (int slot = 0; slot < depth; ++slot) offsets.emplace_back(s, 11 + slot);
  }
};

// Passed as the user pointer of each operation, so it must stay at the same address until the
// slot's last completion.
struct Slot {
  FileRun* run;
  int index;
};

// Declared ahead because Issue and FileCompleted refer to each other: a completion issues the
// slot's next operation.
bool FileCompleted(AsyncFile*, void* user, int64_t, void* buffer, int bytes, int error);

// Queues the slot's next operation while the run wants more; false when it is over.
bool Issue(Slot* slot) {
  FileRun* run = slot->run;
  // fetch_add returns the old value, so with total 64 the tickets 0 to 63 go ahead and 64 is
  // refused.
  if (run->issued.fetch_add(1) >= run->total) return false;
  // The slot's buffer and generator need no lock: its next operation is issued only from the
  // completion of the one before.
  void* buffer = run->buffers[slot->index].data();
  const int64_t offset = run->offsets[slot->index].Next();
  if (run->write) {
    AsyncFile_Write(run->file, offset, buffer, run->size, slot, FileCompleted);
  } else {
    AsyncFile_Read(run->file, offset, buffer, run->size, slot, FileCompleted);
  }
  return true;
}

bool FileCompleted(AsyncFile*, void* user, int64_t, void*, int bytes, int error) {
  auto* slot = static_cast<Slot*>(user);
  FileRun* run = slot->run;
  // A short transfer counts as an error too, since the throughput figure assumes full-sized
  // operations.
  if (error != 0 || bytes != run->size) ++run->errors;
  // Exactly one completion sees this true: with total 64, the one that finds 63 already counted.
  const bool last = run->completed.fetch_add(1) + 1 == run->total;
  // Keeps the depth constant by refilling the slot at once. The result can be ignored, because a
  // refusal simply ends this slot's chain.
  Issue(slot);
  if (last) {
    // The counter changes outside the mutex. Taking the lock before notifying keeps the wake-up
    // from falling between the waiter's check of the count and its going to sleep.
    std::lock_guard guard(run->mutex);
    run->done.notify_all();
  }
  return true;
}

void BM_AsyncFile(benchmark::State& state) {
  const bool write = state.range(0) != 0;
  const int size = static_cast<int>(state.range(1));
  const int depth = static_cast<int>(state.range(2));
  AsyncFile* file = AsyncFile_Create();
  if (!AsyncFile_Open(file, BigFile().c_str(), kFileOpenRead | kFileOpenWrite)) {
    state.SkipWithError("cannot open the file");
    return;
  }
  // Comes to 4096 operations at 16 KiB, 512 at 128 KiB and 64 at 1 MiB, each 64 MiB in all.
  const int total = OperationsPerIteration(size);
  for (auto _ : state) {
    // Built afresh for each iteration, so allocating and filling the buffers is timed, as thread
    // start and buffer set-up are in BM_PlainLoop.
    FileRun run(file, write, size, total, depth);
    std::vector<Slot> slots;
    for (int index = 0; index < depth; ++index) slots.push_back({&run, index});
    // Issuing starts only once the vector is full, because growing it would move slots whose
    // addresses are already in use.
    for (Slot& slot : slots) Issue(&slot);
    {
      std::unique_lock guard(run.mutex);
      // The predicate covers both spurious wake-ups and a run that finished before the wait began.
      run.done.wait(guard, [&] { return run.completed.load() == total; });
    }
    if (run.errors.load() != 0) state.SkipWithError("operations failed");
  }
  AsyncFile_Close(file);
  AsyncFile_Release(&file);
  state.SetBytesProcessed(state.iterations() * int64_t{total} * size);
}

void BM_PlainLoop(benchmark::State& state) {
  const bool write = state.range(0) != 0;
  const int size = static_cast<int>(state.range(1));
  const int depth = static_cast<int>(state.range(2));
  // One descriptor serves all threads, since pread and pwrite take explicit offsets and leave the
  // shared file position alone.
  const int descriptor = open(BigFile().c_str(), O_RDWR | O_CLOEXEC);
  const int total = OperationsPerIteration(size);
  std::atomic<int> errors{0};
  for (auto _ : state) {
    // The threads draw from one common count, so a fast thread does more operations and the total
    // matches the asynchronous run.
    std::atomic<int> next{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < depth; ++t) {
      // t is captured by value because the loop changes it while earlier threads may still be
      // starting.
      threads.emplace_back([&, t] {
        std::vector<uint8_t> buffer(size, 0x5a);
        Offsets offsets(size, 11 + t);
        while (next.fetch_add(1) < total) {
          const ssize_t moved = write ? pwrite(descriptor, buffer.data(), size, offsets.Next())
                                      : pread(descriptor, buffer.data(), size, offsets.Next());
          if (moved != size) ++errors;
        }
      });
    }
    for (std::thread& thread : threads) thread.join();
  }
  close(descriptor);
  if (errors != 0) state.SkipWithError("operations failed");
  state.SetBytesProcessed(state.iterations() * int64_t{total} * size);
}

// fio's own figure for the same pattern, as bytes over a manual time. The
// page cache is left as it is, as for the other two.
void BM_Fio(benchmark::State& state) {
  const bool write = state.range(0) != 0;
  const int size = static_cast<int>(state.range(1));
  const int depth = static_cast<int>(state.range(2));
  // The depth becomes the number of fio jobs, each doing one synchronous operation at a time.
  // --minimal gives the semicolon-separated line parsed below.
  const std::string command = "fio --name=aio --filename=" + BigFile() + " --rw=" + (write ? "randwrite" : "randread") +
                              " --bs=" + std::to_string(size) + " --numjobs=" + std::to_string(depth) +
                              " --ioengine=psync --invalidate=0 --size=" + std::to_string(FileBytes()) +
                              " --runtime=3 --time_based --group_reporting --minimal 2>/dev/null";
  for (auto _ : state) {
    // popen starts a shell, so a missing fio doesn't show up here but as a nonzero status from
    // pclose.
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) {
      state.SkipWithError("fio did not start");
      return;
    }
    std::string output;
    char chunk[4096];
    for (size_t n; (n = fread(chunk, 1, sizeof chunk, pipe)) > 0;) output.append(chunk, n);
    if (pclose(pipe) != 0 || output.empty()) {
      state.SkipWithError("fio failed (is it installed?)");
      return;
    }
    // Terse format: field 7 is the read bandwidth in KiB/s, field 48 the write one.
    std::vector<std::string> fields;
    // Splits at semicolons and keeps empty fields, so that positions stay right. For "a;b", start
    // takes 0 and 2, then 4 passes the length 3 and ends the loop.
    for (size_t start = 0, end; start <= output.size(); start = end + 1) {
      end = output.find(';', start);
      if (end == std::string::npos) end = output.size();
      fields.push_back(output.substr(start, end - start));
    }
    // Zero-based, hence one less than the field numbers above.
    const size_t index = write ? 47 : 6;
    const double kib_per_second = fields.size() > index ? atof(fields[index].c_str()) : 0;
    // Must agree with --runtime=3 and the factor 3 below, so that bytes over time gives back fio's
    // own bandwidth: 2048 KiB/s becomes 6291456 bytes over 3 s, or 2 MiB/s.
    state.SetIterationTime(3.0);
    state.counters["MiB/s"] = kib_per_second / 1024;
    state.SetBytesProcessed(static_cast<int64_t>(kib_per_second * 1024 * 3));
  }
}

// The three side by side for each pattern, so that each pattern meets the
// same state of the page cache and of write-back.
int RegisterFileBenchmarks() {
  // Two directions, three sizes and three depths make 18 patterns, with three benchmarks each. The
  // order in Args must match the state.range indexes read in the functions.
  for (int write : {0, 1}) {
    for (int size : {16 << 10, 128 << 10, 1 << 20}) {
      for (int depth : {1, 8, 32}) {
        const std::string suffix = std::string(write ? "/randwrite" : "/randread") + "/size:" +
                                   std::to_string(size) + "/depth:" + std::to_string(depth);
        // Real time is used because the benchmark thread mostly waits, so its own CPU time would
        // say little about the transfer.
        benchmark::RegisterBenchmark(("BM_AsyncFile" + suffix).c_str(), BM_AsyncFile)
            ->Args({write, size, depth})
            ->Setup(CoreUp)
            ->Teardown(CoreDown)
            ->UseRealTime()
            ->MinTime(1);
        benchmark::RegisterBenchmark(("BM_PlainLoop" + suffix).c_str(), BM_PlainLoop)
            ->Args({write, size, depth})
            ->UseRealTime()
            ->MinTime(1);
        // One iteration is enough, as fio itself runs for a fixed time.
        benchmark::RegisterBenchmark(("BM_Fio" + suffix).c_str(), BM_Fio)
            ->Args({write, size, depth})
            ->UseManualTime()
            ->Iterations(1);
      }
    }
  }
  // The value carries nothing; it lets the initializer below make the call.
  return 0;
}
// Runs the registration during static initialization, before main, as the BENCHMARK macro does for
// the others.
const int kFileBenchmarks = RegisterFileBenchmarks();

// Pages of a fresh 64 MiB file resident after writing it through AsyncFile,
// with and without 0x100, as fincore counts them.
void BM_ResidentAfterWrite(benchmark::State& state) {
  const bool uncached = state.range(0) != 0;
  const std::string path = BenchTempBase() + "/tarnex-aio-resident-" + std::to_string(getpid());
  constexpr int kBlock = 1 << 20;
  constexpr int kBlocks = 64;
  std::vector<uint8_t> block(kBlock, 0x33);
  double resident_kib = 0;
  for (auto _ : state) {
    AsyncFile* file = AsyncFile_Create();
    AsyncFile_Open(file, path.c_str(), kFileOpenWrite | (uncached ? kAsyncFileOpenUncached : 0));
    for (int i = 0; i < kBlocks; ++i) AsyncFile_Write(file, int64_t{i} * kBlock, block.data(), kBlock, nullptr, nullptr);
    AsyncFile_Close(file);
    AsyncFile_Release(&file);
    // Counting pages and deleting the file stay outside the measured time.
    state.PauseTiming();
    FILE* pipe = popen(("fincore --bytes --noheadings --output RES " + path).c_str(), "r");
    char line[64] = {};
    // fincore prints bytes, so a fully resident 64 MiB file gives 67108864 / 1024 = 65536. Without
    // output the earlier value stays, and the counter shows the last iteration's figure.
    if (pipe != nullptr && fgets(line, sizeof line, pipe) != nullptr) resident_kib = atof(line) / 1024;
    if (pipe != nullptr) pclose(pipe);
    // Removing the file makes the next iteration start on a new one with no pages cached from this
    // one.
    unlink(path.c_str());
    state.ResumeTiming();
  }
  state.counters["resident_KiB"] = resident_kib;
  state.SetBytesProcessed(state.iterations() * int64_t{kBlock} * kBlocks);
}
BENCHMARK(BM_ResidentAfterWrite)->ArgName("uncached")->Arg(0)->Arg(1)->Setup(CoreUp)->Teardown(CoreDown)->Iterations(3);

// ------------------------------------------------------- socket echo

constexpr int kStreamBytes = 64 << 10;

// The AsyncSocket echo server: what a connection reads it queues for sending.
struct EchoConnection {
  AsyncSocket* socket;
  // Guards pending and handed, which the socket callbacks and the server's pump thread both use.
  std::mutex mutex;
  std::vector<uint8_t> pending;
  // Start of the unsent bytes in pending, never beyond its size. Advancing it avoids moving the
  // remaining bytes after each partial send.
  size_t handed = 0;

  static int ReadSize(AsyncSocket*, void*) { return kAsyncSocketBufferSize; }
  static bool Read(AsyncSocket* socket, void* user, const uint8_t* bytes, int count) {
    auto* self = static_cast<EchoConnection*>(user);
    {
      std::lock_guard guard(self->mutex);
      self->pending.insert(self->pending.end(), bytes, bytes + count);
    }
    AsyncSocket_StartWriting(socket);
    return true;
  }
  static int WriteSize(AsyncSocket*, void* user) {
    auto* self = static_cast<EchoConnection*>(user);
    std::lock_guard guard(self->mutex);
    return static_cast<int>(self->pending.size() - self->handed);
  }
  static int Write(AsyncSocket* socket, void* user, uint8_t* buffer, int capacity) {
    auto* self = static_cast<EchoConnection*>(user);
    std::lock_guard guard(self->mutex);
    // With 65536 bytes unsent and room for 16384, this copies 16384 and leaves 49152 for later
    // passes.
    const size_t count = std::min(static_cast<size_t>(capacity), self->pending.size() - self->handed);
    std::memcpy(buffer, self->pending.data() + self->handed, count);
    self->handed += count;
    // The storage is reclaimed only when everything has been handed over; until then new input is
    // appended behind the sent bytes.
    if (self->handed == self->pending.size()) {
      self->pending.clear();
      self->handed = 0;
    } else {
      AsyncSocket_StartWriting(socket);  // the rest goes in the next pass
    }
    return static_cast<int>(count);
  }
  bool HasPending() {
    std::lock_guard guard(mutex);
    return handed < pending.size();
  }
};

class AsyncEchoServer {
 public:
  AsyncEchoServer() {
    // Binding to port 0 lets the system choose a free port, which is read back for the clients.
    // The accept callback is set before accepting starts, so no connection arrives without a
    // handler.
    listener_ = AsyncSocket_Create();
    const uint8_t loopback[4] = {127, 0, 0, 1};
    AsyncSocket_Open(listener_, kAsyncSocketTcp);
    AsyncSocket_Bind(listener_, loopback, 0);
    AsyncSocket_Listen(listener_, 64);
    uint8_t address[4];
    AsyncSocket_GetLocalIP(listener_, address, &port_);
    AsyncSocket_SetAcceptCallback(listener_, this, Accept);
    AsyncSocket_StartAccepting(listener_);
    // The owner's loop: partial sends wait for the owner to ask again.
    pump_ = std::thread([this] {
      // Every 200 microseconds, restarts writing on connections that have unsent bytes but no
      // write under way.
      while (!stop_.load()) {
        {
          std::lock_guard guard(mutex_);
          for (EchoConnection* connection : connections_)
            if (connection->HasPending() && !AsyncSocket_IsWriting(connection->socket))
              AsyncSocket_StartWriting(connection->socket);
        }
        std::this_thread::sleep_for(std::chrono::microseconds(200));
      }
    });
  }
  ~AsyncEchoServer() {
    // The pump is joined first because it walks connections_ and uses their sockets. The listener
    // is closed before the connections are taken apart.
    stop_ = true;
    pump_.join();
    AsyncSocket_Close(listener_);
    AsyncSocket_Release(&listener_);
    for (EchoConnection* connection : connections_) {
      AsyncSocket_Close(connection->socket);
      AsyncSocket_SetReadCallback(connection->socket, nullptr, nullptr);
      AsyncSocket_SetWriteCallback(connection->socket, nullptr, nullptr);
      AsyncSocket_Release(&connection->socket);
      delete connection;
    }
  }
  int port() const { return port_; }

 private:
  static bool Accept(AsyncSocket*, void* user, AsyncSocket* accepted) {
    auto* self = static_cast<AsyncEchoServer*>(user);
    // The added reference is the server's own, given back in the destructor.
    auto* connection = new EchoConnection{AsyncSocket_AddRef(accepted)};
    // Matches TCP_NODELAY in the epoll server, so that small echoes are sent at once on both
    // sides.
    AsyncSocket_SetNagel(accepted, false);
    AsyncSocket_SetReadSizeCallback(accepted, connection, EchoConnection::ReadSize);
    AsyncSocket_SetReadCallback(accepted, connection, EchoConnection::Read);
    AsyncSocket_SetWriteSizeCallback(accepted, connection, EchoConnection::WriteSize);
    AsyncSocket_SetWriteCallback(accepted, connection, EchoConnection::Write);
    {
      // The pump thread may be walking the list at this moment.
      std::lock_guard guard(self->mutex_);
      self->connections_.push_back(connection);
    }
    // Reading starts last, when the callbacks are set and the pump can see the connection.
    AsyncSocket_StartReading(accepted);
    return true;
  }

  AsyncSocket* listener_ = nullptr;
  int port_ = 0;
  std::mutex mutex_;
  std::vector<EchoConnection*> connections_;
  std::atomic<bool> stop_{false};
  std::thread pump_;
};

// The plain peer: one thread, epoll, non-blocking echo with per-connection
// backlog and write interest while a backlog remains.
class EpollEchoServer {
 public:
  EpollEchoServer() {
    listener_ = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // sin_port is still zero, so the system picks the port and getsockname reads it back.
    bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    listen(listener_, 64);
    socklen_t length = sizeof address;
    getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    epoll_ = epoll_create1(EPOLL_CLOEXEC);
    epoll_event event{EPOLLIN, {.fd = listener_}};
    epoll_ctl(epoll_, EPOLL_CTL_ADD, listener_, &event);
    // Started last, since Loop uses the listener and the epoll descriptor from its first pass.
    thread_ = std::thread([this] { Loop(); });
  }
  ~EpollEchoServer() {
    stop_ = true;
    // Loop uses the descriptors and backlogs_ without a lock, so it must have ended before they
    // are touched here.
    thread_.join();
    for (auto& [fd, backlog] : backlogs_) close(fd);
    close(epoll_);
    close(listener_);
  }
  int port() const { return port_; }

 private:
  void Loop() {
    epoll_event events[64];
    std::vector<uint8_t> buffer(1 << 16);
    while (!stop_.load()) {
      // The 10 ms timeout bounds how long the destructor waits for stop_ to be noticed when no
      // socket is active.
      const int ready = epoll_wait(epoll_, events, 64, 10);
      for (int i = 0; i < ready; ++i) {
        const int fd = events[i].data.fd;
        if (fd == listener_) {
          // One accept per event is enough: epoll is level-triggered here and reports the listener
          // again while connections are waiting.
          const int accepted = accept4(listener_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
          if (accepted < 0) continue;
          const int one = 1;
          setsockopt(accepted, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
          epoll_event event{EPOLLIN, {.fd = accepted}};
          epoll_ctl(epoll_, EPOLL_CTL_ADD, accepted, &event);
          // Creates an empty backlog, which also records the descriptor for closing in the
          // destructor.
          backlogs_[accepted];
          continue;
        }
        std::vector<uint8_t>& backlog = backlogs_[fd];
        if (events[i].events & EPOLLIN) {
          const ssize_t got = recv(fd, buffer.data(), buffer.size(), 0);
          if (got > 0) backlog.insert(backlog.end(), buffer.data(), buffer.data() + got);
        }
        if (!backlog.empty()) {
          // The socket is non-blocking, so only part may go out and the rest stays in the backlog.
          // MSG_NOSIGNAL turns a closed peer into an error return instead of SIGPIPE.
          const ssize_t sent = send(fd, backlog.data(), backlog.size(), MSG_NOSIGNAL);
          if (sent > 0) backlog.erase(backlog.begin(), backlog.begin() + sent);
        }
        // EPOLLOUT is asked for only while bytes remain. An idle socket is nearly always writable
        // and would otherwise wake the loop without end.
        epoll_event event{static_cast<uint32_t>(EPOLLIN) | (backlog.empty() ? 0u : static_cast<uint32_t>(EPOLLOUT)), {.fd = fd}};
        epoll_ctl(epoll_, EPOLL_CTL_MOD, fd, &event);
      }
    }
  }

  int listener_ = -1;
  int epoll_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::unordered_map<int, std::vector<uint8_t>> backlogs_;
};

int Connect(int port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) abort();
  const int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return fd;
}

// One exchange: `size` bytes out (from a second thread for large sizes, so
// neither side's buffers can deadlock) and the same bytes back.
bool Exchange(int fd, const std::vector<uint8_t>& out, std::vector<uint8_t>& in) {
  size_t sent = 0, got = 0;
  // One thread does both directions by turns, with `in` as large as `out`. While output remains
  // neither call blocks, so full buffers on one side can't stop the other from draining; once all
  // is sent, recv blocks rather than spins.
  while (got < out.size()) {
    if (sent < out.size()) {
      const ssize_t n = send(fd, out.data() + sent, std::min<size_t>(out.size() - sent, 16384), MSG_DONTWAIT);
      // A full send buffer gives -1 and leaves sent as it was, so the same bytes are tried again
      // next time round.
      if (n > 0) sent += n;
    }
    const ssize_t n = recv(fd, in.data() + got, in.size() - got, sent < out.size() ? MSG_DONTWAIT : 0);
    if (n > 0) got += n;
    // Zero means that the peer closed the connection before the whole echo came back.
    if (n == 0) return false;
  }
  return in == out;
}

template <typename Server>
void BM_EchoStream(benchmark::State& state) {
  // Lives inside the benchmark function, so it is built after Setup and destroyed before Teardown,
  // while the core library is still up.
  Server server;
  const int connections = static_cast<int>(state.range(0));
  std::vector<int> fds;
  for (int i = 0; i < connections; ++i) fds.push_back(Connect(server.port()));
  std::atomic<int> failures{0};
  for (auto _ : state) {
    std::vector<std::thread> clients;
    for (int fd : fds) {
      clients.emplace_back([fd, &failures] {
        std::vector<uint8_t> out(kStreamBytes, 0x42), in(kStreamBytes);
        // Eight exchanges of 64 KiB make 512 KiB per connection and iteration, or 8 MiB with 16
        // connections. Thread start is part of the time for both servers.
        for (int round = 0; round < 8; ++round)
          if (!Exchange(fd, out, in)) ++failures;
      });
    }
    for (std::thread& client : clients) client.join();
  }
  for (int fd : fds) close(fd);
  if (failures != 0) state.SkipWithError("echo mismatch");
  state.SetBytesProcessed(state.iterations() * connections * 8 * int64_t{kStreamBytes});
}

template <typename Server>
void BM_EchoPingPong(benchmark::State& state) {
  Server server;
  const int fd = Connect(server.port());
  char byte = 'p';
  for (auto _ : state) {
    if (send(fd, &byte, 1, 0) != 1 || recv(fd, &byte, 1, MSG_WAITALL) != 1) {
      state.SkipWithError("ping-pong failed");
      break;
    }
  }
  close(fd);
  state.SetItemsProcessed(state.iterations());
}

// Only the AsyncSocket variants need CoreUp and CoreDown; the epoll ones use plain system calls.
BENCHMARK(BM_EchoStream<AsyncEchoServer>)->Arg(1)->Arg(16)->Setup(CoreUp)->Teardown(CoreDown)->UseRealTime();
BENCHMARK(BM_EchoStream<EpollEchoServer>)->Arg(1)->Arg(16)->UseRealTime();
BENCHMARK(BM_EchoPingPong<AsyncEchoServer>)->Setup(CoreUp)->Teardown(CoreDown)->UseRealTime();
BENCHMARK(BM_EchoPingPong<EpollEchoServer>)->UseRealTime();

// ------------------------------------------------------------ meters

struct MeterTree {
  core::Meter top, middle, leaf;
  MeterTree() {
    middle.SetParent(&top);
    leaf.SetParent(&middle);
  }
  ~MeterTree() {
    // Detaches from the leaf upwards, so no meter still points to a parent when the members are
    // destroyed.
    leaf.SetParent(nullptr);
    middle.SetParent(nullptr);
  }
};
MeterTree* g_tree = nullptr;
std::atomic<int64_t> g_atomics[3];

void BM_MeterReport(benchmark::State& state) {
  // Thread 0 alone builds the shared tree. The others don't read the pointer before the loop,
  // whose start waits for all threads; its end does too, so the delete below comes after the last
  // Report.
  if (state.thread_index() == 0) g_tree = new MeterTree;
  for (auto _ : state) g_tree->leaf.Report(100);
  if (state.thread_index() == 0) {
    delete g_tree;
    g_tree = nullptr;
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_ThreeAtomicAdds(benchmark::State& state) {
  // Relaxed order keeps the additions atomic but orders nothing else, which makes this a low
  // baseline.
  for (auto _ : state)
    for (std::atomic<int64_t>& counter : g_atomics) counter.fetch_add(100, std::memory_order_relaxed);
  state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BM_MeterReport)->Threads(1)->Threads(8)->UseRealTime();
BENCHMARK(BM_ThreeAtomicAdds)->Threads(1)->Threads(8)->UseRealTime();

}  // namespace
