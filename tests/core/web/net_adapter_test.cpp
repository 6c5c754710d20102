#include "core/web/net-adapter.h"

#include <gtest/gtest.h>
#include <arpa/inet.h>

#include <algorithm>
#include <bit>
#include <string>
#include <tuple>
#include <vector>

#include "tests/support/ip_peer.h"

namespace {

std::vector<net_adapter_s> Enumerate() {
  std::vector<net_adapter_s> records;
  EXPECT_TRUE(net_adapter_enum(&records, [](void* user, net_adapter_s* adapter) {
    static_cast<std::vector<net_adapter_s>*>(user)->push_back(*adapter);
    return true;
  }));
  return records;
}

std::string Numeric(int family, const void* address) {
  char text[INET6_ADDRSTRLEN];
  return inet_ntop(family, address, text, sizeof text) != nullptr ? text : "";
}

int PrefixLength(const uint8_t* mask, size_t length) {
  int bits = 0;
  for (size_t i = 0; i < length; ++i) bits += std::popcount(mask[i]);
  return bits;
}

std::string Mac(const net_adapter_s& adapter) {
  std::string text;
  for (int i = 0; i < adapter.mac_length; ++i) {
    char pair[4];
    snprintf(pair, sizeof pair, i ? ":%02x" : "%02x", adapter.mac[i]);
    text += pair;
  }
  return text;
}

bool AllZero(const uint8_t* bytes, size_t length) {
  return std::all_of(bytes, bytes + length, [](uint8_t b) { return b == 0; });
}

// name, IPv6, address, prefix, broadcast, MAC ("?" when not comparable), up
using Row = std::tuple<std::string, bool, std::string, int, std::string, std::string, bool>;

Row RowOf(const net_adapter_s& adapter, bool compare_mac) {
  const bool ipv6 = adapter.is_ipv6 == 1;
  const std::string broadcast = ipv6 || AllZero(adapter.ipv4_broadcast, 4) ? "" : Numeric(AF_INET, adapter.ipv4_broadcast);
  return {adapter.name,
          ipv6,
          ipv6 ? Numeric(AF_INET6, adapter.ipv6) : Numeric(AF_INET, adapter.ipv4),
          ipv6 ? PrefixLength(adapter.ipv6_netmask, 16) : PrefixLength(adapter.ipv4_netmask, 4),
          broadcast,
          compare_mac ? Mac(adapter) : "?",
          adapter.up == 1};
}

TEST(NetAdapter, MatchesTheAddressesIpReports) {
  const auto peer = test::IpAddresses();
  if (!peer) GTEST_SKIP() << "ip or python3 not available";
  std::vector<Row> expected;
  for (const test::IpAddress& a : *peer) {
    if (!a.loopback) expected.emplace_back(a.name, a.ipv6, a.address, a.prefix, a.broadcast, a.mac, a.up);
  }
  std::vector<Row> actual;
  for (const net_adapter_s& adapter : Enumerate()) {
    const auto peer_row = std::find_if(peer->begin(), peer->end(), [&](const test::IpAddress& a) { return a.name == adapter.name; });
    actual.push_back(RowOf(adapter, peer_row == peer->end() || peer_row->mac != "?"));
  }
  std::sort(expected.begin(), expected.end());
  std::sort(actual.begin(), actual.end());
  EXPECT_EQ(actual, expected);
}

TEST(NetAdapter, RecordsKeepTheOtherFamilyAndReservedBytesZero) {
  for (const net_adapter_s& adapter : Enumerate()) {
    SCOPED_TRACE(adapter.name);
    EXPECT_TRUE(AllZero(adapter.reserved1, sizeof adapter.reserved1));
    EXPECT_TRUE(AllZero(adapter.reserved2, sizeof adapter.reserved2));
    EXPECT_EQ(adapter.reserved3, 0);
    if (adapter.is_ipv6) {
      EXPECT_TRUE(AllZero(adapter.ipv4, 4));
      EXPECT_TRUE(AllZero(adapter.ipv4_netmask, 4));
      EXPECT_TRUE(AllZero(adapter.ipv4_broadcast, 4));
    } else {
      EXPECT_TRUE(AllZero(adapter.ipv6, 16));
      EXPECT_TRUE(AllZero(adapter.ipv6_netmask, 16));
    }
    EXPECT_NE(adapter.ipv4[0], 127);
  }
}

TEST(NetAdapter, StopsWhenTheCallbackAnswersFalse) {
  if (Enumerate().empty()) GTEST_SKIP() << "no interface address besides loopback";
  int calls = 0;
  EXPECT_TRUE(net_adapter_enum(&calls, [](void* user, net_adapter_s*) {
    ++*static_cast<int*>(user);
    return false;
  }));
  EXPECT_EQ(calls, 1);
}

}  // namespace
