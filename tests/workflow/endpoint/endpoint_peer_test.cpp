// Two notification end points in one process, and the stream as curl and
// openssl read it.
#include "workflow/endpoint/endpoint.h"

#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "core/aio/asyncsocket.h"
#include "core/crypto/crypt-symmetric.h"
#include "core/crypto/rc4.h"
#include "core/runtime/core-class.h"
#include "core/runtime/debug.h"
#include "core/runtime/log.h"
#include "core/data/dictionary.h"
#include "core/notify/notification.h"
#include "core/platform/platform-info.h"
#include "tests/support/core_environment.h"
#include "tests/support/loopback_client.h"
#include "tests/support/main_thread.h"
#include "tests/support/peer_command.h"
#include "tests/support/temp_dir.h"
#include "workflow/endpoint/endpoint-records.h"

namespace {

// Drives notification end points over real loopback sockets and checks what crosses the stream
// between them. The fixture records each fired notification as a Seen, and RunUntil gives the end
// points, the notification center and the main thread their turns until a condition holds. Peers
// that block, such as a raw socket, curl or a scripted server, run on other threads so the test
// thread can keep driving the end points. The scanner tests need none of this: they feed text
// straight to the record scanner and compare what it reports.
struct Seen {
  std::string type, notification, sender, arguments;
};

class EndPointPeerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    AsyncSocket_Init();
    NotificationCenter_Init();
    NotificationCenter_AddObserver(nullptr, nullptr, this, Record);
  }
  // The observer goes first, so notifications still queued are worked off without being added to
  // seen. The center is removed after that, and the sockets last, in the reverse order of SetUp.
  void TearDown() override {
    NotificationCenter_RemoveObservers(this);
    NotificationCenter_Process();
    NotificationCenter_Remove();
    AsyncSocket_Remove();
  }

  // Reduces the payload to a short text that tests compare whole: {"a": "1", "canLocal": true}
  // becomes "a=1 canLocal", and a copy from the other side "a=1 isRemote". "isRemote" must be true
  // to show, while "canLocal" shows whenever the key is present, whatever its value.
  static bool Record(void* user, const char* type, const char* notification, const char* sender, void* d) {
    std::string arguments;
    if (d != nullptr) {
      const char* value = nullptr;
      if (Dictionary_GetStringPtrByKey(d, "a", &value)) arguments += std::string("a=") + value;
      bool flag = false;
      if (Dictionary_GetBooleanByKey(d, "isRemote", &flag) && flag) arguments += " isRemote";
      if (Dictionary_GetBooleanByKey(d, "canLocal", &flag)) arguments += " canLocal";
    }
    static_cast<EndPointPeerTest*>(user)->seen.push_back({type, notification, sender ? sender : "", arguments});
    return true;
  }

  // Answers whether at least one matching notification was seen, not how many. An empty sender
  // matches any sender.
  bool Count(const char* type, const char* notification, const std::string& sender) const {
    for (const Seen& s : seen) {
      if (s.type == type && s.notification == notification && (sender.empty() || s.sender == sender)) return true;
    }
    return false;
  }

  // Passes of both end points until `done` or 20 s.
  bool RunUntil(std::vector<workflow::NotificationEndPoint*> points, const std::function<bool()>& done) {
    // Real time, not a fake clock, because sockets, threads and child processes move at their own
    // pace.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // The condition is tested before the deadline, so one that already holds returns true without
    // a pass.
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      // All end points take their turn on this one thread, so when two are connected to each other
      // both must be listed, or one waits for a side that never runs.
      for (auto* point : points) point->Process();
      NotificationCenter_Process();
      main_.Pump();
      std::this_thread::yield();
    }
    return true;
  }

  std::string Dump() const {
    std::string text;
    for (const Seen& s : seen) text += s.type + "." + s.notification + "(" + s.sender + ") " + s.arguments + "\n";
    return text;
  }

  test::MainThread main_;
  std::vector<Seen> seen;
};

bool NotElevated() { return false; }
bool Elevated() { return true; }

// The host runs with the user's rights, the worker elevated (both are this
// process: each fires what the other sends it).
TEST_F(EndPointPeerTest, TwoEndPointsConnectBothWaysAndForwardNotifications) {
  // Both end points live in this process, so the elevation answer is swapped around each
  // construction. The previous hook is back before Start, so each end point has to take its role
  // while it is constructed.
  const PlatformElevatedHook previous = Platform_SetElevatedOverride(NotElevated);
  workflow::NotificationEndPoint host;
  Platform_SetElevatedOverride(Elevated);
  workflow::NotificationEndPoint worker;
  Platform_SetElevatedOverride(previous);
  ASSERT_TRUE(host.Start());
  ASSERT_TRUE(worker.Start());
  ASSERT_TRUE(RunUntil({&host, &worker}, [&] { return host.IsRunning() && worker.IsRunning(); }));
  EXPECT_TRUE(Count("NotificationEndPoint", "Running", host.GetInstanceId()));
  // Each side also receives a connection, and both connections come from this process, so each
  // must be told of this pid before AddEndPoint starts the exchange.
  host.TrustPid(getpid());
  worker.TrustPid(getpid());
  const std::string url = host.GetWebServerURL();
  ASSERT_TRUE(worker.AddEndPoint(url.c_str()));
  // An address that is not loopback is turned down at once by the return value, with no
  // notification to wait for.
  EXPECT_FALSE(worker.AddEndPoint("http://192.0.2.1:1/abc"));
  ASSERT_TRUE(RunUntil({&host, &worker}, [&] {
    return Count("NotificationEndPoint", "Connected", host.GetInstanceId()) &&
           Count("NotificationEndPoint", "Connected", worker.GetInstanceId());
  }));
  EXPECT_TRUE(host.IsConnected());

  void* arguments = Dictionary_Create();
  Dictionary_AddString(arguments, "a", "1");
  Dictionary_AddBoolean(arguments, "canLocal", true);
  NotificationCenter_Fire("Test", "Ping", "pinger", arguments);
  NotificationCenter_Fire("Workflow", "Cancel", "pinger", arguments);
  // Set between the second and third fire, so "Private" goes out with it and the two before it
  // went without.
  Dictionary_SetBooleanByKey(arguments, "canRemote", false);
  NotificationCenter_Fire("Test", "Private", "pinger", arguments);
  Dictionary_Release(&arguments);
  const auto remote_copies = [&](const char* notification) {
    int count = 0;
    // Compares the whole text: the original reads "a=1 canLocal" and is not counted, and a copy
    // that still carried "canLocal" would read "a=1 isRemote canLocal" and not match either.
    for (const Seen& s : seen) count += s.notification == notification && s.arguments == "a=1 isRemote";
    return count;
  };
  // Each side fires the other's copy of the cancel; only the host the ping
  // (an elevated process takes a short list of kinds); a copy has no
  // "canLocal", is not sent back, and what may not leave stays here.
  ASSERT_TRUE(RunUntil({&host, &worker}, [&] { return remote_copies("Cancel") == 2; })) << Dump();
  // One copy and not two: the host fires the ping it got from the worker, while the elevated
  // worker drops the host's.
  EXPECT_EQ(remote_copies("Ping"), 1) << Dump();
  EXPECT_EQ(remote_copies("Private"), 0) << Dump();

  // The used path is gone: a second request (from a trusted process) is refused.
  host.TrustPid(getpid());
  const int port = host.GetListenPort();
  const std::string path = url.substr(url.rfind('/'));
  // The blocking recv needs another thread, because the host answers only while this thread runs
  // its passes. Port and path are captured by value, so the thread shares nothing with the test.
  std::future<std::string> answer = std::async(std::launch::async, [port, path] {
    const int fd = test::ConnectLoopback(port);
    std::string received;
    if (fd >= 0) {
      const std::string request = "GET " + path + " HTTP/1.1\r\nEndPoint-ID: again\r\n\r\n";
      ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
      char buffer[4096];
      // One read is enough, as only the status line is looked at.
      const ssize_t n = ::recv(fd, buffer, sizeof(buffer), 0);
      if (n > 0) received.assign(buffer, static_cast<size_t>(n));
      ::close(fd);
    }
    return received;
  });
  ASSERT_TRUE(RunUntil({&host, &worker},
                       [&] { return answer.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
  // Twelve characters cover the version, a space and the status code. An empty answer fails the
  // comparison instead of throwing.
  EXPECT_EQ(answer.get().substr(0, 12), "HTTP/1.1 403");

  // The worker's end ends both directions: the host hears "Disconnected".
  worker.Stop();
  // From here the worker is no longer passed to RunUntil; the host has to notice the closed
  // connection by itself.
  worker.Reset();
  ASSERT_TRUE(RunUntil({&host}, [&] { return Count("NotificationEndPoint", "Disconnected", host.GetInstanceId()); }));
}

TEST_F(EndPointPeerTest, AWorkerWhosePeerNeverAnswersHearsDisconnected) {
  workflow::NotificationEndPoint worker;
  ASSERT_TRUE(worker.Start());
  ASSERT_TRUE(RunUntil({&worker}, [&] { return worker.IsRunning(); }));
  // Accepted because the address is loopback and well formed; that nobody answers shows later, as
  // "Disconnected".
  ASSERT_TRUE(worker.AddEndPoint("http://127.0.0.1:9/0123456789abcdef0123456789abcdef"));
  ASSERT_TRUE(
      RunUntil({&worker}, [&] { return Count("NotificationEndPoint", "Disconnected", worker.GetInstanceId()); }));
}

TEST_F(EndPointPeerTest, TheStreamIsChunkedRc4OfOrderedJsonRecords) {
  if (!test::HaveProgram("curl") || !test::HaveProgram("openssl")) GTEST_SKIP() << "curl or openssl missing";
  workflow::NotificationEndPoint host;
  ASSERT_TRUE(host.Start());
  ASSERT_TRUE(RunUntil({&host}, [&] { return host.IsRunning(); }));
  const std::string url = host.GetWebServerURL();
  // The last part of the URL serves as the request path and, without its slash, as the cipher key.
  const std::string key = url.substr(url.rfind('/') + 1);
  std::string hex;
  // The key's characters are themselves the key bytes, so each is written as two hex digits for
  // python: 'a' becomes "61". The unsigned type keeps a high byte from being sign-extended to more
  // digits.
  for (unsigned char c : key) {
    char pair[3];
    std::snprintf(pair, sizeof(pair), "%02x", c);
    hex += pair;
  }
  // The client's pid is known before it connects: until the first trust the
  // filter holds the connection, then lets that process in.
  test::TempDir dir;
  const std::string pid_file = dir.path() + "/pid";
  // The pid is written to a temporary name and then moved, so the file is complete as soon as it
  // exists. "exec" lets curl keep the shell's pid, the one written. "--raw" leaves the chunk
  // framing in the output, and "|| true" covers the error status curl ends with when its three
  // seconds run out.
  const std::string command = "sh -c 'echo $$ > " + pid_file + ".tmp && mv " + pid_file + ".tmp " + pid_file +
                              " && exec curl -sN --raw --max-time 3 -H \"EndPoint-ID: curl\" " + url + "' || true";
  std::future<std::string> body =
      std::async(std::launch::async, [command] { return test::RunCommand(command).value_or(""); });
  ASSERT_TRUE(RunUntil({&host}, [&] { return std::filesystem::exists(pid_file); }));
  host.TrustPid(std::stoi(test::ReadFile(pid_file)));
  // The notification below is fired after this, so that it has a stream to go out on and becomes
  // the first record.
  ASSERT_TRUE(RunUntil({&host}, [&] { return host.IsConnected(); }));
  void* arguments = Dictionary_Create();
  Dictionary_AddString(arguments, "text", std::string(220, 'x').c_str());
  NotificationCenter_Fire("Task", "Status", "sender-1", arguments);
  Dictionary_Release(&arguments);
  // The stream does not end by itself; curl's time limit ends it, well inside the 20 seconds of
  // RunUntil.
  ASSERT_TRUE(RunUntil({&host}, [&] { return body.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
  const std::string raw = body.get();
  // The first chunk: its size line, then the enciphered record.
  const size_t line_end = raw.find("\r\n");
  ASSERT_NE(line_end, std::string::npos) << raw;
  // Chunk sizes are hexadecimal: a line "11c" means 284 bytes. The data starts two bytes after
  // line_end, past the CR and LF.
  const size_t size = std::stoul(raw.substr(0, line_end), nullptr, 16);
  ASSERT_GE(raw.size(), line_end + 2 + size);
  const std::string cipher = raw.substr(line_end + 2, size);
  const std::string file = test::WriteBytes(dir, "record", std::vector<uint8_t>(cipher.begin(), cipher.end()));
  // Deciphered by the cryptography package's RC4 (openssl's command line
  // takes 128-bit RC4 keys only), then read by python's json.
  const auto plain = test::RunCommand(
      "/usr/bin/python3 -c 'import json,sys; from cryptography.hazmat.primitives.ciphers import Cipher, algorithms; "
      "d=Cipher(algorithms.ARC4(bytes.fromhex(\"" + hex + "\")), None).decryptor().update(open(\"" + file +
      "\",\"rb\").read()); d=json.loads(d); "
                                      "print(list(d)[:4], d[\"id\"], d[\"type\"], d[\"notification\"], d[\"sender\"], "
                                      "len(d[\"arguments\"][\"text\"]))'");
  ASSERT_TRUE(plain.has_value());
  // Python keeps the keys in the order read, so the list also checks the order in which the record
  // was written. The first record has id 0, and the final newline comes from print.
  EXPECT_EQ(*plain, "['id', 'type', 'notification', 'sender'] 0 Task Status sender-1 220\n");
}

TEST(EndPointRecordScannerTest, RecordsAreFoundAcrossSplitsAndGarbage) {
  workflow::EndPointRecordScanner scanner;
  std::vector<std::string> records;
  const auto add = [&](std::string_view r) { records.emplace_back(r); };
  // Marks a given-up record with "!", so comparing records also shows that plain garbage between
  // objects is not reported as a bad record.
  const auto bad = [&](std::string_view r) { records.emplace_back("!" + std::string(r)); };
  // The braces and the escaped quote sit inside a string and must not end the record, which the
  // next Feed completes. The "xx" before it is skipped.
  scanner.Feed("xx{\"a\":\"}\\\"{\",", add, bad);
  scanner.Feed("\"b\":{}}junk{\"c\":1}", add, bad);
  scanner.Feed("{\"d\"", add, bad);
  EXPECT_EQ(records, (std::vector<std::string>{"{\"a\":\"}\\\"{\",\"b\":{}}", "{\"c\":1}"}));
  // Drops the half-read {"d" from the last Feed, so the ":2}" that follows is garbage and not the
  // rest of a record.
  scanner.Reset();
  scanner.Feed(":2}", add, bad);
  EXPECT_EQ(records.size(), 2u);
}

// A record that breaks the grammar is given up at its first wrong byte and
// the next object is found, even when that byte opens it.
TEST(EndPointRecordScannerTest, AMalformedRecordIsGivenUpAndTheNextOneFound) {
  struct Case {
    const char* stream;
    // A given-up record holds the bytes before the wrong one: {"a":1] is reported as {"a":1,
    // without the bracket. In {{"b":2} the second brace is wrong for the first object and at the
    // same time opens the next, so both "{" and {"b":2} are reported.
    std::vector<std::string> seen;  // "!" marks a record given up
  } const cases[] = {
      {"{\"a\":1}{not json\n{\"b\":2}", {"{\"a\":1}", "!{", "{\"b\":2}"}},
      {"{{\"b\":2}", {"!{", "{\"b\":2}"}},
      {"{\"a\":[1,{\"x\":}]}{\"b\":2}", {"!{\"a\":[1,{\"x\":", "{\"b\":2}"}},
      {"{\"a\":1]{\"b\":[true,null,-1.5e3,\"]\"]}", {"!{\"a\":1", "{\"b\":[true,null,-1.5e3,\"]\"]}"}},
      {"{\"a\" 1}{\"b\":\"x\ny\"}{\"c\":{}}", {"!{\"a\" ", "!{\"b\":\"x", "{\"c\":{}}"}},
      {"{\"a\":1,}{\"a\":\"\\u00e9 {\"}", {"!{\"a\":1,", "{\"a\":\"\\u00e9 {\"}"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stream);
    // Whole, and one byte at a time.
    for (const size_t step : {std::string_view(c.stream).size(), size_t{1}}) {
      workflow::EndPointRecordScanner scanner;
      std::vector<std::string> seen;
      const std::string_view stream = c.stream;
      // With a step of 1 every record and every error falls across calls, so the scanner has to
      // carry its state over; the result must equal that of the single Feed.
      for (size_t at = 0; at < stream.size(); at += step) {
        scanner.Feed(
            stream.substr(at, step), [&](std::string_view r) { seen.emplace_back(r); },
            [&](std::string_view r) { seen.emplace_back("!" + std::string(r)); });
      }
      EXPECT_EQ(seen, c.seen);
    }
  }
}

// Console logging at DEBUG for one fixture, brought up before the fixture's
// own services and down after them.
struct ConsoleLog {
  ConsoleLog() : core(kDebugFlagConsole) { Log_SetLevel(kLogLevelDebug); }
  test::ScopedCore core;
};

// The order of the bases matters: ConsoleLog is built first and destroyed last, so logging spans
// the whole life of the other base.
class EndPointStreamTest : private ConsoleLog, public EndPointPeerTest {};

// A peer's stream with a record that is no JSON between two that are: both
// notifications are fired, and the broken record is logged.
TEST_F(EndPointStreamTest, AMalformedRecordDoesNotSwallowTheRestOfTheStream) {
  // A host that is not elevated, since an elevated one would not fire the "Test" notifications
  // this test waits for.
  const PlatformElevatedHook previous = Platform_SetElevatedOverride(NotElevated);
  workflow::NotificationEndPoint host;
  Platform_SetElevatedOverride(previous);
  const_cast<core::Printable&>(host.printable()).SetVerboseLevel(1);
  ASSERT_TRUE(host.Start());
  ASSERT_TRUE(RunUntil({&host}, [&] { return host.IsRunning(); }));
  int port = 0;
  const int listener = test::ListenLoopback(&port);
  ASSERT_GE(listener, 0);
  const std::string key = "0123456789abcdef0123456789abcdef";
  // The peer: one response with three enciphered records, then open until
  // the host's end point closes.
  std::thread peer([listener, key] {
    const int fd = ::accept(listener, nullptr, nullptr);
    if (fd < 0) return;
    std::string request;
    char buffer[4096];
    // Reads up to the blank line that ends the request headers, however the bytes are split over
    // reads.
    while (request.find("\r\n\r\n") == std::string::npos) {
      const ssize_t n = ::recv(fd, buffer, sizeof(buffer), 0);
      if (n <= 0) break;
      request.append(buffer, static_cast<size_t>(n));
    }
    // One cipher serves all three records: RC4's key stream runs on from record to record, so the
    // broken one is enciphered in its place too, or the third would not decipher.
    CryptSymmetric* cipher = CryptSymmetric_Create();
    CryptSymmetric_Reset(cipher, &kRC4Interface);
    CryptSymmetric_SetEncryptKey(cipher, reinterpret_cast<const uint8_t*>(key.data()), 32, nullptr, 0);
    std::string response =
        "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nTransfer-Encoding: chunked\r\n"
        "EndPoint-ID: fakepeer\r\n\r\n";
    for (std::string record : {std::string(R"({"id":"0","type":"Test","notification":"One","sender":"p"})"),
                               std::string("{not json\n"),
                               std::string(R"({"id":"2","type":"Test","notification":"Two","sender":"p"})")}) {
      // Enciphers in place, which is why the loop takes each record as a copy it may change. The
      // length stays the same.
      CryptSymmetric_Encrypt(cipher, nullptr, 0, reinterpret_cast<uint8_t*>(record.data()),
                             static_cast<int32_t>(record.size()));
      char size_line[32];
      // The ten bytes of the broken record give the size line "a". No zero-size chunk follows the
      // last record, so the response stays open.
      std::snprintf(size_line, sizeof(size_line), "%zx\r\n", record.size());
      response += size_line + record + "\r\n";
    }
    Class_Release(reinterpret_cast<void**>(&cipher));
    ::send(fd, response.data(), response.size(), MSG_NOSIGNAL);
    // Holds the connection until the host closes it, so that the end of the stream cannot get
    // ahead of the records.
    while (::recv(fd, buffer, sizeof(buffer), 0) > 0) {
    }
    ::close(fd);
  });
  ::testing::internal::CaptureStdout();
  ASSERT_TRUE(host.AddEndPoint(("http://127.0.0.1:" + std::to_string(port) + "/" + key).c_str()));
  // Kept for later instead of asserted here: leaving the test before the join would destroy a
  // running thread, which ends the program.
  const bool both = RunUntil({&host}, [&] { return Count("Test", "Two", "p"); });
  // Must come before the join, because closing the host's side is what releases the peer from its
  // last recv loop.
  host.Reset();
  peer.join();
  ::close(listener);
  const std::string log = ::testing::internal::GetCapturedStdout();
  ASSERT_TRUE(both) << Dump() << log;
  EXPECT_TRUE(Count("Test", "One", "p")) << Dump();
  EXPECT_NE(log.find("ERROR - NotificationEndPoint"), std::string::npos) << log;
  EXPECT_NE(log.find("Invalid - . ()"), std::string::npos) << log;
}

}  // namespace
