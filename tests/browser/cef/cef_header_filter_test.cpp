// Response header rewriting: the rules of the configuration applied to CEF
// header maps of the runtime and the cross-origin whitelist they register.
#include "browser/cef/header-filter.h"

#include <gtest/gtest.h>

#include <string>

#include "skin/app/skin-app.h"
#include "tests/browser/cef/header_filter_fixture.h"

namespace {

using test::Headers;
using browser::cef::RegexHeaderFilter;
using CefHeaderFilterTest = test::HeaderFilterFixture;

TEST_F(CefHeaderFilterTest, RulesRewriteDeleteAndAddHeaders) {
  Configure(R"([
    {"url": "https://a.example/*", "urls": ["http://b.example/*"], "rules": [
      {"header": "x-frame-options", "pattern": ".*", "replacement": ""},
      {"header": "Content-Security-Policy", "pattern": "frame-ancestors [^;]*", "replacement": "frame-ancestors *"},
      {"header": "Content-Security-Policy", "pattern": "script-src", "replacement": "script-src2"},
      {"header": "Access-Control-Allow-Origin", "pattern": "**", "replacement": "*"},
      {"header": "X-Added", "pattern": "**", "replacement": "{frame}"}]},
    {"url": "https://A.EXAMPLE/page", "rules": [
      {"header": "X-Frame-Options", "pattern": ".*", "replacement": "second"},
      {"header": "Server", "pattern": "nginx", "replacement": "other"}]}
  ])");
  // new_map tells whether the filter had to build a second map. It is true once a rule changes or
  // deletes a received header; additions alone leave it false.
  const struct {
    const char* url;
    Headers given;
    Headers expected;
    bool new_map;
  } cases[] = {
      // A lower-case rule deletes a mixed-case header; the first entry that
      // changes a header wins, a later entry still changes another.
      {"https://a.example/page",
       {{"Server", "nginx"}, {"X-Frame-Options", "DENY"}, {"Content-Security-Policy", "frame-ancestors 'none'; script-src x"}},
       {{"Server", "other"}, {"Content-Security-Policy", "frame-ancestors *; script-src2 x"},
        {"Access-Control-Allow-Origin", "*"}, {"X-Added", "SAMEORIGIN"}},
       true},
      // Nothing changed: the additions go to the given map.
      {"http://b.example/x", {{"Server", "nginx"}}, {{"Server", "nginx"}, {"Access-Control-Allow-Origin", "*"},
                                                    {"X-Added", "SAMEORIGIN"}}, false},
      // A header the response has and a rule changes drops its addition;
      // unchanged, both the received and the added one stay.
      {"https://a.example/", {{"X-Added", "kept"}}, {{"X-Added", "kept"}, {"Access-Control-Allow-Origin", "*"},
                                                     {"X-Added", "SAMEORIGIN"}}, false},
      {"https://c.example/", {{"X-Frame-Options", "DENY"}}, {{"X-Frame-Options", "DENY"}}, false},
      // A header without value before the first change stays out of the new
      // map like every empty one.
      {"https://a.example/page", {{"s", ""}, {"Server", "nginx"}},
       {{"Server", "other"}, {"Access-Control-Allow-Origin", "*"}, {"X-Added", "SAMEORIGIN"}}, true},
  };
  for (const auto& c : cases) {
    const auto [headers, new_map] = Filter(c.url, c.given);
    // The comparison covers order and duplicates: received headers keep their order and additions
    // follow, so X-Added can appear twice.
    EXPECT_EQ(headers, c.expected) << c.url;
    EXPECT_EQ(new_map, c.new_map) << c.url;
  }
  EXPECT_TRUE(RegexHeaderFilter::ShouldFilter(Url("HTTPS://A.example/deep/path")));
  EXPECT_FALSE(RegexHeaderFilter::ShouldFilter(Url("https://a.example")));
}

// Changing a header ignores the case of its name, but cancelling an addition does not. "X-Tag:
// old" becomes "new" and drops the addition, while "x-tag: old" becomes "new" and the added X-Tag
// still appears beside it.
TEST_F(CefHeaderFilterTest, AnAdditionIsCancelledOnlyByAChangeToTheSameSpelling) {
  Configure(R"([{"url": "*", "rules": [
      {"header": "X-Tag", "pattern": "**", "replacement": "added"},
      {"header": "X-Tag", "pattern": "old", "replacement": "new"}]}])");
  EXPECT_EQ(Filter("https://h/", {{"X-Tag", "old"}}).first, (Headers{{"X-Tag", "new"}}));
  EXPECT_EQ(Filter("https://h/", {{"x-tag", "old"}}).first, (Headers{{"x-tag", "new"}, {"X-Tag", "added"}}));
}

TEST_F(CefHeaderFilterTest, BadRulesAndFailedSubstitutionsLeaveHeadersAlone) {
  // Four ways for a rule to have no effect: no replacement, a pattern that does not compile, a
  // result that is too long, and an entry with an empty URL list. Were the last one applied, H
  // would turn from "a" into "b".
  const std::string log = Configure(R"([
    {"url": "*", "rules": [
      {"header": "H", "pattern": "a"},
      {"header": "Bad", "pattern": "(", "replacement": "x"},
      {"header": "Long", "pattern": "x", "replacement": "yyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyy"}]},
    {"urls": [], "rules": [{"header": "H", "pattern": "a", "replacement": "b"}]}])");
  // The rule without a replacement is already refused while the configuration is read, so its
  // error is in this log and not in the one captured around Filter.
  EXPECT_NE(log.find("ERROR - Unable to add response header rule (H) (a)"), std::string::npos) << log;
  ::testing::internal::CaptureStdout();
  // 200 matches of 64 bytes each: more than 8192 bytes.
  const auto [headers, new_map] = Filter("https://h/", {{"Bad", "("}, {"Long", std::string(200, 'x')}, {"H", "a"}});
  // GoogleTest allows one capture of standard output at a time, so this one has to end before
  // another can begin.
  const std::string filter_log = ::testing::internal::GetCapturedStdout();
  // The long result would take 200 * 64 = 12800 bytes. The header keeps its received value whole
  // and is neither cut nor dropped.
  EXPECT_EQ(headers, (Headers{{"Bad", "("}, {"Long", std::string(200, 'x')}, {"H", "a"}}));
  EXPECT_FALSE(new_map);
  // The broken pattern is reported when the filter runs. "(()" is the pattern "(" inside the
  // message's own parentheses, and the text after the bracket is not compared.
  EXPECT_NE(filter_log.find("ERROR - Failed to compile regex pattern in response header rule  (() ["), std::string::npos)
      << filter_log;
}

TEST_F(CefHeaderFilterTest, PatternHostsAreWhitelistedPerScheme) {
  const std::string log = Configure(R"([
    {"url": "https://*.sub.example/*", "rules": [{"header": "A", "pattern": "a", "replacement": "b"}]},
    {"urls": ["plain.example/x", "ftp://files.example/", "http*://*.wild.example:8080/"],
     "rules": [{"header": "A", "pattern": "a", "replacement": "b"}]}])");
  // The runtime's record lists the whitelist calls as source origin, target scheme, target host
  // and a flag that is 1 when subdomains are included.
  const std::string record = test::ReadFile(dir_ / "record");
  std::string origin = SkinApp_GetContentUrl();
  // An origin has no trailing slash, but the content URL ends in one.
  origin.pop_back();
  const std::string prefix = "cef_add_cross_origin_whitelist_entry " + origin + " ";
  // A leading "*." becomes the flag 1 and leaves the host. A pattern without a scheme, like one
  // with "http*", yields an entry for https and one for http, and the port 8080 is dropped. The
  // newline added in the check keeps a line from matching just the start of a longer one.
  for (const std::string& line : {prefix + "https sub.example 1", prefix + "https plain.example 0",
                                  prefix + "http plain.example 0", prefix + "https wild.example 1",
                                  prefix + "http wild.example 1"})
    EXPECT_NE(record.find(line + "\n"), std::string::npos) << line << "\n" << record;
  // The pattern named https alone, so http must not be opened for that host.
  EXPECT_EQ(record.find(prefix + "http sub.example"), std::string::npos) << record;
  // An ftp pattern gets no entry, only the error checked below.
  EXPECT_EQ(record.find("files.example"), std::string::npos) << record;
  EXPECT_NE(log.find("ERROR - Unable to add host to cross-origin whitelist (ftp://files.example/) (T:files.example)"),
            std::string::npos)
      << log;
}

}  // namespace
