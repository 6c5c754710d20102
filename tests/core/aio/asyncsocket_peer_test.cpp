// Asynchronous sockets against python3 clients on 127.0.0.1.
#include "core/aio/asyncsocket.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <barrier>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <cstring>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/core/aio/descriptors.h"
#include "core/threads/signal.h"
#include "core/threads/thread.h"
#include "tests/support/main_thread.h"
#include "tests/support/peer_command.h"
#include "tests/support/temp_dir.h"

namespace {

constexpr int kWaitMs = 20000;
const uint8_t kLoopback[4] = {127, 0, 0, 1};

bool WaitUntil(const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::yield();
  }
  return true;
}

// One accepted connection and what the test asks of it.
struct Connection {
  AsyncSocket* socket = nullptr;
  std::mutex mutex;
  std::string received;
  std::string outgoing;  // bytes the write callbacks hand out, from `sent` on
  size_t handed = 0;
  std::vector<int> read_counts;
  std::vector<int> capacities;
  std::atomic<int> read_limit{kAsyncSocketBufferSize};
  std::atomic<int> size_asks{0};
  std::atomic<int> write_asks{0};
  std::atomic<int> closes{0};
  // The last error as the close callback saw it.
  std::atomic<int> close_error{-1};
  std::atomic<int> write_size_asks{0};
  bool echo = false;
  // The write callback asks for another pass while bytes remain, as an
  // owner streaming a body does.
  bool chain = false;
  // The threads the read and write callbacks ran on, and the write passes
  // that had run before the echo's StartWriting returned.
  std::vector<int> read_threads;
  std::vector<int> write_threads;
  int sends_before_return = 0;
  // When set, the write-size callback waits on it (and announces that in `asked`).
  std::atomic<core::Signal*> hold_write_size{nullptr};
  core::Signal asked{false};

  static int ReadSize(AsyncSocket*, void* user) {
    auto* self = static_cast<Connection*>(user);
    self->size_asks++;
    return self->read_limit.load();
  }
  static bool Read(AsyncSocket* socket, void* user, const uint8_t* bytes, int count) {
    auto* self = static_cast<Connection*>(user);
    {
      std::lock_guard guard(self->mutex);
      self->received.append(reinterpret_cast<const char*>(bytes), static_cast<size_t>(count));
      self->read_counts.push_back(count);
      self->read_threads.push_back(Thread_GetCurrentId());
      if (!self->echo) return true;
      self->outgoing.append(reinterpret_cast<const char*>(bytes), static_cast<size_t>(count));
    }
    // Unlocked: on an event thread the pass runs inside this call.
    const int before = self->write_asks.load();
    AsyncSocket_StartWriting(socket);
    if (self->write_asks.load() > before) {
      std::lock_guard guard(self->mutex);
      ++self->sends_before_return;
    }
    return true;
  }
  static int WriteSize(AsyncSocket*, void* user) {
    auto* self = static_cast<Connection*>(user);
    self->write_size_asks++;
    if (core::Signal* hold = self->hold_write_size.load()) {
      self->asked.Set(true);
      hold->Wait(-1);
    }
    std::lock_guard guard(self->mutex);
    return static_cast<int>(self->outgoing.size() - self->handed);
  }
  static int Write(AsyncSocket* socket, void* user, uint8_t* buffer, int capacity) {
    auto* self = static_cast<Connection*>(user);
    std::lock_guard guard(self->mutex);
    self->write_asks++;
    self->capacities.push_back(capacity);
    self->write_threads.push_back(Thread_GetCurrentId());
    const size_t count = std::min(static_cast<size_t>(capacity), self->outgoing.size() - self->handed);
    std::memcpy(buffer, self->outgoing.data() + self->handed, count);
    self->handed += count;
    if (self->chain && self->handed < self->outgoing.size()) AsyncSocket_StartWriting(socket);
    return static_cast<int>(count);
  }
  static bool Close(AsyncSocket* socket, void* user) {
    static_cast<Connection*>(user)->close_error = AsyncSocket_GetLastError(socket);
    static_cast<Connection*>(user)->closes++;
    return true;
  }
  // Whether `count` bytes came in and all of them went back out.
  bool Echoed(size_t count) {
    std::lock_guard guard(mutex);
    return received.size() == count && handed == count;
  }
  // Whether every read and write callback ran on `thread`.
  bool CallbacksRanOn(int thread) {
    std::lock_guard guard(mutex);
    return read_threads == std::vector<int>(read_threads.size(), thread) &&
           write_threads == std::vector<int>(write_threads.size(), thread);
  }
  size_t Unhanded() {
    std::lock_guard guard(mutex);
    return outgoing.size() - handed;
  }
};

// A listening socket on 127.0.0.1 with an ephemeral port.
class Server {
 public:
  // `event_thread`: given to every accepted socket (0: none).
  explicit Server(bool echo = false, int read_limit = kAsyncSocketBufferSize, int event_thread = 0)
      : echo_(echo), read_limit_(read_limit), event_thread_(event_thread) {
    listener_ = AsyncSocket_Create();
    EXPECT_TRUE(AsyncSocket_Open(listener_, kAsyncSocketTcp));
    EXPECT_TRUE(AsyncSocket_Bind(listener_, kLoopback, 0));
    EXPECT_TRUE(AsyncSocket_Listen(listener_, 64));
    uint8_t address[4];
    EXPECT_TRUE(AsyncSocket_GetLocalIP(listener_, address, &port_));
    AsyncSocket_SetAcceptCallback(listener_, this, Accept);
    AsyncSocket_StartAccepting(listener_);
  }
  ~Server() {
    AsyncSocket_Close(listener_);
    AsyncSocket_Release(&listener_);
    // Taken out under the lock and closed outside it: a socket's accept
    // handler takes this lock under the socket's own.
    std::vector<Connection*> connections;
    {
      std::lock_guard guard(mutex_);
      connections.swap(connections_);
    }
    for (Connection* connection : connections) {
      AsyncSocket_Close(connection->socket);
      AsyncSocket_SetReadSizeCallback(connection->socket, nullptr, nullptr);
      AsyncSocket_SetReadCallback(connection->socket, nullptr, nullptr);
      AsyncSocket_SetWriteSizeCallback(connection->socket, nullptr, nullptr);
      AsyncSocket_SetWriteCallback(connection->socket, nullptr, nullptr);
      AsyncSocket_SetCloseCallback(connection->socket, nullptr, nullptr);
      AsyncSocket_Release(&connection->socket);
      delete connection;
    }
  }

  int port() const { return port_; }
  AsyncSocket* listener() { return listener_; }
  // The n-th accepted connection, waiting for it.
  Connection* WaitConnection(size_t index) {
    std::unique_lock guard(mutex_);
    if (!accepted_.wait_for(guard, std::chrono::milliseconds(kWaitMs), [&] { return connections_.size() > index; }))
      return nullptr;
    return connections_[index];
  }
  std::vector<Connection*> Connections() {
    std::lock_guard guard(mutex_);
    return connections_;
  }

 private:
  static bool Accept(AsyncSocket*, void* user, AsyncSocket* accepted) {
    auto* self = static_cast<Server*>(user);
    auto* connection = new Connection;
    connection->socket = AsyncSocket_AddRef(accepted);
    connection->echo = self->echo_;
    connection->read_limit = self->read_limit_;
    AsyncSocket_SetReadSizeCallback(accepted, connection, Connection::ReadSize);
    AsyncSocket_SetReadCallback(accepted, connection, Connection::Read);
    AsyncSocket_SetWriteSizeCallback(accepted, connection, Connection::WriteSize);
    AsyncSocket_SetWriteCallback(accepted, connection, Connection::Write);
    AsyncSocket_SetCloseCallback(accepted, connection, Connection::Close);
    {
      std::lock_guard guard(self->mutex_);
      self->connections_.push_back(connection);
    }
    self->accepted_.notify_all();
    if (self->event_thread_ != 0) AsyncSocket_SetEventThread(accepted, self->event_thread_);
    AsyncSocket_StartReading(accepted);
    return true;
  }

  bool echo_;
  int read_limit_;
  int event_thread_;
  AsyncSocket* listener_ = nullptr;
  int port_ = 0;
  std::mutex mutex_;
  std::condition_variable accepted_;
  std::vector<Connection*> connections_;
};

// A python3 client running beside the test; its standard output is the result.
class Client {
 public:
  Client(const test::TempDir& dir, const std::string& name, const std::string& script, const std::string& args) {
    const std::string path = dir / (name + ".py");
    test::WriteFile(path, script);
    thread_ = std::thread([this, path, args] { output_ = test::RunCommand("python3 " + path + " " + args); });
  }
  ~Client() { Join(); }
  std::optional<std::string> Join() {
    if (thread_.joinable()) thread_.join();
    return output_;
  }

 private:
  std::thread thread_;
  std::optional<std::string> output_;
};

class AsyncSocketTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!test::HaveProgram("python3")) GTEST_SKIP() << "python3 is not installed";
    AsyncSocket_Init();
  }
  void TearDown() override {
    if (!IsSkipped()) AsyncSocket_Remove();
  }

  // Runs send passes until the connection has handed out everything and the
  // last pass is over (the owner's part: it asks again for the rest).
  static bool PumpWrites(Connection* connection, const std::function<bool()>& done) {
    return WaitUntil([&] {
      if (done()) return true;
      if (!AsyncSocket_IsWriting(connection->socket)) AsyncSocket_StartWriting(connection->socket);
      return false;
    });
  }

  // Keeps asking for passes until one stays blocked: the socket goes on
  // writing while the write callback is no longer asked.
  static bool WaitForBlockedSend(Connection* connection) {
    int quiet_polls = 0, last_asks = -1;
    return WaitUntil([&] {
      const int asks = connection->write_asks.load();
      quiet_polls = asks > 0 && asks == last_asks && AsyncSocket_IsWriting(connection->socket) ? quiet_polls + 1 : 0;
      last_asks = asks;
      if (quiet_polls >= 1000) return true;
      if (!AsyncSocket_IsWriting(connection->socket)) AsyncSocket_StartWriting(connection->socket);
      return false;
    });
  }

  // Sha-256 of `data` as python prints it.
  std::optional<std::string> Digest(const std::string& data) {
    const std::string copy = dir_ / "sent";
    if (!test::WriteFile(copy, data)) return std::nullopt;
    return test::RunCommand(
        "python3 -c 'import hashlib,sys; print(hashlib.sha256(open(sys.argv[1], \"rb\").read()).hexdigest())' " +
        copy);
  }

  test::TempDir dir_;
};

// A body much larger than the socket buffers on both ends.
std::string LargeBody() {
  constexpr size_t kTotal = 4 * 1024 * 1024;
  std::string data(kTotal, '\0');
  for (size_t i = 0; i < kTotal; ++i) data[i] = static_cast<char>((i * 2654435761u) >> 13);
  return data;
}

const char kSendThenDrain[] = R"(import socket, sys
s = socket.create_connection(("127.0.0.1", int(sys.argv[1])))
s.sendall(b"a" * int(sys.argv[2]))
s.shutdown(socket.SHUT_WR)
while s.recv(65536): pass
print("done")
)";

TEST_F(AsyncSocketTest, AReadSizeOfZeroSuspendsAndALimitCapsEachEvent) {
  Server server(false, 0);
  Client client(dir_, "send", kSendThenDrain, std::to_string(server.port()) + " 1000");
  Connection* connection = server.WaitConnection(0);
  ASSERT_NE(connection, nullptr);
  // The bytes arrive, the handler asks, gets 0 and suspends the watch.
  ASSERT_TRUE(WaitUntil([&] { return connection->size_asks.load() >= 1; }));
  const int asks = connection->size_asks.load();
  {
    std::lock_guard guard(connection->mutex);
    EXPECT_TRUE(connection->received.empty());
  }
  EXPECT_EQ(connection->size_asks.load(), asks);  // no event while suspended

  connection->read_limit = 100;
  AsyncSocket_StartReading(connection->socket);
  ASSERT_TRUE(WaitUntil([&] { return connection->closes.load() == 1; }));
  EXPECT_EQ(client.Join(), "done\n");
  std::lock_guard guard(connection->mutex);
  EXPECT_EQ(connection->received, std::string(1000, 'a'));
  for (int count : connection->read_counts) EXPECT_LE(count, 100);
  EXPECT_GE(connection->read_counts.size(), 10u);
  EXPECT_FALSE(AsyncSocket_IsOpen(connection->socket));
  EXPECT_EQ(connection->closes.load(), 1);  // the peer's close is reported once
  EXPECT_EQ(AsyncSocket_GetLastError(connection->socket), 0);
}

const char kHold[] = R"(import socket, sys
s = socket.create_connection(("127.0.0.1", int(sys.argv[1])))
while s.recv(65536): pass
print("done")
)";

TEST_F(AsyncSocketTest, PeerAddressesAreThoseOfTheClient) {
  Server server;
  Client client(dir_, "hold", kHold, std::to_string(server.port()));
  Connection* connection = server.WaitConnection(0);
  ASSERT_NE(connection, nullptr);
  uint8_t address[4];
  int port = 0, remote_port = 0;
  ASSERT_TRUE(AsyncSocket_GetIP(connection->socket, address, &port));
  EXPECT_EQ(std::vector<uint8_t>(address, address + 4), std::vector<uint8_t>(kLoopback, kLoopback + 4));
  ASSERT_TRUE(AsyncSocket_GetRemoteIP(connection->socket, address, &remote_port));
  EXPECT_EQ(remote_port, port);
  int local_port = 0;
  ASSERT_TRUE(AsyncSocket_GetLocalIP(connection->socket, address, &local_port));
  EXPECT_EQ(local_port, server.port());
  EXPECT_TRUE(AsyncSocket_SetNagel(connection->socket, false));
  EXPECT_TRUE(AsyncSocket_SetLinger(connection->socket, true, 0x10005));
  // A listening socket has no peer: the query fails and the socket stays.
  EXPECT_FALSE(AsyncSocket_GetRemoteIP(server.listener(), address, &port));
  EXPECT_EQ(port, 0);
  EXPECT_EQ(AsyncSocket_GetLastError(server.listener()), ENOTCONN);
  EXPECT_TRUE(AsyncSocket_IsOpen(server.listener()));
  AsyncSocket_Close(connection->socket);
  EXPECT_EQ(connection->closes.load(), 1);
  EXPECT_EQ(client.Join(), "done\n");
}

TEST_F(AsyncSocketTest, RequestsDuringAPassMakeOneFollowingPass) {
  Server server;
  Client client(dir_, "hold", kHold, std::to_string(server.port()));
  Connection* connection = server.WaitConnection(0);
  ASSERT_NE(connection, nullptr);
  core::Signal gate(false);
  connection->hold_write_size = &gate;
  AsyncSocket_StartWriting(connection->socket);
  ASSERT_TRUE(connection->asked.Wait(kWaitMs));
  // The running pass has asked already: both requests together make one more pass.
  AsyncSocket_StartWriting(connection->socket);
  AsyncSocket_StartWriting(connection->socket);
  EXPECT_TRUE(AsyncSocket_IsWriting(connection->socket));
  connection->hold_write_size = nullptr;
  gate.Set(true);
  ASSERT_TRUE(WaitUntil([&] { return !AsyncSocket_IsWriting(connection->socket); }));
  EXPECT_EQ(connection->write_size_asks.load(), 2);
  AsyncSocket_Close(connection->socket);
  EXPECT_EQ(client.Join(), "done\n");
}

// Connects with a receive buffer of argv[4] bytes (0: the system's; 4096
// when not given), waits for the file argv[3], then reads argv[2] bytes and
// prints their digest.
const char kSlowReader[] = R"(import hashlib, os, socket, sys, time
s = socket.socket()
size = int(sys.argv[4]) if len(sys.argv) > 4 else 4096
if size: s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, size)
s.connect(("127.0.0.1", int(sys.argv[1])))
while not os.path.exists(sys.argv[3]): time.sleep(0.01)
total, digest = int(sys.argv[2]), hashlib.sha256()
while total > 0:
    chunk = s.recv(65536)
    if not chunk: break
    digest.update(chunk)
    total -= len(chunk)
print(digest.hexdigest())
)";

TEST_F(AsyncSocketTest, ABlockedReaderStallsSendsWithoutClosingOrRecording) {
  Server server;
  const std::string data = LargeBody();
  const size_t kTotal = data.size();
  const std::string go = dir_ / "go";
  Client client(dir_, "slow", kSlowReader, std::to_string(server.port()) + " " + std::to_string(kTotal) + " " + go);
  Connection* connection = server.WaitConnection(0);
  ASSERT_NE(connection, nullptr);
  {
    std::lock_guard guard(connection->mutex);
    connection->outgoing = data;
  }
  // The reader takes nothing yet: passes run into EAGAIN, the socket waits
  // to take bytes again (still writing) and the write callback stops being
  // asked while a load is still unsent.
  ASSERT_TRUE(WaitForBlockedSend(connection));
  EXPECT_LT(connection->Unhanded(), kTotal);
  EXPECT_GT(connection->Unhanded(), 0u);
  EXPECT_TRUE(AsyncSocket_IsConnected(connection->socket));
  EXPECT_EQ(AsyncSocket_GetLastError(connection->socket), 0);
  EXPECT_EQ(connection->closes.load(), 0);

  ASSERT_TRUE(test::WriteFile(go, ""));
  ASSERT_TRUE(PumpWrites(connection, [&] { return connection->Unhanded() == 0; }));
  // The last load may still be in flight: keep passes going until the peer is done.
  std::atomic<bool> finished{false};
  std::optional<std::string> digest;
  std::thread joiner([&] {
    digest = client.Join();
    finished = true;
  });
  ASSERT_TRUE(PumpWrites(connection, [&] { return finished.load(); }));
  joiner.join();
  const auto expected = Digest(data);
  ASSERT_TRUE(expected.has_value());
  EXPECT_EQ(digest, expected);
  std::lock_guard guard(connection->mutex);
  for (int capacity : connection->capacities) {
    EXPECT_LE(capacity, kAsyncSocketBufferSize);
    EXPECT_GT(capacity, 0);
  }
  EXPECT_GE(connection->capacities.size(), kTotal / kAsyncSocketBufferSize);
}

// A reader of a large body that takes nothing before its "go" file exists,
// and the connection serving it, whose write callback chains the passes.
struct ChainedSlowSend {
  explicit ChainedSlowSend(const test::TempDir& dir)
      : go(dir / "go"),
        client(dir, "slow", kSlowReader,
               std::to_string(server.port()) + " " + std::to_string(data.size()) + " " + go),
        connection(server.WaitConnection(0)) {
    if (connection == nullptr) return;
    std::lock_guard guard(connection->mutex);
    connection->outgoing = data;
    connection->chain = true;
  }
  Server server;
  const std::string data = LargeBody();
  const std::string go;
  Client client;
  Connection* connection;
};

TEST_F(AsyncSocketTest, ASendThatWouldBlockResumesWhenTheReaderDrains) {
  ChainedSlowSend send(dir_);
  Connection* connection = send.connection;
  ASSERT_NE(connection, nullptr);
  // One request; from here on only the reader drives the sending.
  AsyncSocket_StartWriting(connection->socket);
  ASSERT_TRUE(WaitUntil([&] {
    return AsyncSocket_IsWriting(connection->socket) && connection->write_asks.load() > 0;
  }));
  ASSERT_TRUE(test::WriteFile(send.go, ""));
  ASSERT_TRUE(WaitUntil([&] { return connection->Unhanded() == 0 && !AsyncSocket_IsWriting(connection->socket); }));
  EXPECT_EQ(send.client.Join(), Digest(send.data));
  EXPECT_EQ(AsyncSocket_GetLastError(connection->socket), 0);
}

TEST_F(AsyncSocketTest, ClosingWhileASendWaitsForRoomRetiresTheSocket) {
  ChainedSlowSend send(dir_);
  Connection* connection = send.connection;
  ASSERT_NE(connection, nullptr);
  const int before = test::OpenDescriptors();
  ASSERT_TRUE(WaitForBlockedSend(connection));
  const int asks = connection->write_asks.load();
  AsyncSocket_Close(connection->socket);
  EXPECT_FALSE(AsyncSocket_IsWriting(connection->socket));
  EXPECT_EQ(connection->closes.load(), 1);
  // The watch ends and takes the descriptor with it; no pass runs after the close.
  ASSERT_TRUE(WaitUntil([&] { return test::OpenDescriptors() == before - 1; }));
  ASSERT_TRUE(test::WriteFile(send.go, ""));
  const auto digest = send.client.Join();
  ASSERT_TRUE(digest.has_value());
  EXPECT_NE(digest, Digest(send.data));
  EXPECT_EQ(connection->write_asks.load(), asks);
  EXPECT_EQ(connection->closes.load(), 1);
}

const char kReset[] = R"(import socket, struct, sys
s = socket.create_connection(("127.0.0.1", int(sys.argv[1])))
s.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
s.recv(1)
s.close()
print("reset")
)";

TEST_F(AsyncSocketTest, SendingAfterAPeerResetClosesTheSocketAndTheProcessLivesOn) {
  signal(SIGPIPE, SIG_DFL);
  Server server;
  Client client(dir_, "reset", kReset, std::to_string(server.port()));
  Connection* connection = server.WaitConnection(0);
  ASSERT_NE(connection, nullptr);
  {
    std::lock_guard guard(connection->mutex);
    connection->outgoing = "x";
  }
  AsyncSocket_StartWriting(connection->socket);
  ASSERT_EQ(client.Join(), "reset\n");
  {
    std::lock_guard guard(connection->mutex);
    connection->outgoing.append(std::string(1 << 20, 'y'));
  }
  ASSERT_TRUE(PumpWrites(connection, [&] { return !AsyncSocket_IsOpen(connection->socket); }));
  const int error = AsyncSocket_GetLastError(connection->socket);
  EXPECT_TRUE(error == EPIPE || error == ECONNRESET) << error;
  EXPECT_EQ(connection->closes.load(), 1);
  // The cause is recorded before the close is reported.
  EXPECT_EQ(connection->close_error.load(), error);
}

// An owner that sends a run of items in order: bytes through the write
// callbacks, or ranges of one file through the write-file callback, as a
// server sends a head, a file body and then the next head. It takes over
// the socket's write and close slots.
class Sequence {
 public:
  Sequence(AsyncSocket* socket, int file) : socket_(socket), file_(file) {
    AsyncSocket_SetWriteSizeCallback(socket_, this, WriteSize);
    AsyncSocket_SetWriteCallback(socket_, this, Write);
    AsyncSocket_SetWriteFileCallback(socket_, this, WriteFile);
  }
  ~Sequence() {
    AsyncSocket_Close(socket_);
    AsyncSocket_SetWriteSizeCallback(socket_, nullptr, nullptr);
    AsyncSocket_SetWriteCallback(socket_, nullptr, nullptr);
    AsyncSocket_SetWriteFileCallback(socket_, nullptr, nullptr);
  }
  Sequence(const Sequence&) = delete;
  Sequence& operator=(const Sequence&) = delete;

  // Queues an item and asks for a pass, as an owner does.
  void AddBytes(const std::string& bytes) { Add(Item{bytes, 0, 0}, bytes); }
  void AddFile(int64_t offset, int64_t length, const std::string& content) {
    Add(Item{"", offset, length}, content.substr(size_t(offset), size_t(length)));
  }
  bool Done() {
    std::lock_guard guard(mutex_);
    return items_.empty();
  }
  std::string Expected() {
    std::lock_guard guard(mutex_);
    return expected_;
  }
  // The file bytes each pass reported sent.
  std::vector<int64_t> Turns() {
    std::lock_guard guard(mutex_);
    return turns_;
  }

 private:
  struct Item {
    std::string bytes;
    int64_t offset;
    int64_t length;  // a file range when positive
  };

  void Add(Item item, const std::string& content) {
    {
      std::lock_guard guard(mutex_);
      items_.push_back(std::move(item));
      expected_ += content;
    }
    AsyncSocket_StartWriting(socket_);
  }
  // After the front item is done: the next one needs a pass of its own.
  void Next() {
    items_.pop_front();
    position_ = 0;
  }
  static int WriteSize(AsyncSocket*, void* user) {
    auto* self = static_cast<Sequence*>(user);
    std::lock_guard guard(self->mutex_);
    if (self->items_.empty() || self->items_.front().length > 0) return 0;
    return int(self->items_.front().bytes.size() - self->position_);
  }
  static int Write(AsyncSocket* socket, void* user, uint8_t* buffer, int capacity) {
    auto* self = static_cast<Sequence*>(user);
    bool more = false;
    size_t count = 0;
    {
      std::lock_guard guard(self->mutex_);
      if (self->items_.empty() || self->items_.front().length > 0) return 0;
      const std::string& bytes = self->items_.front().bytes;
      count = std::min(size_t(capacity), bytes.size() - self->position_);
      std::memcpy(buffer, bytes.data() + self->position_, count);
      self->position_ += count;
      if (self->position_ == bytes.size()) self->Next();
      more = !self->items_.empty();
    }
    if (more) AsyncSocket_StartWriting(socket);
    return int(count);
  }
  static bool WriteFile(AsyncSocket* socket, void* user, int64_t sent, AsyncSocketFileRange* range) {
    auto* self = static_cast<Sequence*>(user);
    bool more = false;
    {
      std::lock_guard guard(self->mutex_);
      if (self->items_.empty() || self->items_.front().length <= 0) return false;
      Item& front = self->items_.front();
      if (range != nullptr) {
        *range = AsyncSocketFileRange{self->file_, front.offset + int64_t(self->position_),
                                      front.length - int64_t(self->position_)};
        return true;
      }
      self->turns_.push_back(sent);
      self->position_ += size_t(sent);
      if (int64_t(self->position_) < front.length) return true;
      self->Next();
      more = !self->items_.empty();
    }
    if (more) AsyncSocket_StartWriting(socket);
    return true;
  }

  AsyncSocket* socket_;
  int file_;
  std::mutex mutex_;
  std::deque<Item> items_;
  size_t position_ = 0;  // into the front item
  std::string expected_;
  std::vector<int64_t> turns_;
};

class AsyncSocketFileTest : public AsyncSocketTest {
 protected:
  void SetUp() override {
    AsyncSocketTest::SetUp();
    if (IsSkipped()) return;
    content_ = LargeBody();
    const std::string path = dir_ / "body";
    ASSERT_TRUE(test::WriteFile(path, content_));
    file_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(file_, 0);
    // The readers start at once.
    ASSERT_TRUE(test::WriteFile(go_, ""));
  }
  void TearDown() override {
    if (file_ >= 0) ::close(file_);
    AsyncSocketTest::TearDown();
  }
  std::string content_;
  int file_ = -1;
  const std::string go_ = dir_ / "go";
};

TEST_F(AsyncSocketFileTest, AFileRangeGoesOutAfterTheLoadAndBeforeWhatFollows) {
  for (const char* reader : {"fast", "slow"}) {
    SCOPED_TRACE(reader);
    Server server;
    const std::string head(1000, 'h'), tail(3000, 't');
    const int64_t offset = 12345, length = int64_t(content_.size()) - 2 * offset;
    const std::string total = std::to_string(head.size() + size_t(length) + tail.size());
    Client client(dir_, "read", kSlowReader,
                  std::to_string(server.port()) + " " + total + " " + go_ + (reader == std::string("slow") ? "" : " 0"));
    Connection* connection = server.WaitConnection(0);
    ASSERT_NE(connection, nullptr);
    Sequence sequence(connection->socket, file_);
    sequence.AddBytes(head);
    sequence.AddFile(offset, length, content_);
    sequence.AddBytes(tail);
    // No pumping: the passes carry the whole run by themselves.
    ASSERT_TRUE(WaitUntil([&] { return sequence.Done(); }));
    const std::optional<std::string> digest = client.Join();
    EXPECT_EQ(digest, Digest(sequence.Expected()));
    const std::vector<int64_t> turns = sequence.Turns();
    int64_t sent = 0;
    for (int64_t turn : turns) {
      EXPECT_LE(turn, kAsyncSocketFileTurn);
      sent += turn;
    }
    EXPECT_EQ(sent, length);
    EXPECT_GE(turns.size(), size_t(length / kAsyncSocketFileTurn));
    EXPECT_EQ(AsyncSocket_GetLastError(connection->socket), 0);
  }
}

// A client that reads nothing until a file shows up, then reads to the end.
const char kReadLater[] = R"(import os, socket, sys, time
s = socket.create_connection(("127.0.0.1", int(sys.argv[1])))
while not os.path.exists(sys.argv[2]): time.sleep(0.01)
try:
    while s.recv(65536):
        pass
except OSError:
    pass
print("end")
)";

// sendfile(2) has no flag against SIGPIPE: a file sent on a socket whose
// sending side is shut fails the socket with EPIPE, and the process, with
// the signal's default action, lives on. Twice, so that a worker that
// already sent a file sends again.
TEST_F(AsyncSocketFileTest, AFileSentAfterTheSendingSideShutFailsWithoutASignal) {
  signal(SIGPIPE, SIG_DFL);
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    Server server;
    const std::string read = dir_ / ("read" + std::to_string(round));
    Client client(dir_, "end", kReadLater, std::to_string(server.port()) + " " + read);
    Connection* connection = server.WaitConnection(0);
    ASSERT_NE(connection, nullptr);
    EXPECT_TRUE(AsyncSocket_Shutdown(connection->socket, SHUT_WR));
    Sequence sequence(connection->socket, file_);
    sequence.AddFile(0, int64_t(content_.size()), content_);
    // Not asserted: the client waits for the file below.
    EXPECT_TRUE(WaitUntil([&] { return !AsyncSocket_IsOpen(connection->socket); }));
    EXPECT_EQ(AsyncSocket_GetLastError(connection->socket), EPIPE);
    ASSERT_TRUE(test::WriteFile(read, ""));
    EXPECT_EQ(client.Join(), "end\n");
  }
}

// Requests from several threads at once against passes that end, in
// rounds: a request lost between a pass's last question and its end leaves
// the round's items unsent for good, since nothing here asks for a pass
// again before the round is out.
TEST_F(AsyncSocketFileTest, RequestsFromManyThreadsAreNeverLostBetweenPasses) {
  constexpr int kThreads = 4;
  constexpr int kRounds = 400;
  Server server;
  // Every item's size is known up front, so the reader knows the total.
  // Items alternate between bytes (offset -1) and file ranges.
  std::vector<std::vector<std::pair<int64_t, int64_t>>> plans(kThreads);
  size_t total = 0;
  uint32_t seed = 7;
  const auto next = [&seed](uint32_t bound) {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 8) % bound;
  };
  for (int t = 0; t < kThreads; ++t) {
    for (int round = 0; round < kRounds; ++round) {
      const bool file = (round + t) % 2 == 1;
      const int64_t length = 1 + int64_t(next(file ? 40000 : 3000));
      const int64_t offset = file ? int64_t(next(uint32_t(content_.size() - size_t(length)))) : -1;
      plans[size_t(t)].emplace_back(offset, length);
      total += size_t(length);
    }
  }
  Client client(dir_, "read", kSlowReader, std::to_string(server.port()) + " " + std::to_string(total) + " " + go_ + " 0");
  Connection* connection = server.WaitConnection(0);
  ASSERT_NE(connection, nullptr);
  Sequence sequence(connection->socket, file_);
  std::barrier start(kThreads + 1), end(kThreads + 1);
  std::vector<std::thread> producers;
  for (int t = 0; t < kThreads; ++t) {
    producers.emplace_back([&, t] {
      for (const auto& [offset, length] : plans[size_t(t)]) {
        start.arrive_and_wait();
        if (offset < 0) {
          sequence.AddBytes(std::string(size_t(length), char('a' + t)));
        } else {
          sequence.AddFile(offset, length, content_);
        }
        end.arrive_and_wait();
      }
    });
  }
  int stalled = -1;
  for (int round = 0; round < kRounds; ++round) {
    start.arrive_and_wait();
    end.arrive_and_wait();
    if (stalled < 0 && !WaitUntil([&] { return sequence.Done(); })) stalled = round;
  }
  for (std::thread& producer : producers) producer.join();
  EXPECT_EQ(stalled, -1) << "items left unsent with no pass to come";
  ASSERT_TRUE(WaitUntil([&] { return sequence.Done(); }));
  EXPECT_EQ(client.Join(), Digest(sequence.Expected()));
  EXPECT_EQ(AsyncSocket_GetLastError(connection->socket), 0);
}

TEST_F(AsyncSocketTest, AFailedBindClosesAndReleasesTheDescriptor) {
  Server server;
  const int before = test::OpenDescriptors();
  AsyncSocket* socket = AsyncSocket_Create();
  std::atomic<int> closes{0};
  AsyncSocket_SetCloseCallback(socket, &closes, [](AsyncSocket*, void* user) {
    ++*static_cast<std::atomic<int>*>(user);
    return true;
  });
  ASSERT_TRUE(AsyncSocket_Open(socket, kAsyncSocketTcp));
  EXPECT_EQ(test::OpenDescriptors(), before + 1);
  EXPECT_FALSE(AsyncSocket_Bind(socket, kLoopback, server.port()));
  EXPECT_EQ(AsyncSocket_GetLastError(socket), EADDRINUSE);
  EXPECT_FALSE(AsyncSocket_IsOpen(socket));
  EXPECT_TRUE(AsyncSocket_Close(socket));
  EXPECT_EQ(closes.load(), 1);
  EXPECT_EQ(test::OpenDescriptors(), before);
  // Calls on a closed socket do nothing.
  EXPECT_FALSE(AsyncSocket_Listen(socket, 1));
  EXPECT_FALSE(AsyncSocket_Shutdown(socket, SHUT_WR));
  AsyncSocket_SetCloseCallback(socket, nullptr, nullptr);
  AsyncSocket_Release(&socket);
}

TEST_F(AsyncSocketTest, ProtocolNumbers) {
  struct Case {
    int protocol;
    bool opens;
  };
  // 4 (ICMP) and 10 (raw) depend on the system's permissions.
  const Case cases[] = {{1, true}, {2, true}, {5, true}, {6, true}, {0, false}, {3, false},
                        {7, false}, {8, false}, {9, false}, {11, false}, {-1, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.protocol);
    AsyncSocket* socket = AsyncSocket_Create();
    EXPECT_EQ(AsyncSocket_Open(socket, c.protocol), c.opens);
    EXPECT_EQ(AsyncSocket_IsOpen(socket), c.opens);
    EXPECT_EQ(AsyncSocket_GetLastError(socket), c.opens ? 0 : EINVAL);
    EXPECT_FALSE(AsyncSocket_IsConnected(socket));
    AsyncSocket_Close(socket);
    AsyncSocket_Release(&socket);
  }
  for (int protocol : {4, 10}) {
    AsyncSocket* socket = AsyncSocket_Create();
    if (!AsyncSocket_Open(socket, protocol)) {
      EXPECT_NE(AsyncSocket_GetLastError(socket), 0);
    }
    AsyncSocket_Close(socket);
    AsyncSocket_Release(&socket);
  }
}

const char kEchoClient[] = R"(import hashlib, socket, sys, threading
port, size = int(sys.argv[1]), int(sys.argv[2])
s = socket.create_connection(("127.0.0.1", port))
data = hashlib.sha256(sys.argv[3].encode()).digest() * (size // 32)
def send():
    s.sendall(data)
threading.Thread(target=send).start()
got = bytearray()
while len(got) < len(data):
    chunk = s.recv(65536)
    if not chunk: break
    got += chunk
print("ok" if bytes(got) == data else "mismatch %d" % len(got))
)";

TEST_F(AsyncSocketTest, ConcurrencyEchoServerOverManyConnections) {
  Server server(true);
  constexpr int kConnections = 12;
  constexpr int kBytes = 64 * 1024;
  std::vector<std::unique_ptr<Client>> clients;
  for (int i = 0; i < kConnections; ++i)
    clients.push_back(std::make_unique<Client>(dir_, "echo" + std::to_string(i), kEchoClient,
                                               std::to_string(server.port()) + " " + std::to_string(kBytes) + " c" +
                                                   std::to_string(i)));
  std::atomic<int> finished{0};
  std::vector<std::optional<std::string>> results(kConnections);
  std::vector<std::thread> joiners;
  for (int i = 0; i < kConnections; ++i)
    joiners.emplace_back([&, i] {
      results[i] = clients[i]->Join();
      ++finished;
    });
  // The owner's loop: ask for the rest of partial sends.
  const bool done = WaitUntil([&] {
    for (Connection* connection : server.Connections())
      if (!AsyncSocket_IsWriting(connection->socket)) AsyncSocket_StartWriting(connection->socket);
    return finished.load() == kConnections;
  });
  for (std::thread& joiner : joiners) joiner.join();
  ASSERT_TRUE(done);
  for (int i = 0; i < kConnections; ++i) EXPECT_EQ(results[i], "ok\n") << i;
}

const char kEchoOnce[] = R"(import socket, sys
s = socket.create_connection(("127.0.0.1", int(sys.argv[1])))
data = b"e" * int(sys.argv[2])
s.sendall(data)
got = b""
while len(got) < len(data):
    chunk = s.recv(65536)
    if not chunk: break
    got += chunk
print("ok" if got == data else "mismatch %d" % len(got))
)";

// The owner's thread reads and answers: the read callback runs there, and
// the send pass its StartWriting asks for runs inside that call.
TEST_F(AsyncSocketTest, ASocketWithAnEventThreadReadsAndSendsOnIt) {
  test::MainThread main;
  const int self = Thread_GetCurrentId();
  Server server(true, kAsyncSocketBufferSize, self);
  Client client(dir_, "echo", kEchoOnce, std::to_string(server.port()) + " 3000");
  Connection* connection = nullptr;
  ASSERT_TRUE(main.PumpUntil([&] {
    if (connection == nullptr) connection = server.Connections().empty() ? nullptr : server.Connections()[0];
    return connection != nullptr && connection->Echoed(3000);
  }));
  EXPECT_EQ(client.Join(), "ok\n");
  EXPECT_TRUE(connection->CallbacksRanOn(self));
  std::lock_guard guard(connection->mutex);
  EXPECT_EQ(connection->sends_before_return, static_cast<int>(connection->read_counts.size()));
}

const char kSendThenWaitForTheEnd[] = R"(import socket, sys
s = socket.create_connection(("127.0.0.1", int(sys.argv[1])))
s.sendall(b"a" * int(sys.argv[2]))
try:
    while s.recv(65536): pass
except ConnectionResetError:
    pass
print("ended")
)";

// A read event waiting in the event thread's queue when the socket closes
// there is dropped with the watch: nothing is read, and the queue and the
// poller can end at once, before any flush.
TEST_F(AsyncSocketTest, ClosingOnTheEventThreadDropsTheWaitingEvent) {
  test::MainThread main;
  Connection* connection = nullptr;
  {
    Server server(false, kAsyncSocketBufferSize, Thread_GetCurrentId());
    Client client(dir_, "send", kSendThenWaitForTheEnd, std::to_string(server.port()) + " 10");
    connection = server.WaitConnection(0);
    ASSERT_NE(connection, nullptr);
    ASSERT_TRUE(main.WaitEventWakes(1));
    AsyncSocket_Close(connection->socket);
    EXPECT_EQ(connection->size_asks.load(), 0);
    EXPECT_EQ(client.Join(), "ended\n");
  }
  const auto start = std::chrono::steady_clock::now();
  AsyncSocket_Remove();
  // A watch still open would hold the queue for the whole ten seconds, and
  // Remove would then leave it up.
  const bool ended = std::chrono::steady_clock::now() - start < std::chrono::seconds(5);
  EXPECT_TRUE(ended);
  main.Pump();
  if (ended) AsyncSocket_Init();
}

// A thread that watches its own sockets until `done` holds: its loop is
// the calling thread's, waiting on its own poller.
bool RunThreadEventsUntil(const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline || !AsyncSocket_RunThreadEvents(50)) return false;
  }
  return true;
}

// Whether the calling thread's poller has an event waiting within the wait.
bool ThreadEventWaits() {
  pollfd entry{AsyncSocket_GetThreadDescriptor(), POLLIN, 0};
  return entry.fd >= 0 && ::poll(&entry, 1, kWaitMs) == 1;
}

// A thread that watches its sockets reads and answers them in its own
// wait: neither its event queue nor its wake-up is used.
TEST_F(AsyncSocketTest, AWatchingThreadReadsAndAnswersInItsOwnWait) {
  test::MainThread main;
  const int self = Thread_GetCurrentId();
  EXPECT_EQ(AsyncSocket_GetThreadDescriptor(), -1);
  EXPECT_FALSE(AsyncSocket_RunThreadEvents(0));
  ASSERT_TRUE(AsyncSocket_WatchThread(true));
  {
    Server server(true, kAsyncSocketBufferSize, self);
    Client client(dir_, "echo", kEchoOnce, std::to_string(server.port()) + " 3000");
    Connection* connection = server.WaitConnection(0);
    ASSERT_NE(connection, nullptr);
    ASSERT_TRUE(RunThreadEventsUntil([&] { return connection->Echoed(3000); }));
    EXPECT_EQ(client.Join(), "ok\n");
    EXPECT_TRUE(connection->CallbacksRanOn(self));
    EXPECT_EQ(main.Wakes(), 0);
  }
  EXPECT_TRUE(AsyncSocket_WatchThread(false));
  EXPECT_EQ(AsyncSocket_GetThreadDescriptor(), -1);
}

// A socket closed while its read event waits in its thread's poller: the
// event is gone with the watch, nothing is read, and the queue can end at
// once.
TEST_F(AsyncSocketTest, ClosingWhileAnEventWaitsInTheThreadsPollerDropsIt) {
  test::MainThread main;
  ASSERT_TRUE(AsyncSocket_WatchThread(true));
  Connection* connection = nullptr;
  {
    Server server(false, kAsyncSocketBufferSize, Thread_GetCurrentId());
    Client client(dir_, "send", kSendThenWaitForTheEnd, std::to_string(server.port()) + " 10");
    connection = server.WaitConnection(0);
    ASSERT_NE(connection, nullptr);
    ASSERT_TRUE(ThreadEventWaits());
    AsyncSocket_Close(connection->socket);
    EXPECT_TRUE(AsyncSocket_RunThreadEvents(0));
    EXPECT_EQ(connection->size_asks.load(), 0);
    EXPECT_EQ(client.Join(), "ended\n");
  }
  EXPECT_TRUE(AsyncSocket_WatchThread(false));
  const auto start = std::chrono::steady_clock::now();
  AsyncSocket_Remove();
  const bool ended = std::chrono::steady_clock::now() - start < std::chrono::seconds(5);
  EXPECT_TRUE(ended);
  if (ended) AsyncSocket_Init();
}

// A thread that stops watching hands its sockets to the poller thread: an
// event waiting in its poller then, and those after it, come through its
// event queue.
TEST_F(AsyncSocketTest, AThreadThatStopsWatchingHasItsSocketsServedThroughItsQueue) {
  test::MainThread main;
  const int self = Thread_GetCurrentId();
  ASSERT_TRUE(AsyncSocket_WatchThread(true));
  Server server(true, kAsyncSocketBufferSize, self);
  Client client(dir_, "echo", kEchoOnce, std::to_string(server.port()) + " 3000");
  Connection* connection = server.WaitConnection(0);
  ASSERT_NE(connection, nullptr);
  ASSERT_TRUE(ThreadEventWaits());
  ASSERT_TRUE(AsyncSocket_WatchThread(false));
  EXPECT_FALSE(AsyncSocket_RunThreadEvents(0));
  ASSERT_TRUE(main.PumpUntil([&] { return connection->Echoed(3000); }));
  EXPECT_EQ(client.Join(), "ok\n");
  EXPECT_GT(main.EventWakes(), 0);
  EXPECT_TRUE(connection->CallbacksRanOn(self));
}

}  // namespace
