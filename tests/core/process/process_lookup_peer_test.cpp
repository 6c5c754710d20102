// Process lookup and socket owners against real peers: a python3 child holds
// loopback connections, and ss names their owners independently.
#include "core/platform/platform-process.h"

#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <string>

#include "tests/core/process/launch_support.h"
#include "tests/support/shell.h"

namespace {

constexpr const char* kPython = "/usr/bin/python3";

// Listens on 127.0.0.1 and on ::ffff:127.0.0.1 (a dual-stack IPv6 socket),
// connects to both; connects to the test's server (the port in its argument)
// from a reusable port and listens once more; prints the ports and waits for
// its input to end.
constexpr const char* kHolder =
    "import socket,sys\n"
    "l4=socket.socket(); l4.bind(('127.0.0.1',0)); l4.listen()\n"
    "c4=socket.create_connection(l4.getsockname())\n"
    "l6=socket.socket(socket.AF_INET6); l6.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_V6ONLY, 0)\n"
    "l6.bind(('::ffff:127.0.0.1',0)); l6.listen()\n"
    "c6=socket.create_connection(('127.0.0.1', l6.getsockname()[1]))\n"
    "l2=socket.socket(); l2.bind(('127.0.0.1',0)); l2.listen()\n"
    "cs=socket.socket(); cs.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)\n"
    "cs.bind(('127.0.0.1',0)); cs.connect(('127.0.0.1', int(sys.argv[1])))\n"
    "print(l4.getsockname()[1], c4.getsockname()[1], l6.getsockname()[1], cs.getsockname()[1],\n"
    "      l2.getsockname()[1], flush=True)\n"
    "sys.stdin.read()\n";

class ProcessLookupPeerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (access(kPython, X_OK) != 0) GTEST_SKIP() << "no " << kPython;
    const std::string script = scope_.dir() / "holder.py";
    ASSERT_TRUE(test::WriteFile(script, kHolder));
    // Other tests run python3 peers beside this one, which come and go: the
    // holder runs from a copy of the interpreter that only it runs, so a
    // lookup by name finds the holder and nothing else.
    interpreter_ = scope_.dir() / ("python3-holder-" + std::to_string(getpid()));
    std::error_code copied;
    std::filesystem::copy_file(kPython, interpreter_, copied);
    ASSERT_FALSE(copied) << copied.message();
    chmod(interpreter_.c_str(), 0755);
    server_ = Listen();
    ASSERT_GE(server_, 0);
    ASSERT_TRUE(Platform_PipeOpen(&in_, "", 0, 0));
    ASSERT_TRUE(Platform_PipeOpen(&out_, "", 0, kPlatformPipeRead));
    const std::string arguments = script + " " + std::to_string(PortOf(server_));
    ASSERT_TRUE(Platform_Execute(interpreter_.c_str(), arguments.c_str(), "", kPlatformLaunchAsInvoker, in_, out_,
                                 nullptr, &process_));
    pid_ = Platform_ProcessGetId(process_);
    const std::string ports = test::ReadUntil(out_->descriptors[0], "\n");
    ASSERT_EQ(sscanf(ports.c_str(), "%d %d %d %d %d", &listen4_, &client4_, &listen6_, &shared_, &listen2_), 5)
        << ports;
  }
  void TearDown() override {
    for (const int descriptor : {server_, accepted_, own_})
      if (descriptor >= 0) close(descriptor);
    if (process_ == nullptr) return;
    if (in_ != nullptr) Platform_PipeClose(&in_);  // end of input ends the holder
    test::WaitForExit(pid_);
    Platform_ProcessDelete(&process_);
    Platform_PipeClose(&out_);
  }

  test::LaunchScope scope_{false, false};
  std::string interpreter_;
  PlatformPipe* in_ = nullptr;
  PlatformPipe* out_ = nullptr;
  PlatformProcess* process_ = nullptr;
  int pid_ = 0;
  int listen4_ = 0, client4_ = 0, listen6_ = 0, shared_ = 0, listen2_ = 0;
  int server_ = -1, accepted_ = -1, own_ = -1;

  static sockaddr_in Loopback(int port) {
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
  }
  static int PortOf(int descriptor) {
    sockaddr_in address = {};
    socklen_t length = sizeof address;
    getsockname(descriptor, reinterpret_cast<sockaddr*>(&address), &length);
    return ntohs(address.sin_port);
  }
  static int Listen() {
    const int descriptor = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const sockaddr_in address = Loopback(0);
    if (bind(descriptor, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        listen(descriptor, 4) != 0) {
      close(descriptor);
      return -1;
    }
    return descriptor;
  }
};

constexpr uint8_t kLoopback[4] = {127, 0, 0, 1};

TEST_F(ProcessLookupPeerTest, SocketOwnersAgreeWithSs) {
  for (const int port : {listen4_, client4_, listen6_}) {
    SCOPED_TRACE(port);
    int owner = 0;
    ASSERT_TRUE(Platform_SocketGetPID(kLoopback, port, &owner));
    EXPECT_EQ(owner, pid_);
    EXPECT_TRUE(core::SocketEnsurePID(kLoopback, port, pid_));
    EXPECT_FALSE(core::SocketEnsurePID(kLoopback, port, getpid()));
    const auto listed = test::RunShell("ss -tanpH 'sport = :" + std::to_string(port) + "'");
    ASSERT_TRUE(listed.has_value());
    EXPECT_NE(listed->find("pid=" + std::to_string(pid_) + ","), std::string::npos) << *listed;
  }
  const uint8_t other[4] = {127, 0, 0, 2};
  int owner = 0;
  EXPECT_FALSE(Platform_SocketGetPID(other, client4_, &owner));
  EXPECT_EQ(owner, -1);
  EXPECT_FALSE(core::SocketEnsurePID(other, client4_, pid_));
  EXPECT_FALSE(core::SocketEnsurePID(kLoopback, client4_, 0));
}

// Owners found lately are looked at first, yet each answer is a process
// that holds the socket now: the child found a moment ago is no answer for
// this process's own socket, and a socket whose holder has gone has none.
TEST_F(ProcessLookupPeerTest, ARecentOwnerAnswersOnlyForSocketsItHolds) {
  int owner = 0;
  ASSERT_TRUE(Platform_SocketGetPID(kLoopback, client4_, &owner));
  ASSERT_EQ(owner, pid_);
  ASSERT_TRUE(Platform_SocketGetPID(kLoopback, PortOf(server_), &owner));
  EXPECT_EQ(owner, getpid());
  ASSERT_TRUE(Platform_SocketGetPID(kLoopback, client4_, &owner));
  EXPECT_EQ(owner, pid_);
  Platform_PipeClose(&in_);  // end of input ends the holder
  test::WaitForExit(pid_);
  EXPECT_FALSE(Platform_SocketGetPID(kLoopback, listen4_, &owner));
  EXPECT_EQ(owner, -1);
}

// Connecting sockets share a local port when their remote ends differ: the
// owner asked for is the one connected to this process's server, whichever
// the kernel lists first.
TEST_F(ProcessLookupPeerTest, ASharedClientPortNamesThePeerOfOurServer) {
  accepted_ = accept(server_, nullptr, nullptr);
  ASSERT_GE(accepted_, 0);
  own_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int reuse = 1;
  ASSERT_EQ(setsockopt(own_, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse), 0);
  const sockaddr_in local = Loopback(shared_);
  const sockaddr_in remote = Loopback(listen2_);
  ASSERT_EQ(bind(own_, reinterpret_cast<const sockaddr*>(&local), sizeof local), 0) << strerror(errno);
  ASSERT_EQ(connect(own_, reinterpret_cast<const sockaddr*>(&remote), sizeof remote), 0) << strerror(errno);
  const auto listed = test::RunShell("ss -tanH 'sport = :" + std::to_string(shared_) + "'");
  ASSERT_TRUE(listed.has_value());
  EXPECT_EQ(std::count(listed->begin(), listed->end(), '\n'), 2) << *listed;
  int owner = 0;
  ASSERT_TRUE(Platform_SocketGetPID(kLoopback, shared_, &owner));
  EXPECT_EQ(owner, pid_);
  EXPECT_TRUE(core::SocketEnsurePID(kLoopback, shared_, pid_));
  EXPECT_FALSE(core::SocketEnsurePID(kLoopback, shared_, getpid()));
}

TEST_F(ProcessLookupPeerTest, FindsTheChildByNameWildcardAndEnumeration) {
  const std::string path = Platform_ProcessGetPathById(pid_);
  ASSERT_EQ(path, interpreter_);
  const std::string name = path.substr(path.rfind('/') + 1);
  std::string upper = name;
  std::transform(upper.begin(), upper.end(), upper.begin(), ::toupper);
  struct Case {
    std::string pattern;
  } const cases[] = {{name}, {upper}, {"*/" + name}, {"*" + upper}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pattern);
    int found = 0;
    ASSERT_TRUE(Platform_FindProcess(c.pattern.c_str(), &found));
    EXPECT_EQ(found, pid_);
  }
  int found = 0;
  EXPECT_FALSE(Platform_FindProcess("no-such-program-anywhere", &found));
  EXPECT_EQ(found, -1);

  bool seen_child = false;
  bool seen_self = false;
  PlatformFind record;
  PlatformProcessFind* cursor = nullptr;
  ASSERT_TRUE(Platform_ProcessFindFirst(&record, &cursor));
  do {
    if (record.process_id == pid_) {
      seen_child = true;
      EXPECT_EQ(record.parent_process_id, getpid());
      EXPECT_EQ(record.name, path);
      EXPECT_EQ(record.process_name.rfind("python3", 0), 0u);
    }
    seen_self |= record.process_id == getpid();
  } while (Platform_ProcessFindNext(cursor, &record));
  Platform_ProcessFindClose(&cursor);
  EXPECT_EQ(cursor, nullptr);
  EXPECT_TRUE(seen_child);
  EXPECT_TRUE(seen_self);
  EXPECT_EQ(Platform_GetParentProcessId(pid_), getpid());
  EXPECT_EQ(Platform_GetParentProcessId(1), 0);  // init's parent is the kernel
}

}  // namespace
