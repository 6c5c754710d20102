// Two notification end points in one process, and the stream as curl and
// openssl read it.
#include "workflow/endpoint/endpoint.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "core/aio/asyncsocket.h"
#include "core/data/dictionary.h"
#include "core/notify/notification.h"
#include "core/platform/platform-info.h"
#include "tests/support/main_thread.h"
#include "tests/support/peer_command.h"
#include "tests/support/temp_dir.h"
#include "workflow/endpoint/endpoint-records.h"

namespace {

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
  void TearDown() override {
    NotificationCenter_RemoveObservers(this);
    NotificationCenter_Process();
    NotificationCenter_Remove();
    AsyncSocket_Remove();
  }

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

  bool Count(const char* type, const char* notification, const std::string& sender) const {
    for (const Seen& s : seen) {
      if (s.type == type && s.notification == notification && (sender.empty() || s.sender == sender)) return true;
    }
    return false;
  }

  // Passes of both end points until `done` or 20 s.
  bool RunUntil(std::vector<workflow::NotificationEndPoint*> points, const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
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
  const PlatformElevatedHook previous = Platform_SetElevatedOverride(NotElevated);
  workflow::NotificationEndPoint host;
  Platform_SetElevatedOverride(Elevated);
  workflow::NotificationEndPoint worker;
  Platform_SetElevatedOverride(previous);
  ASSERT_TRUE(host.Start());
  ASSERT_TRUE(worker.Start());
  ASSERT_TRUE(RunUntil({&host, &worker}, [&] { return host.IsRunning() && worker.IsRunning(); }));
  EXPECT_TRUE(Count("NotificationEndPoint", "Running", host.GetInstanceId()));
  host.TrustPid(getpid());
  worker.TrustPid(getpid());
  const std::string url = host.GetWebServerURL();
  ASSERT_TRUE(worker.AddEndPoint(url.c_str()));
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
  Dictionary_SetBooleanByKey(arguments, "canRemote", false);
  NotificationCenter_Fire("Test", "Private", "pinger", arguments);
  Dictionary_Release(&arguments);
  const auto remote_copies = [&](const char* notification) {
    int count = 0;
    for (const Seen& s : seen) count += s.notification == notification && s.arguments == "a=1 isRemote";
    return count;
  };
  // Each side fires the other's copy of the cancel; only the host the ping
  // (an elevated process takes a short list of kinds); a copy has no
  // "canLocal", is not sent back, and what may not leave stays here.
  ASSERT_TRUE(RunUntil({&host, &worker}, [&] { return remote_copies("Cancel") == 2; })) << Dump();
  EXPECT_EQ(remote_copies("Ping"), 1) << Dump();
  EXPECT_EQ(remote_copies("Private"), 0) << Dump();

  // The used path is gone: a second request (from a trusted process) is refused.
  host.TrustPid(getpid());
  const int port = host.GetListenPort();
  const std::string path = url.substr(url.rfind('/'));
  std::future<std::string> answer = std::async(std::launch::async, [port, path] {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::string received;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0) {
      const std::string request = "GET " + path + " HTTP/1.1\r\nEndPoint-ID: again\r\n\r\n";
      ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
      char buffer[4096];
      const ssize_t n = ::recv(fd, buffer, sizeof(buffer), 0);
      if (n > 0) received.assign(buffer, static_cast<size_t>(n));
    }
    ::close(fd);
    return received;
  });
  ASSERT_TRUE(RunUntil({&host, &worker},
                       [&] { return answer.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
  EXPECT_EQ(answer.get().substr(0, 12), "HTTP/1.1 403");

  // The worker's end ends both directions: the host hears "Disconnected".
  worker.Stop();
  worker.Reset();
  ASSERT_TRUE(RunUntil({&host}, [&] { return Count("NotificationEndPoint", "Disconnected", host.GetInstanceId()); }));
}

TEST_F(EndPointPeerTest, AWorkerWhosePeerNeverAnswersHearsDisconnected) {
  workflow::NotificationEndPoint worker;
  ASSERT_TRUE(worker.Start());
  ASSERT_TRUE(RunUntil({&worker}, [&] { return worker.IsRunning(); }));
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
  const std::string key = url.substr(url.rfind('/') + 1);
  std::string hex;
  for (unsigned char c : key) {
    char pair[3];
    std::snprintf(pair, sizeof(pair), "%02x", c);
    hex += pair;
  }
  // The client's pid is known before it connects: until the first trust the
  // filter holds the connection, then lets that process in.
  test::TempDir dir;
  const std::string pid_file = dir.path() + "/pid";
  const std::string command = "sh -c 'echo $$ > " + pid_file + ".tmp && mv " + pid_file + ".tmp " + pid_file +
                              " && exec curl -sN --raw --max-time 3 -H \"EndPoint-ID: curl\" " + url + "' || true";
  std::future<std::string> body =
      std::async(std::launch::async, [command] { return test::RunCommand(command).value_or(""); });
  ASSERT_TRUE(RunUntil({&host}, [&] { return std::filesystem::exists(pid_file); }));
  host.TrustPid(std::stoi(test::ReadFile(pid_file)));
  ASSERT_TRUE(RunUntil({&host}, [&] { return host.IsConnected(); }));
  void* arguments = Dictionary_Create();
  Dictionary_AddString(arguments, "text", std::string(220, 'x').c_str());
  NotificationCenter_Fire("Task", "Status", "sender-1", arguments);
  Dictionary_Release(&arguments);
  ASSERT_TRUE(RunUntil({&host}, [&] { return body.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
  const std::string raw = body.get();
  // The first chunk: its size line, then the enciphered record.
  const size_t line_end = raw.find("\r\n");
  ASSERT_NE(line_end, std::string::npos) << raw;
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
  EXPECT_EQ(*plain, "['id', 'type', 'notification', 'sender'] 0 Task Status sender-1 220\n");
}

TEST(EndPointRecordScannerTest, RecordsAreFoundAcrossSplitsAndGarbage) {
  workflow::EndPointRecordScanner scanner;
  std::vector<std::string> records;
  const auto add = [&](std::string_view r) { records.emplace_back(r); };
  scanner.Feed("xx{\"a\":\"}\\\"{\",", add);
  scanner.Feed("\"b\":{}}junk{\"c\":1}", add);
  scanner.Feed("{\"d\"", add);
  EXPECT_EQ(records, (std::vector<std::string>{"{\"a\":\"}\\\"{\",\"b\":{}}", "{\"c\":1}"}));
  scanner.Reset();
  scanner.Feed(":2}", add);
  EXPECT_EQ(records.size(), 2u);
}

}  // namespace
