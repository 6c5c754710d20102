/*
 * Feeds tables of strings to two converters and compares the exact text they return. One turns the
 * result of a PAC script into a comma-separated list of proxy URLs and returns an error code, and
 * the other turns a list of hosts into a bypass list. Entries that cannot be used are dropped
 * without an error, while too many entries fail the whole call.
 */
#include "quorvex/proxy-list.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

namespace {

TEST(ProxyListTest, PacAnswersBecomeLists) {
  struct {
    const char* answer;
    const char* list;
  } cases[] = {
      {"PROXY p:80; DIRECT", "http://p:80,direct://"},
      {"proxy p:3128;direct", "http://p:3128,direct://"},
      {"HTTP a:1; HTTPS b:2; SOCKS c:3; SOCKS5 d:4; SOCKS4 e:5", "http://a:1,https://b:2,socks://c:3,socks://d:4,socks4://e:5"},
      {"PROXY [2001:db8::1]:8080", "http://[2001:db8::1]:8080"},
      {"PROXY host-1.example", "http://host-1.example"},
      {"", ""},
      {" ; ;DIRECT; ", "direct://"},
      // Left out: unknown keywords, bad hosts, bad ports, DIRECT with an address.
      {"FTP f:21; PROXY a:1", "http://a:1"},
      {"PROXY a b:1; PROXY x@y:1; PROXY a/b:1; PROXY a:0; PROXY a:65536; PROXY a:; PROXY a:1x; DIRECT", "direct://"},
      {"PROXY ; DIRECT x:1; PROXY [zz::1]:1", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer);
    // Starts non-empty so that the rows expecting "" also prove the output is replaced.
    std::string list = "stale";
    EXPECT_EQ(proxy_list_from_pac(c.answer, &list), 0);
    EXPECT_EQ(list, c.list);
  }
}

TEST(ProxyListTest, MoreThanThirtyTwoEntriesIsARangeError) {
  std::string answer;
  // Ports start at 1 because an entry with port 0 is dropped and would not count towards the
  // limit.
  for (int i = 0; i < kProxyListMaxEntries; ++i) answer += "PROXY p:" + std::to_string(i + 1) + ";";
  std::string list;
  EXPECT_EQ(proxy_list_from_pac(answer, &list), 0);
  EXPECT_EQ(std::count(list.begin(), list.end(), ','), kProxyListMaxEntries - 1);
  // The list still holds the full answer of the call before, so the empty result shows that an
  // error clears it.
  EXPECT_EQ(proxy_list_from_pac(answer + "DIRECT", &list), ERANGE);
  EXPECT_EQ(list, "");
}

TEST(ProxyListTest, HostListsBecomeBypassLists) {
  struct {
    const char* hosts;
    const char* list;
  } cases[] = {
      {"example.com", "example.com,.example.com"},
      {".example.com,*.b.org", "example.com,.example.com,b.org,.b.org"},
      {"*", "*"},
      {"10.0.0.0/8, fd00::/8", "10.0.0.0/8,fd00::/8"},
      {"::1 [::2]:443 host:8080", "[::1],[::2]:443,host:8080,.host:8080"},
      {" , ,. ", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.hosts);
    EXPECT_EQ(proxy_bypass_list_from_hosts(c.hosts), c.list);
  }
}

}  // namespace
