#include "quorvex/cidr.h"

#include <gtest/gtest.h>

namespace {

TEST(Cidr, IPv4Ranges) {
  struct Case {
    const char* address;
    const char* range;
    bool inside;
  } cases[] = {
      {"10.1.2.3", "10.0.0.0/8", true},     {"10.1.2.3", "10.0.0.0/16", false},
      {"192.168.7.9", "0.0.0.0/0", true},   {"10.1.2.3", "10.1.2.3/32", true},
      {"10.1.2.3", "10.1.2.3/33", false},   {"10.1.2.3", "10.0.0.0", false},
      {"10.1.2.3", "10.0.0.0/", false},     {"10.1.2.3", "10.0.0.0/8x", false},
      {"10.1.2.3", "10.0.0.0/-1", false},   {"not-an-ip", "10.0.0.0/8", false},
      {"10.1.2.3", "bogus/8", false},       {"10.129.0.1", "10.128.0.0/9", true},
      {"10.127.0.1", "10.128.0.0/9", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_ipv4_in_cidr_range(c.address, c.range), c.inside) << c.address << " " << c.range;
}

TEST(Cidr, IPv6Ranges) {
  struct Case {
    const char* address;
    const char* range;
    bool inside;
  } cases[] = {
      {"2001:db8:1:2:ffff:ffff:ffff:ffff", "2001:db8:1:2::/64", true},
      {"2001:db8:1:2:8000::", "2001:db8:1:2::/65", false},
      {"2001:db8:1:2:7fff::", "2001:db8:1:2::/65", true},
      {"::1", "::/0", true},
      {"::1", "::1/128", true},
      {"::1", "::1/129", false},
      {"::1", "::1", false},
      {"10.0.0.1", "::/0", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_ipv6_in_cidr_range(c.address, c.range), c.inside) << c.address << " " << c.range;
}

}  // namespace
