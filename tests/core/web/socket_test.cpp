/*
 * Checks how one network adapter is picked from an enumeration, how the machine name, address and
 * hardware address keys expand, and how a connected socket pair is made. The selection tests feed
 * hand-built records through a fake enumerator, so they give the same result on any machine. The
 * key tests compare with what the hostname and ip commands report, and skip when those cannot be
 * used. The socket pair tests work on real descriptors; the one that uses them all up runs in a
 * child process.
 */
#include "core/runtime/debug.h"
#include "core/web/socket.h"

#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "core/core.h"
#include "core/crypto/hmac.h"
#include "core/expand/str-expand.h"
#include "core/web/url.h"
#include "tests/support/core_environment.h"
#include "tests/support/ip_peer.h"
#include "tests/support/peer_command.h"
#include "tests/support/temp_dir.h"

namespace {

net_adapter_s Adapter(const char* ipv4, const char* broadcast, bool up) {
  net_adapter_s adapter{};
  inet_pton(AF_INET, ipv4, adapter.ipv4);
  inet_pton(AF_INET, broadcast, adapter.ipv4_broadcast);
  adapter.up = up ? 1 : 0;
  adapter.mac_length = 6;
  adapter.mac[5] = adapter.ipv4[3];
  return adapter;
}

// The record is up, so its refusal cannot be put down to the adapter's state. Its IPv4 fields stay
// zero.
net_adapter_s IPv6Adapter() {
  net_adapter_s adapter{};
  inet_pton(AF_INET6, "fd00::2", adapter.ipv6);
  adapter.is_ipv6 = 1;
  adapter.up = 1;
  return adapter;
}

TEST(Socket, QualifyingAdapters) {
  struct Case {
    const char* name;
    net_adapter_s adapter;
    bool qualifies;
  } cases[] = {
      {"active", Adapter("192.0.2.2", "192.0.2.255", true), true},
      {"down", Adapter("192.0.2.2", "192.0.2.255", false), false},
      {"no address", Adapter("0.0.0.0", "192.0.2.255", true), false},
      {"loopback range", Adapter("127.0.0.2", "127.255.255.255", true), false},
      {"no broadcast or peer", Adapter("10.8.0.1", "0.0.0.0", true), false},
      {"first byte zero only", Adapter("0.1.2.3", "0.1.2.255", true), true},
      {"IPv6", IPv6Adapter(), false},
  };
  for (const Case& c : cases) EXPECT_EQ(Socket_IsQualifyingAdapter(&c.adapter), c.qualifies) << c.name;
}

// The user pointer that FakeEnumerate receives belongs to the caller's callback, so the records
// have to reach it through this variable. A test fills it before calling Socket_FindAdapter.
std::vector<net_adapter_s> fake_records;
// Counts the records handed out by the latest enumeration, including the one at which the callback
// stopped it.
int fake_delivered = 0;

// Each record is delivered as a copy, so a callback cannot change fake_records. A callback that
// returns false ends the loop, but the result is still true: stopping early is not a failed
// enumeration.
bool FakeEnumerate(void* user, net_adapter_callback callback) {
  fake_delivered = 0;
  for (net_adapter_s adapter : fake_records) {
    ++fake_delivered;
    if (!callback(user, &adapter)) break;
  }
  return true;
}

// The IPv6 record and the one without a broadcast address are passed over, so the third is taken.
// The fourth would qualify too, and a delivery count of 3 proves it was not asked for.
TEST(Socket, FindAdapterTakesTheFirstQualifyingRecordAndStops) {
  fake_records = {IPv6Adapter(), Adapter("10.8.0.1", "0.0.0.0", true), Adapter("192.0.2.2", "192.0.2.255", true),
                  Adapter("198.51.100.9", "198.51.100.255", true)};
  net_adapter_s found;
  ASSERT_TRUE(Socket_FindAdapter(FakeEnumerate, &found));
  EXPECT_EQ(found.ipv4[3], 2);
  EXPECT_EQ(found.mac[5], 2);
  EXPECT_EQ(fake_delivered, 3);
}

TEST(Socket, FindAdapterWithOnlyIPv6AndLoopbackFindsNothing) {
  fake_records = {IPv6Adapter(), Adapter("127.0.0.1", "127.0.0.1", true)};
  net_adapter_s found;
  // Filled with 0xff first, so the all-zero result below must have been written by the finder and
  // was not there by chance.
  memset(&found, 0xff, sizeof found);
  EXPECT_FALSE(Socket_FindAdapter(FakeEnumerate, &found));
  const net_adapter_s zero{};
  EXPECT_EQ(memcmp(&found, &zero, sizeof found), 0);
}

std::string Expand(const char* key) {
  std::ostringstream out;
  EXPECT_TRUE(Socket_ExpandKey(key, "ignored", out)) << key;
  return out.str();
}

// Command output ends in a newline, which the machine name does not have.
std::string Trimmed(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text;
}

TEST(Socket, MachineNameKeysIgnoreCase) {
  const auto hostname = test::RunCommand("hostname");
  if (!hostname) GTEST_SKIP() << "hostname not available";
  EXPECT_EQ(Socket_GetLocalMachineName(), Trimmed(*hostname));
  for (const char* key : {"machineName", "MachineName", "machinename", "MACHINENAME"}) {
    EXPECT_EQ(Expand(key), Trimmed(*hostname)) << key;
  }
}

// The first address `ip` reports that the qualifying rule accepts, with its
// interface's hardware address in upper case.
struct Expected {
  // The defaults are what the keys must give when no adapter qualifies.
  std::string ip = "0.0.0.0";
  std::string mac = "00:00:00:00:00:00";
};

// An empty optional means that no comparison is possible and the test skips; a default Expected
// means that no address qualifies, which is still checked.
std::optional<Expected> ExpectedFromIp() {
  const auto peer = test::IpAddresses();
  if (!peer) return std::nullopt;
  // The system lists the IPv4 addresses before the IPv6 ones, so the first
  // IPv4 address in ip's order is the first one enumerated.
  for (const test::IpAddress& a : *peer) {
    if (a.loopback || a.ipv6 || !a.up || a.broadcast.empty() || a.broadcast == "0.0.0.0") continue;
    if (a.address.rfind("127.", 0) == 0 || a.address == "0.0.0.0") continue;
    if (a.mac == "?") return std::nullopt;
    // Sets only the address; the hardware address keeps its zero default unless ip reports one.
    Expected expected{a.address};
    if (!a.mac.empty()) expected.mac = a.mac;
    for (char& c : expected.mac) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    return expected;
  }
  return Expected{};
}

TEST(Socket, IntranetIPAndMACAddressFollowIp) {
  const auto expected = ExpectedFromIp();
  if (!expected) GTEST_SKIP() << "ip or python3 not available, or the adapter's hardware address is not Ethernet";
  EXPECT_EQ(Expand("intranetIP"), expected->ip);
  EXPECT_EQ(Expand("INTRANETIP"), expected->ip);
  EXPECT_EQ(Expand("macAddress"), expected->mac);
  EXPECT_EQ(Expand("MACAddress"), expected->mac);
  EXPECT_EQ(Socket_GetMACAddress(), expected->mac);
}

// "machine" is the start of a known key and "intranetIPv6" extends one, so keys must match whole.
// The stream must stay empty, because the next provider writes to the same output.
TEST(Socket, OtherKeysAreLeftToTheNextProvider) {
  for (const char* key : {"machine", "intranetIPv6", "mac", ""}) {
    std::ostringstream out;
    EXPECT_FALSE(Socket_ExpandKey(key, "", out)) << key;
    EXPECT_EQ(out.str(), "");
  }
}

TEST(Socket, ExpansionAsksTheSocketKeysAfterTheURLKeys) {
  const std::vector<StringExpandKeyProvider> builtin(kDefaultStringExpanders.begin(), kDefaultStringExpanders.end());
  // Must stop the test on failure, since the lines below index up to element 10.
  ASSERT_GE(builtin.size(), 11u);
  EXPECT_EQ(builtin[8], URL_ExpandKey);
  EXPECT_EQ(builtin[9], Socket_ExpandKey);
  EXPECT_EQ(builtin[10], HMAC_ExpandKey);
  EXPECT_EQ(String_Expand("{machineName}@{MachineName:x}", nullptr, nullptr),
            Socket_GetLocalMachineName() + "@" + Socket_GetLocalMachineName());
}

TEST(Socket, InitLogsTheIntranetIPAndTheMachineName) {
  test::TempDir dir;
  const std::string path = dir / "socket.log";
  {
    // The core lives only in this block, so it is torn down before the log file is read.
    test::ScopedCore core(kDebugFlagLog, path.c_str());
    EXPECT_TRUE(Socket_Init());
    EXPECT_TRUE(Socket_Remove());
  }
  const std::string log = test::ReadFile(path);
  std::ostringstream ip;
  Socket_ExpandKey("intranetIP", "", ip);
  EXPECT_NE(log.find("INFO - Intranet IP: " + ip.str() + "\n"), std::string::npos) << log;
  EXPECT_NE(log.find("INFO - Machine Name: " + Socket_GetLocalMachineName() + "\n"), std::string::npos) << log;
}

bool IsNonBlocking(int fd) { return (fcntl(fd, F_GETFL) & O_NONBLOCK) != 0; }

// F_GETFD fails on a descriptor number that is not open and changes nothing on one that is.
bool IsOpen(int fd) { return fcntl(fd, F_GETFD) != -1; }

TEST(SocketPair, EndsAreConnectedAndNonBlocking) {
  int old[2];
  ASSERT_EQ(pipe(old), 0);
  // Both sockets start out owning a pipe end, to show that a successful call closes what they
  // held.
  core::ScopedSocket a(old[0]);
  core::ScopedSocket b(old[1]);
  ASSERT_TRUE(core::Socket::CreateSocketPair(&a, &b));
  ASSERT_TRUE(a.is_valid() && b.is_valid());
  // New descriptors take the lowest free numbers, so this also needs the pair to exist before the
  // old ends are closed; otherwise the old numbers would be open again.
  EXPECT_FALSE(IsOpen(old[0]));
  EXPECT_FALSE(IsOpen(old[1]));
  EXPECT_TRUE(IsNonBlocking(a.get()));
  EXPECT_TRUE(IsNonBlocking(b.get()));

  char buffer[8];
  errno = 0;
  EXPECT_EQ(read(a.get(), buffer, sizeof buffer), -1);
  EXPECT_EQ(errno, EAGAIN);
  ASSERT_EQ(write(a.get(), "ping", 4), 4);
  ASSERT_EQ(read(b.get(), buffer, sizeof buffer), 4);
  EXPECT_EQ(std::string(buffer, 4), "ping");
  ASSERT_EQ(write(b.get(), "pong", 4), 4);
  ASSERT_EQ(read(a.get(), buffer, sizeof buffer), 4);
  EXPECT_EQ(std::string(buffer, 4), "pong");
}

// With every descriptor in use the pair cannot be made; runs in a child so
// the lowered limit does not reach other tests.
void CreateWithoutDescriptors() {
  int held[2];
  if (pipe(held) != 0) exit(2);
  core::ScopedSocket a(held[0]);
  core::ScopedSocket b(held[1]);
  rlimit limit{};
  getrlimit(RLIMIT_NOFILE, &limit);
  // A low limit keeps the loop below short: dup fails once no number under 64 is free.
  limit.rlim_cur = 64;
  if (setrlimit(RLIMIT_NOFILE, &limit) != 0) exit(3);
  std::vector<int> filler;
  for (int fd; (fd = dup(held[0])) != -1;) filler.push_back(fd);
  const bool created = core::Socket::CreateSocketPair(&a, &b);
  // Worked out while the descriptors are still used up, before the cleanup closes any.
  const bool unchanged = a.get() == held[0] && b.get() == held[1] && IsOpen(held[0]) && IsOpen(held[1]);
  // The sanitizers need descriptors of their own while the process exits.
  for (int fd : filler) close(fd);
  exit(!created && unchanged ? 0 : 1);
}

TEST(SocketPairDeathTest, FailureLeavesBothSocketsAsTheyWere) {
  EXPECT_EXIT(CreateWithoutDescriptors(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
