// The embedded HTTP server against real clients (curl, python's
// http.client) and raw sockets with hostile byte streams, on 127.0.0.1.
#include "core/web/webserver.h"

#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <limits>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/aio/asyncsocket.h"
#include "core/runtime/time.h"
#include "tests/support/fake_time.h"
#include "tests/support/loopback_client.h"
#include "tests/support/main_thread.h"
#include "tests/support/peer_command.h"
#include "tests/support/temp_dir.h"

namespace {

// Answers from a small table of paths; POST bodies are echoed.
class TableObserver : public core::WebServer::Observer {
 public:
  struct Response {
    std::string body;
    int64_t cursor = 0;
  };

  void RequestHeader(core::WebServer* server, core::WebServerConnection* connection) override {
    ++requests;
    echo.clear();
  }
  bool RequestBody(core::WebServer* server, core::WebServerConnection* connection, int64_t available) override {
    if (std::string(WebServer_ConnectionGetFilename(server, connection)) != "/echo") return false;
    std::string chunk(static_cast<size_t>(available), '\0');
    int read = 0;
    WebServer_ConnectionRequestRead(server, connection, chunk.data(), static_cast<int>(chunk.size()), &read);
    echo.append(chunk.data(), static_cast<size_t>(read));
    return true;
  }
  bool ResponseHeader(core::WebServer* server, core::WebServerConnection* connection) override {
    const std::string path = WebServer_ConnectionGetFilename(server, connection);
    body.cursor = 0;
    if (path == "/hello") {
      body.body = "hello world";
    } else if (path == "/echo") {
      body.body = echo;
    } else if (path == "/big") {
      body.body.assign(3 * 1024 * 1024 + 17, 'b');
    } else if (path == "/teapot") {
      WebServer_ConnectionSetResponse(server, connection, 418, 0);
      return false;
    } else if (path == "/unknown-length") {
      body.body = "streamed";
      WebServer_ConnectionSetResponse(server, connection, 200, -1);
      return true;
    } else {
      WebServer_ConnectionSetResponse(server, connection, 404, 0);
      return false;
    }
    WebServer_ConnectionSetResponseHeader(server, connection, "X-Path", "%s", path.c_str());
    // What a request asked for is answered on that request alone.
    const std::string tag = WebServer_ConnectionGetRequestHeader(server, connection, "X-Tag");
    if (!tag.empty()) WebServer_ConnectionSetResponseHeader(server, connection, "X-Seen", "%s", tag.c_str());
    for (const auto& [name, value] : inject) {
      refused.push_back(!WebServer_ConnectionSetResponseHeader(server, connection, name.c_str(), "%s", value.c_str()));
    }
    inject.clear();
    WebServer_ConnectionSetResponse(server, connection, 200, static_cast<int64_t>(body.body.size()));
    return true;
  }
  bool ResponseBody(core::WebServer* server, core::WebServerConnection* connection, int64_t room) override {
    const int64_t left = static_cast<int64_t>(body.body.size()) - body.cursor;
    const int count = static_cast<int>(std::min(left, room));
    int written = 0;
    if (!WebServer_ConnectionResponseWrite(server, connection, body.body.data() + body.cursor, count, &written)) {
      return false;
    }
    body.cursor += written;
    return body.cursor < static_cast<int64_t>(body.body.size());
  }
  void ConnectionClose(core::WebServer*, core::WebServerConnection*) override { ++closes; }
  void ListenChanged(core::WebServer*, const uint8_t*, int port) override { listen_port = port; }

  std::atomic<int> requests{0};
  std::atomic<int> closes{0};
  int listen_port = 0;
  std::string echo;
  Response body;
  // Response headers the next answer tries to set, and whether each was refused.
  std::vector<std::pair<std::string, std::string>> inject;
  std::vector<bool> refused;
};

class WebServerPeerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    AsyncSocket_Init();
    server_ = std::make_unique<core::WebServer>(nullptr, &observer_);
    server_->SetListenPort(0);
    server_->SetPersistentConnections(true);
    ASSERT_TRUE(server_->Start());
    server_->Process();
    ASSERT_TRUE(server_->IsRunning());
    port_ = server_->GetActiveListenPort();
    ASSERT_GT(port_, 0);
    EXPECT_EQ(observer_.listen_port, port_);
  }
  void TearDown() override {
    server_.reset();
    AsyncSocket_Remove();
  }

  // A client on a thread of its own that holds one connection open without
  // a request until `*release`; served until the server counts it (or ten
  // seconds passed).
  std::thread HoldIdleConnection(std::atomic<bool>* release) {
    const int port = port_;
    std::thread holder([port, release] {
      const int fd = test::ConnectLoopback(port);
      while (!release->load()) std::this_thread::yield();
      if (fd >= 0) ::close(fd);
    });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (server_->GetConnectionCount() < 1 && std::chrono::steady_clock::now() < deadline) {
      server_->Process();
      main_.Pump();
      std::this_thread::yield();
    }
    return holder;
  }

  // Runs `client` on a thread of its own while this thread serves.
  template <typename Result>
  Result Serve(std::function<Result()> client) {
    std::packaged_task<Result()> task(std::move(client));
    std::future<Result> result = task.get_future();
    std::thread thread(std::move(task));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (result.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready &&
           std::chrono::steady_clock::now() < deadline) {
      server_->Process();
      main_.Pump();
      std::this_thread::yield();
    }
    thread.join();
    return result.get();
  }

  std::string Url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }

  // A raw client: sends `bytes` (in pieces), then reads until the server
  // closes or `seconds` pass without a byte.
  std::string Raw(const std::vector<std::string>& pieces, int seconds = 3) {
    const int port = port_;
    return Serve<std::string>([pieces, port, seconds] { return test::LoopbackExchange(port, pieces, seconds); });
  }

  static int CountResponses(const std::string& bytes) {
    int count = 0;
    for (size_t at = bytes.find("HTTP/1.1 "); at != std::string::npos; at = bytes.find("HTTP/1.1 ", at + 1)) {
      ++count;
    }
    return count;
  }

  test::MainThread main_;
  TableObserver observer_;
  std::unique_ptr<core::WebServer> server_;
  int port_ = 0;
};

TEST_F(WebServerPeerTest, CurlReusesOneConnectionForTwoUrls) {
  if (!test::HaveProgram("curl")) GTEST_SKIP() << "curl missing";
  const std::string command = "curl -s --http1.1 -w '|%{num_connects}|%{http_code}\\n' " + Url("/hello") + " " +
                              Url("/hello?again#x");
  const auto output = Serve<std::optional<std::string>>([command] { return test::RunCommand(command); });
  ASSERT_TRUE(output.has_value());
  EXPECT_EQ(*output, "hello world|1|200\nhello world|0|200\n");
  EXPECT_EQ(observer_.requests.load(), 2);
}

TEST_F(WebServerPeerTest, CurlSeesHeadsBodiesAndStatusRules) {
  if (!test::HaveProgram("curl")) GTEST_SKIP() << "curl missing";
  test::TempDir dir;
  const std::string body(1500, 'p');
  const std::string file = test::WriteBytes(dir, "body", std::vector<uint8_t>(body.begin(), body.end()));
  struct Case {
    std::string arguments;
    std::string expected;
  } cases[] = {
      {"-I " + Url("/hello"), "200"},
      {"--data-binary @" + file + " " + Url("/echo"), body + "200"},
      {Url("/teapot"), "500"},
      {Url("/nothing"), "404"},
      {"--data-binary @" + file + " " + Url("/hello"), "405"},
      {Url("/unknown-length"), "streamed200"},
      {"-o /dev/null " + Url("/big"), "200"},
  };
  for (const Case& c : cases) {
    const std::string command = "curl -s --http1.1 -w '%{http_code}' " + c.arguments;
    const auto output = Serve<std::optional<std::string>>([command] { return test::RunCommand(command); });
    ASSERT_TRUE(output.has_value()) << c.arguments;
    if (c.arguments.rfind("-I", 0) == 0) {
      EXPECT_NE(output->find("Content-Length: 11"), std::string::npos) << *output;
      EXPECT_NE(output->find("Server: Daze-Div"), std::string::npos) << *output;
      EXPECT_EQ(output->substr(output->size() - 3), c.expected);
    } else {
      EXPECT_EQ(*output, c.expected) << c.arguments;
    }
  }
}

TEST_F(WebServerPeerTest, PythonKeepsAliveOnlyWhereTheVersionAllows) {
  const std::string script =
      "import http.client,sys\n"
      "c=http.client.HTTPConnection('127.0.0.1'," + std::to_string(port_) + ",timeout=10)\n"
      "out=[]\n"
      "for i in range(3):\n"
      "  c.request('GET','/hello'); r=c.getresponse(); out.append(r.read().decode()+r.getheader('connection'))\n"
      "c.close()\n"
      "c=http.client.HTTPConnection('127.0.0.1'," + std::to_string(port_) + ",timeout=10)\n"
      "c._http_vsn=10; c._http_vsn_str='HTTP/1.0'\n"
      "c.request('GET','/hello'); r=c.getresponse(); out.append(r.read().decode()+r.getheader('connection'))\n"
      "print(','.join(out))\n";
  test::TempDir dir;
  const std::string path = test::WriteBytes(dir, "client.py", std::vector<uint8_t>(script.begin(), script.end()));
  const auto output =
      Serve<std::optional<std::string>>([path] { return test::RunCommand("python3 " + path); });
  ASSERT_TRUE(output.has_value());
  EXPECT_EQ(*output, "hello worldkeep-alive,hello worldkeep-alive,hello worldkeep-alive,hello worldclose\n");
}

TEST_F(WebServerPeerTest, HostileStreamsNeverGetASecondResponseFromOneRequest) {
  const std::string close = "Connection: close\r\n";
  const std::string head_8191 =
      "GET /hello HTTP/1.1\r\n" + close + "X: " + std::string(8191 - 21 - 19 - 3 - 4, 'a') + "\r\n\r\n";
  ASSERT_EQ(head_8191.size(), 8191u);
  const std::string head_8192 = "GET /hello HTTP/1.1\r\nX: " + std::string(8192 - 24 - 4, 'a') + "\r\n\r\n";
  struct Case {
    const char* name;
    std::vector<std::string> pieces;
    int responses;
    const char* status;  // of the first response; null for none
  } cases[] = {
      {"8191-byte head", {head_8191}, 1, "200"},
      {"8192-byte head", {head_8192}, 0, nullptr},
      {"pipelined GET GET", {"GET /hello HTTP/1.1\r\n\r\nGET /hello HTTP/1.1\r\nConnection: close\r\n\r\n"}, 2,
       "200"},
      {"POST body holding a request",
       {"POST /echo HTTP/1.1\r\nContent-Length: 22\r\nConnection: close\r\n\r\nGET /hello HTTP/1.1\r\n\r\n"}, 1,
       "200"},
      {"hexadecimal length", {"POST /echo HTTP/1.1\r\nContent-Length: 0x16\r\n\r\nGET /hello HTTP/1.1\r\n\r\n"}, 1,
       "400"},
      {"unequal lengths",
       {"POST /echo HTTP/1.1\r\nContent-Length: 3\r\nContent-Length: 22\r\n\r\nGET /hello HTTP/1.1\r\n\r\n"}, 1,
       "400"},
      {"chunked request",
       {"POST /echo HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n16\r\nGET /hello HTTP/1.1\r\n\r\n\r\n0\r\n\r\n"}, 1,
       "501"},
      {"bare LF", {"GET /hello HTTP/1.1\nHost: x\n\n\r\n\r\n"}, 0, nullptr},
      {"NUL in head", {std::string("GET /hello HTTP/1.1\r\nX: \0\r\n\r\n", 29)}, 0, nullptr},
      {"slow pieces", {"GE", "T /hel", "lo HTTP/1.1\r\nConnection: close\r", "\n\r\n"}, 1, "200"},
      {"expect continue",
       {"POST /echo HTTP/1.1\r\nContent-Length: 2\r\nExpect: 100-continue\r\nConnection: close\r\n\r\nok"}, 2,
       "100"},
  };
  for (const Case& c : cases) {
    const std::string received = Raw(c.pieces, 2);
    EXPECT_EQ(CountResponses(received), c.responses) << c.name << ": " << received.substr(0, 200);
    if (c.status != nullptr) {
      EXPECT_EQ(received.substr(0, 12), std::string("HTTP/1.1 ") + c.status) << c.name;
    }
  }
}

// A kept connection serves each request with its own headers, found
// whatever case the client wrote their names in, and no name or value can
// start a header line of its own.
TEST_F(WebServerPeerTest, EachRequestOnAKeptConnectionHasItsOwnHeaders) {
  observer_.inject = {{"X-Good", "plain"},  {"X-Bad", "a\r\nSet-Cookie: x=1"}, {"X-Bad", "a\nX-Lf: 1"},
                      {"X-Bad", "a\rb"},    {"X-Bad\r\nX-Split", "1"},          {"X-Bad: x", "1"},
                      {"", "1"}};
  const std::string received = Raw({"GET /hello HTTP/1.1\r\nx-tag: first\r\n\r\n"
                                    "GET /hello HTTP/1.1\r\nConnection: close\r\n\r\n"},
                                   2);
  ASSERT_EQ(CountResponses(received), 2) << received;
  const size_t second = received.find("HTTP/1.1 ", 1);
  const std::string first_head = received.substr(0, received.find("\r\n\r\n"));
  const std::string second_head = received.substr(second, received.find("\r\n\r\n", second) - second);
  EXPECT_NE(first_head.find("X-Seen: first"), std::string::npos) << first_head;
  EXPECT_NE(first_head.find("X-Good: plain"), std::string::npos) << first_head;
  EXPECT_EQ(second_head.find("X-Seen"), std::string::npos) << second_head;
  EXPECT_EQ(second_head.find("X-Good"), std::string::npos) << second_head;
  for (const char* line : {"X-Bad", "Set-Cookie", "X-Lf", "X-Split"}) {
    EXPECT_EQ(received.find(line), std::string::npos) << line << " in " << received;
  }
  EXPECT_EQ(observer_.refused, (std::vector<bool>{false, true, true, true, true, true, true}));
}

// A head holds its headers in the order they were first set, a header the
// observer sets again keeping its place, and the length rules' headers last.
TEST_F(WebServerPeerTest, AHeadKeepsTheOrderItsHeadersWereSetIn) {
  observer_.inject = {{"Content-Type", "text/x-own"}, {"X-Path", "again"}};
  const std::string received = Raw({"GET /hello HTTP/1.1\r\nConnection: close\r\n\r\n"}, 2);
  const size_t date = received.find("\r\nDate: ");
  ASSERT_NE(date, std::string::npos) << received;
  const size_t date_end = received.find("\r\n", date + 2);
  // The date as the server's clock gave it: "Sun, 13 Dec 2026 16:44:57 GMT".
  EXPECT_EQ(date_end - date - 8, 29u) << received;
  EXPECT_EQ(received.substr(0, date) + received.substr(date_end),
            "HTTP/1.1 200 OK\r\n"
            "Server: Daze-Div\r\n"
            "Content-Type: text/x-own\r\n"
            "X-Path: again\r\n"
            "Content-Length: 11\r\n"
            "Accept-Ranges: bytes\r\n"
            "connection: close\r\n"
            "\r\n"
            "hello world");
}

// With no server pass after the start, the socket events alone carry each
// request to its answer and the connection to its close: the answer leaves
// from the owner's thread, and what its leaving changes (room for more of
// a body, an empty queue to shut the send side on) is taken up at once.
// Both roads: the events through the owner's queue, and in the owner's own
// wait when it watches its sockets.
TEST_F(WebServerPeerTest, SocketEventsAloneCarryRequestsToTheirAnswersAndClose) {
  const size_t big = 3 * 1024 * 1024 + 17;
  const struct Case {
    const char* name;
    std::vector<std::string> pieces;
    int responses;
    size_t body_bytes;  // at least
  } cases[] = {
      {"small, then close", {"GET /hello HTTP/1.1\r\nConnection: close\r\n\r\n"}, 1, 11},
      {"HTTP/1.0", {"GET /hello HTTP/1.0\r\n\r\n"}, 1, 11},
      {"a body past the write queue", {"GET /big HTTP/1.1\r\nConnection: close\r\n\r\n"}, 1, big},
      {"kept alive, then a big one",
       {"GET /hello HTTP/1.1\r\n\r\nGET /big HTTP/1.1\r\nConnection: close\r\n\r\n"}, 2, big + 11},
  };
  for (const bool watching : {false, true}) {
    ASSERT_TRUE(AsyncSocket_WatchThread(watching));
    // The owner's loop: its own wait on its sockets, then its queue.
    const auto serve = [&](const std::function<bool()>& done) {
      if (!watching) return main_.PumpUntil(done);
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
      while (!done() && std::chrono::steady_clock::now() < deadline) {
        AsyncSocket_RunThreadEvents(10);
        main_.Pump();
      }
      return done();
    };
    for (const Case& c : cases) {
      const int closes = observer_.closes.load();
      const int port = port_;
      std::future<std::string> client =
          std::async(std::launch::async, [&c, port] { return test::LoopbackExchange(port, c.pieces, 20); });
      EXPECT_TRUE(serve([&] { return observer_.closes.load() > closes; })) << c.name << " watching " << watching;
      const std::string received = client.get();
      EXPECT_EQ(CountResponses(received), c.responses) << c.name;
      EXPECT_GE(received.size(), c.body_bytes) << c.name;
    }
  }
  AsyncSocket_WatchThread(false);
}

TEST_F(WebServerPeerTest, ConnectionsPastTheCapAreClosed) {
  server_->SetMaxConnections(1);
  // The first client holds its connection open without a request.
  std::atomic<bool> release{false};
  std::thread holder = HoldIdleConnection(&release);
  EXPECT_EQ(server_->GetConnectionCount(), 1);
  EXPECT_EQ(Raw({"GET /hello HTTP/1.1\r\n\r\n"}, 2), "");
  release = true;
  holder.join();
}

// What the owner's loop plans its passes by: nothing at rest, a connection
// that waits for its request only at its idle time-out, and none after the
// server stopped.
TEST_F(WebServerPeerTest, AServerWantsAPassOnlyForWhatAPassMovesOn) {
  constexpr double kNever = std::numeric_limits<double>::infinity();
  EXPECT_EQ(server_->NextProcessTime(), kNever);
  std::atomic<bool> release{false};
  std::thread holder = HoldIdleConnection(&release);
  ASSERT_EQ(server_->GetConnectionCount(), 1);
  server_->Process();
  const double next = server_->NextProcessTime();
  EXPECT_GT(next, Time_GetCurrent() + 50) << "the idle time-out is a minute away";
  EXPECT_LE(next, Time_GetCurrent() + 60);
  release = true;
  holder.join();
  server_->Stop();
  EXPECT_EQ(server_->NextProcessTime(), kNever);
}

}  // namespace

namespace {

// A listening socket holding a port, so the server cannot bind it.
struct PortHolder {
  PortHolder() { fd = test::ListenLoopback(&port); }
  ~PortHolder() { Release(); }
  void Release() {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
  int fd = -1;
  int port = 0;
};

TEST(WebServerTimeTest, TakenPortsAreTriedInTurnThenAfterTheWait) {
  AsyncSocket_Init();
  {
    // Remove waits on the real clock, after this scope.
    test::FakeTime time;
    test::MainThread main;
    PortHolder first;
    PortHolder second;
    core::WebServer server(nullptr, nullptr);
    server.SetListenPort(first.port);
    server.AddListenPort(second.port);
    server.Start();
    server.Process();  // first port: taken
    EXPECT_FALSE(server.IsRunning());
    server.Process();  // second port: taken
    EXPECT_FALSE(server.IsRunning());
    second.Release();
    time.Advance(29);
    server.Process();  // the whole list failed: waiting
    EXPECT_FALSE(server.IsRunning());
    time.Advance(2);
    server.Process();  // first port again: still taken
    server.Process();  // second port: free now
    EXPECT_TRUE(server.IsRunning());
    EXPECT_EQ(server.GetActiveListenPort(), second.port);
  }
  AsyncSocket_Remove();
}

TEST(WebServerTimeTest, AnIdleConnectionClosesAfterTheTimeout) {
  AsyncSocket_Init();
  {
    // Remove waits on the real clock, after this scope.
    test::FakeTime time;
    test::MainThread main;
    TableObserver observer;
    core::WebServer server(nullptr, &observer);
    server.SetListenPort(0);
    server.Start();
    server.Process();
    const int fd = test::ConnectLoopback(server.GetActiveListenPort());
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(main.PumpUntil([&] { return server.GetConnectionCount() == 1; }));
    main.Pump();
    time.Advance(59);
    server.Process();
    EXPECT_EQ(observer.closes.load(), 0);
    time.Advance(2);
    server.Process();
    EXPECT_EQ(observer.closes.load(), 1);
    char byte;
    EXPECT_EQ(::recv(fd, &byte, 1, 0), 0);  // the server closed its end
    ::close(fd);
  }
  AsyncSocket_Remove();
}

}  // namespace
