// Response header rewriting against real peers: the headers of an nginx
// response, and every substitution compared with pcre2test's.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/browser/cef/header_filter_fixture.h"
#include "tests/support/nginx_peer.h"
#include "tests/support/peer_command.h"

namespace {

using test::Headers;
using CefHeaderFilterPeerTest = test::HeaderFilterFixture;

// The head of a GET as curl received it, one pair per header line.
Headers HeadOf(const std::string& url) {
  // Single quotes keep the shell from reading characters of the URL. curl writes the header block
  // to standard output and throws the body away, so the output is the head alone.
  const std::optional<std::string> head = test::RunCommand("curl -s -D - -o /dev/null '" + url + "'");
  Headers headers;
  // A failed curl gives an empty list, which shows up later as "(none)" from ValueOf.
  if (!head.has_value()) return headers;
  // The search starts at the end of the status line, so that line never becomes a header.
  size_t at = head->find("\r\n");
  // `at` stands on the line break before the next header. The blank line that ends the head has no
  // colon and is skipped, after which at + 2 equals the size and the loop stops.
  while (at != std::string::npos && at + 2 < head->size()) {
    const size_t end = head->find("\r\n", at + 2);
    const std::string line = head->substr(at + 2, end - at - 2);
    at = end;
    const size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    // Names keep the case the server sent; the value starts after the colon and one space.
    headers.emplace_back(line.substr(0, colon), line.substr(colon + 2));
  }
  return headers;
}

// Compares names by exact case and returns the first match. "(none)" tells a missing header from
// one with an empty value.
std::string ValueOf(const Headers& headers, const std::string& name) {
  for (const auto& [key, value] : headers)
    if (key == name) return value;
  return "(none)";
}

TEST_F(CefHeaderFilterPeerTest, AnNginxResponseLosesItsFramingHeadersAndGainsTheAdded) {
  test::NginxPeer nginx({.server = "location /page { add_header X-Frame-Options DENY always; "
                                   "add_header Content-Security-Policy \"frame-ancestors 'none'; img-src *\" always; "
                                   "add_header Set-Cookie \"id=1; SameSite=Strict\" always; return 200 ok; }"});
  ASSERT_TRUE(nginx.ok()) << nginx.failure();
  // The port is a wildcard because nginx's port is not fixed here. The rule names and
  // "samesite=strict" are in lower case, while nginx sends mixed case, so the matches must ignore
  // case.
  Configure(R"([{"url": "http://127.0.0.1:*/page", "rules": [
      {"header": "x-frame-options", "pattern": ".*", "replacement": ""},
      {"header": "content-security-policy", "pattern": "frame-ancestors [^;]*", "replacement": "frame-ancestors *"},
      {"header": "set-cookie", "pattern": "samesite=strict", "replacement": "SameSite=None; Secure"},
      {"header": "Access-Control-Allow-Origin", "pattern": "**", "replacement": "*"}]}])");
  const Headers received = HeadOf(nginx.Url("/page"));
  // Proves that nginx sent the header, so its absence below is the filter's work.
  ASSERT_EQ(ValueOf(received, "X-Frame-Options"), "DENY");
  const auto [headers, new_map] = Filter(nginx.Url("/page"), received);
  EXPECT_TRUE(new_map);
  EXPECT_EQ(ValueOf(headers, "X-Frame-Options"), "(none)");
  EXPECT_EQ(ValueOf(headers, "Content-Security-Policy"), "frame-ancestors *; img-src *");
  EXPECT_EQ(ValueOf(headers, "Set-Cookie"), "id=1; SameSite=None; Secure");
  EXPECT_EQ(ValueOf(headers, "Access-Control-Allow-Origin"), "*");
  // No rule names Server, so it must come through with whatever value nginx gave it.
  EXPECT_EQ(ValueOf(headers, "Server"), ValueOf(received, "Server"));
  EXPECT_EQ(headers.back().first, "Access-Control-Allow-Origin");  // additions come last
}

// Each case runs once through pcre2test and once through the filter. For example "(a|b)*c" on
// "xabcABCabc" keeps the last repeat of the group for each match, b, B and b, and gives "xbbBBbb".
TEST_F(CefHeaderFilterPeerTest, SubstitutionsEqualPcre2testsCaselessGlobalReplace) {
  ASSERT_TRUE(test::HaveProgram("pcre2test"));
  const struct {
    const char* pattern;
    const char* subject;
    const char* replacement;
  } cases[] = {
      {"frame-ancestors [^;]*", "Frame-Ancestors 'none'; x", "frame-ancestors *"},
      {"(a|b)*c", "xabcABCabc", "$1$1"},
      {"^(.)(.*)$", "nginx/1.22", "$2$1"},
      {"o", "foo boo", "0"},
      {"x*", "abc", "-"},
      {"(?<v>[0-9]+)", "v1 v22", "<${v}>"},
      {"samesite=[a-z]+", "id=1; SameSite=Lax", "SameSite=None"},
  };
  std::string input;
  std::string rules = "[";
  for (const auto& c : cases) {
    // One pcre2test block: the pattern with its modifiers, the indented subject, and a blank line
    // that ends the subjects. A pattern holding a slash would end early, so none has one.
    input += std::string("/") + c.pattern + "/i,global,replace=" + c.replacement + "\n    " + c.subject + "\n\n";
    if (rules.size() > 1) rules += ",";
    // The case's index forms its own URL, so only its one rule applies to it. Pattern and
    // replacement enter the JSON unescaped and therefore must hold no quote or backslash.
    rules += std::string(R"({"url": "https://h/)") + std::to_string(&c - cases) + R"(", "rules": [{"header": "H", "pattern": ")" +
             c.pattern + R"(", "replacement": ")" + c.replacement + R"("}]})";
  }
  rules += "]";
  const std::string path = dir_ / "pcre2.txt";
  ASSERT_TRUE(test::WriteFile(path, input));
  const std::optional<std::string> output = test::RunCommand("pcre2test -q '" + path + "'");
  ASSERT_TRUE(output.has_value());
  Configure(rules);
  for (const auto& c : cases) {
    const std::string marker = std::string("    ") + c.subject + "\n";
    const size_t at = output->find(marker);
    ASSERT_NE(at, std::string::npos) << *output;
    // pcre2test echoes the subject, then prints the number of replacements, a colon and the
    // result: "o" on "foo boo" gives " 4: f00 b00", of which "f00 b00" is kept. Searching after
    // the marker skips the echoed subject.
    const size_t value_start = output->find(": ", at + marker.size()) + 2;
    const std::string expected = output->substr(value_start, output->find('\n', value_start) - value_start);
    const auto [headers, new_map] = Filter("https://h/" + std::to_string(&c - cases), {{"H", c.subject}});
    EXPECT_EQ(ValueOf(headers, "H"), expected) << c.pattern << " on " << c.subject;
  }
}

}  // namespace
