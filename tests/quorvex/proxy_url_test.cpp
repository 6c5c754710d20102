/*
 * Checks the text functions beneath proxy selection: whether a URL bypasses the proxy, how a proxy
 * entry is built from a scheme and host, how URLs are taken apart, and two string helpers. They
 * share no state, so each test is a table or a few direct calls. Functions that return allocated
 * text are called through Take, which copies and frees it.
 */
#include "quorvex/proxy-url.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

namespace {

// Takes ownership of a malloc'd string. The returned copy is made before the owner frees the
// original, and null becomes readable text instead of a crash.
std::string Take(char* text) {
  std::unique_ptr<char, decltype(&free)> owner(text, free);
  return text != nullptr ? text : "(null)";
}

// Loopback hosts bypass even without a list, unless "<-loopback>" removes that rule. Order counts,
// as the last matching rule wins: "<-loopback>,localhost" bypasses localhost, the reverse order
// does not. "*.corp.example" needs something before the dot, so corp.example itself is not
// matched, and "<local>" covers names without a dot.
TEST(ProxyBypass, Rules) {
  struct Case {
    const char* url;
    const char* list;
    bool bypass;
  } cases[] = {
      {"http://localhost/", nullptr, true},
      {"http://LocalHost:8080/x", nullptr, true},
      {"http://127.0.0.1/", nullptr, true},
      {"http://[::1]:80/", nullptr, true},
      {"http://example.com/", nullptr, false},
      {nullptr, nullptr, true},
      {"http://localhost/", "<-loopback>", false},
      {"http://localhost/", "<-loopback>,localhost", true},
      {"http://localhost/", "localhost,<-loopback>", false},
      {"http://a.corp.example/", "*.corp.example, 10.0.0.0/8", true},
      {"http://10.4.5.6/", "*.corp.example, 10.0.0.0/8", true},
      {"http://corp.example/", "*.corp.example, 10.0.0.0/8", false},
      {"http://11.4.5.6/", "*.corp.example, 10.0.0.0/8", false},
      {"https://www.corp.example/", ".corp.example", true},
      {"http://build:8080/", "build:8080", true},
      {"http://build/", "build:8080", false},
      {"http://build:80/", "build:8080", false},
      {"http://intranet/", "<local>", true},
      {"http://intra.net/", "<LOCAL>", false},
      {"https://x.example/", "*.example:443,*.example:80", true},
      {"http://[2001:db8::5]:8080/", "2001:db8::/32", true},
      {"http://[2001:db8::5]/", "[2001:db8::5]", true},
      {"http://[2001:db8::5]:8080/", "[2001:db8::5]:8080", true},
      {"http://[2001:db8::5]:8081/", "[2001:db8::5]:8080", false},
      {"http://user:pw@Host.Example:81/p", "host.example:81", true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(should_bypass_proxy(c.url, c.list), c.bypass)
        << (c.url ? c.url : "(null)") << " | " << (c.list ? c.list : "(null)");
}

// A scheme inside the host wins over the argument, and a missing port is filled in from the
// scheme, with 0 for one that is unknown. The scheme keeps its case, though FTP still finds port
// 21.
TEST(ProxyUrl, FromHost) {
  struct Case {
    const char* scheme;
    const char* host;
    const char* entry;
  } cases[] = {
      {"https", "proxy.example:8443", "https://proxy.example:8443"},
      {"http", "proxy.example", "http://proxy.example:80"},
      {"http://", "proxy.example/", "http://proxy.example:80"},
      {"http", "socks://proxy.example", "socks://proxy.example:1080"},
      {"gopher", "proxy.example", "gopher://proxy.example:0"},
      {"FTP", "proxy.example", "FTP://proxy.example:21"},
  };
  for (const auto& c : cases) EXPECT_EQ(Take(get_url_from_host(c.scheme, c.host)), c.entry) << c.host;
}

// The third argument, 7, is the default for a missing or empty port. Digits are read as decimal up
// to the first other character, so "0x10" gives 0 and "010" gives 10. The result is cut to 16
// bits: 65537 - 65536 = 1.
TEST(ProxyUrl, HostPort) {
  struct Case {
    const char* host;
    int port;
  } cases[] = {
      {"[2001:db8::1]:8080", 8080}, {"[2001:db8::1]", 7}, {"example.com", 7},
      {"example.com:0x10", 0},      {"example.com:010", 10}, {"example.com:65537", 1},
      {"example.com:", 7},
  };
  for (const auto& c : cases) EXPECT_EQ(get_host_port(c.host, strlen(c.host), 7), c.port) << c.host;
  // The length ends the text after "example.com", so the port behind it is not seen.
  EXPECT_EQ(get_host_port("example.com:8080", 11, 7), 7);
}

TEST(ProxyUrl, SchemeAndHost) {
  EXPECT_EQ(Take(get_url_scheme("https://a/b", "http")), "https");
  EXPECT_EQ(Take(get_url_scheme("a/b", "http")), "http");
  EXPECT_EQ(get_url_scheme("a/b", nullptr), nullptr);
  // User info, path and query are dropped, but the port stays.
  EXPECT_EQ(Take(get_url_host("http://u:p@h.example:81/p?q")), "h.example:81");
  EXPECT_EQ(Take(get_url_host("h.example/p")), "h.example");
  EXPECT_STREQ(get_port_scheme(1080, "x"), "socks");
  EXPECT_STREQ(get_port_scheme(8080, "x"), "x");
}

TEST(ProxyUrl, TextHelpers) {
  // A writable array, because the trimming happens in place. The result is the number of
  // characters removed, and the inner slashes stay.
  char text[] = "a//b///";
  EXPECT_EQ(str_trim_end(text, '/'), 3);
  EXPECT_STREQ(text, "a//b");
  struct Case {
    const char* text;
    const char* pattern;
    bool ignore_case;
    bool match;
  } cases[] = {
      {"abc", "abc", false, true}, {"abc", "ABC", false, false}, {"abc", "ABC", true, true},
      {"abc", "*", false, true},   {"", "*", false, true},       {"abc", "a*", false, true},
      {"abc", "*c", false, true},  {"abc", "*b", false, false},  {"aXbXc", "a*b*c", false, true},
      {"abc", "a?c", false, false}, {"ab", "abc", false, false},
  };
  // Only "*" is special and it may match nothing, while "?" is an ordinary character. The pattern
  // must cover the whole text, so "*b" does not match "abc".
  for (const auto& c : cases) EXPECT_EQ(str_wildcard_match(c.text, c.pattern, c.ignore_case), c.match) << c.text << " ~ " << c.pattern;
}

}  // namespace
