#include <gtest/gtest.h>
#include <arpa/inet.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "quorvex/dns.h"
#include "tests/support/ip_peer.h"

namespace {

using Text = std::unique_ptr<char, decltype(&free)>;

std::string Take(char* text) {
  Text owned(text, free);
  return owned ? owned.get() : "(null)";
}

// The records the fake enumeration delivers.
std::vector<net_adapter_s> fake_records;

bool FakeEnumerate(void* user, net_adapter_callback callback) {
  for (net_adapter_s adapter : fake_records) {
    if (!callback(user, &adapter)) break;
  }
  return true;
}

bool FailingEnumerate(void*, net_adapter_callback) { return false; }

net_adapter_s IPv4(const char* address, bool up) {
  net_adapter_s adapter{};
  inet_pton(AF_INET, address, adapter.ipv4);
  adapter.up = up ? 1 : 0;
  return adapter;
}

net_adapter_s IPv6(const char* address, bool up) {
  net_adapter_s adapter{};
  inet_pton(AF_INET6, address, adapter.ipv6);
  adapter.is_ipv6 = 1;
  adapter.up = up ? 1 : 0;
  return adapter;
}

net_adapter_s Both(const char* ipv4, const char* ipv6) {
  net_adapter_s adapter = IPv4(ipv4, true);
  inet_pton(AF_INET6, ipv6, adapter.ipv6);
  return adapter;
}

TEST(MyIpAddress, PicksRecordsThatAreUpWithAnIPv4Address) {
  struct Case {
    const char* name;
    std::vector<net_adapter_s> records;
    const char* first;
    const char* all;
  } cases[] = {
      {"none", {}, "(null)", "(null)"},
      {"only IPv6", {IPv6("fd00::2", true)}, "(null)", "(null)"},
      {"down", {IPv4("192.0.2.2", false)}, "(null)", "(null)"},
      {"zero first byte", {IPv4("0.1.2.3", true)}, "(null)", "(null)"},
      {"mixed",
       {IPv4("10.0.0.1", false), IPv6("fd00::2", true), IPv4("192.0.2.2", true), IPv4("198.51.100.9", true)},
       "192.0.2.2",
       "192.0.2.2;198.51.100.9"},
      {"IPv6 beside IPv4", {Both("192.0.2.2", "fd00::2"), IPv4("10.1.1.1", true)}, "192.0.2.2",
       "192.0.2.2;fd00::2;10.1.1.1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fake_records = c.records;
    EXPECT_EQ(Take(my_ip_address_from(FakeEnumerate, false)), c.first);
    EXPECT_EQ(Take(my_ip_address_from(FakeEnumerate, true)), c.all);
  }
  EXPECT_EQ(my_ip_address_from(FailingEnumerate, true), nullptr);
}

TEST(MyIpAddress, TextsAreCutToTheSizeOfTheFirstPass) {
  // One record leaves room for 18 bytes in the short form and 48 in the long
  // form, short of a full IPv6 text beside an IPv4 text.
  fake_records = {Both("203.0.113.255", "2001:db8:ffff:ffff:ffff:ffff:ffff:ffff")};
  const std::string all = Take(my_ip_address_from(FakeEnumerate, true));
  EXPECT_EQ(all.size(), 47u);
  EXPECT_EQ(all, std::string("203.0.113.255;2001:db8:ffff:ffff:ffff:ffff:ffff:ffff").substr(0, 47));
  EXPECT_EQ(Take(my_ip_address_from(FakeEnumerate, false)), "203.0.113.255");
}

TEST(MyIpAddress, MatchesTheUpIPv4AddressesIpReports) {
  const auto peer = test::IpAddresses();
  if (!peer) GTEST_SKIP() << "ip or python3 not available";
  std::string expected;
  for (const test::IpAddress& a : *peer) {
    if (a.loopback || a.ipv6 || !a.up || a.address.rfind("0.", 0) == 0) continue;
    expected += (expected.empty() ? "" : ";") + a.address;
  }
  if (expected.empty()) {
    EXPECT_EQ(Take(my_ip_address()), "(null)");
    EXPECT_EQ(Take(my_ip_address_ex()), "(null)");
    return;
  }
  EXPECT_EQ(Take(my_ip_address_ex()), expected);
  EXPECT_EQ(Take(my_ip_address()), expected.substr(0, expected.find(';')));
}

}  // namespace
