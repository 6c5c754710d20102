#include "quorvex/dns.h"

#include <gtest/gtest.h>
#include <netdb.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/peer_command.h"

namespace {

using Text = std::unique_ptr<char, decltype(&free)>;

Text Resolve(char* (*resolve)(const char*, int*), const char* host, int* error) {
  return Text(resolve(host, error), free);
}

// The stream addresses `getent ahosts` lists for the host, in its order.
std::vector<std::string> GetentAddresses(const std::string& host) {
  std::vector<std::string> addresses;
  const auto output = test::RunCommand("getent ahosts " + host);
  if (!output) return addresses;
  std::istringstream lines(*output);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream fields(line);
    std::string address, type;
    if (fields >> address >> type && type == "STREAM") addresses.push_back(address);
  }
  return addresses;
}

std::string Join(const std::vector<std::string>& parts) {
  std::string text;
  for (const std::string& part : parts) text += (text.empty() ? "" : ";") + part;
  return text;
}

TEST(Dns, LocalhostResolvesAsGetentLists) {
  const std::vector<std::string> expected = GetentAddresses("localhost");
  if (expected.empty()) GTEST_SKIP() << "getent ahosts localhost gives nothing";
  int error = -1;
  Text all = Resolve(dns_resolve_ex, "localhost", &error);
  ASSERT_NE(all, nullptr);
  EXPECT_EQ(all.get(), Join(expected));
  EXPECT_EQ(error, 0);

  std::string first_ipv4;
  for (const std::string& address : expected) {
    if (first_ipv4.empty() && address.find(':') == std::string::npos) first_ipv4 = address;
  }
  Text one = Resolve(dns_resolve, "localhost", &error);
  ASSERT_NE(one, nullptr);
  EXPECT_EQ(one.get(), first_ipv4);
  EXPECT_EQ(error, 0);
}

TEST(Dns, NumericAddressesResolveToThemselves) {
  int error = -1;
  EXPECT_STREQ(Resolve(dns_resolve, "192.0.2.7", &error).get(), "192.0.2.7");
  EXPECT_STREQ(Resolve(dns_resolve_ex, "2001:db8::1", &error).get(), "2001:db8::1");
  EXPECT_EQ(error, 0);
}

TEST(Dns, ANameWithOnlyIPv6AddressesHasNoIPv4Answer) {
  int error = 0;
  EXPECT_EQ(Resolve(dns_resolve, "::1", &error), nullptr);
  addrinfo hints{.ai_family = AF_INET, .ai_socktype = SOCK_STREAM};
  addrinfo* list = nullptr;
  EXPECT_EQ(error, getaddrinfo("::1", nullptr, &hints, &list));
}

TEST(Dns, FailuresGiveTheirCodes) {
  int error = 0;
  EXPECT_EQ(Resolve(dns_resolve, nullptr, &error), nullptr);
  EXPECT_EQ(error, EINVAL);
  EXPECT_EQ(Resolve(dns_resolve_ex, nullptr, nullptr), nullptr);

  addrinfo hints{.ai_socktype = SOCK_STREAM};
  addrinfo* list = nullptr;
  const int expected = getaddrinfo("does-not-exist.invalid", nullptr, &hints, &list);
  ASSERT_NE(expected, 0);
  EXPECT_EQ(Resolve(dns_resolve_ex, "does-not-exist.invalid", &error), nullptr);
  EXPECT_EQ(error, expected);
}

}  // namespace
