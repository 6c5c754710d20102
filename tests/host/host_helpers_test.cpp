// The host's start-up helpers: build environment, the skin responder's
// head, the known switches.
// GCC 12 reports an uninitialised read inside std::regex's automaton
// (libstdc++) that is not there; it is reported at the header, so the
// whole file takes the exception.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <unistd.h>

#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "core/runtime/cmdline.h"
#include "host/host-internal.h"
#include "tests/support/elf_fixture.h"
#include "tests/support/temp_dir.h"

namespace {

using host::impl::BuildEnvironmentMacros;
using Macros = std::vector<std::pair<std::string, std::string>>;

// Production names match whole and in any letter case: "LIVE" empties StageEnv, while "prods" is
// copied into it like any other name. No environment at all gives no macros, whereas an empty one
// still gives both, each with an empty value.
TEST(HostBuildEnvironmentTest, StageEnvIsEmptyOnlyForProductionNames) {
  struct Case {
    std::optional<std::string> environment;
    Macros macros;
  };
  const Case cases[] = {
      {std::nullopt, {}},
      {"Prod", {{"BuildEnv", "Prod"}, {"StageEnv", ""}}},
      {"production", {{"BuildEnv", "production"}, {"StageEnv", ""}}},
      {"LIVE", {{"BuildEnv", "LIVE"}, {"StageEnv", ""}}},
      {"staging", {{"BuildEnv", "staging"}, {"StageEnv", "staging"}}},
      {"prods", {{"BuildEnv", "prods"}, {"StageEnv", "prods"}}},
      {"", {{"BuildEnv", ""}, {"StageEnv", ""}}},
  };
  for (const Case& c : cases) EXPECT_EQ(BuildEnvironmentMacros(c.environment), c.macros) << c.environment.value_or("(none)");
}

// One handler serves all the responses here, so the test also pins that nothing of an earlier head
// survives the next SetResponse.
TEST(HostSkinHandlerTest, HeadCarriesStatusLengthAndTypeAndDropsCacheHeaders) {
  host::impl::WorkflowSkinHandler handler;
  EXPECT_EQ(handler.GetRequestHeader("Accept"), "");
  EXPECT_TRUE(handler.SetResponse("/skin/flows/example.yaml", 200, 7, 1234));
  // The headers are set after SetResponse, which starts a new head. Three of them must vanish and
  // Last-Modified must pass through unchanged.
  handler.SetResponseHeader("Pragma", "no-cache");
  handler.SetResponseHeader("Cache-Control", "max-age=0");
  handler.SetResponseHeader("Expires", "0");
  handler.SetResponseHeader("Last-Modified", "Tue, 15 Dec 2026 10:00:00 GMT");
  const std::string& head = handler.head();
  EXPECT_TRUE(head.starts_with("HTTP/1.1 200 OK\r\n")) << head;
  // The line breaks on both sides make the pattern cover the whole header line, so a sign, a blank
  // or a unit after the digits would fail.
  EXPECT_TRUE(std::regex_search(head, std::regex("\r\nContent-Length: [0-9]+\r\n"))) << head;
  EXPECT_NE(head.find("Content-Length: 1234\r\n"), std::string::npos);
  EXPECT_NE(head.find("Content-type: "), std::string::npos);
  EXPECT_NE(head.find("Last-Modified: Tue, 15 Dec 2026 10:00:00 GMT\r\n"), std::string::npos);
  for (const char* dropped : {"Pragma", "Cache-Control", "Expires"})
    EXPECT_EQ(head.find(dropped), std::string::npos) << dropped;
  // A refusal replaces the head and answers false.
  EXPECT_FALSE(handler.SetResponse("/missing.yaml", 404, 0, 0));
  EXPECT_TRUE(handler.head().starts_with("HTTP/1.1 404 ")) << handler.head();
  EXPECT_NE(handler.head().find("Content-Length: 0\r\n"), std::string::npos);
  // A length of 2^31 and more is still written as digits only.
  EXPECT_TRUE(handler.SetResponse("/big.json", 200, 0, int64_t{1} << 33));
  // 1 << 33 is 8589934592; a length cut to 32 bits would come out as 0.
  EXPECT_NE(handler.head().find("Content-Length: 8589934592\r\n"), std::string::npos);
}

// Names are looked up without their leading dashes.
TEST(HostKnownSwitchesTest, RoleAndDiagnosticSwitchesAreKnown) {
  for (const char* name : {"crashreport", "wfworker", "wfselfupdate", "type", "skin", "debug", "window", "help",
                           "no-sandbox", "cef", "maxdays", "debuginterop"})
    EXPECT_TRUE(host::impl::IsKnownSwitch(name)) << name;
  // The lookup is exact: case counts, and "skin=" is unknown, so a caller has to cut the name off
  // before the equals sign.
  for (const char* name : {"Skin", "frobnicate", "", "skin="}) EXPECT_FALSE(host::impl::IsKnownSwitch(name)) << name;
}

}  // namespace

namespace {

// The switch goes at the end after one blank, with no blank when the line was empty. A line that
// already holds it, at either end, comes back unchanged.
TEST(HostRestartArgumentsTest, ElevatedIsAddedOnce) {
  using host::impl::ElevatedRestartArguments;
  EXPECT_EQ(ElevatedRestartArguments(""), "--elevated");
  EXPECT_EQ(ElevatedRestartArguments("--skin=/s"), "--skin=/s --elevated");
  EXPECT_EQ(ElevatedRestartArguments("--skin=/s --elevated"), "--skin=/s --elevated");
  EXPECT_EQ(ElevatedRestartArguments("--elevated --skin=/s"), "--elevated --skin=/s");
  // A value that only mentions the switch is no switch.
  EXPECT_EQ(ElevatedRestartArguments("\"--title=--elevated\""), "\"--title=--elevated\" --elevated");
  // Only the whole name counts as present, so a longer switch that begins with it does not stop
  // the addition.
  EXPECT_EQ(ElevatedRestartArguments("--elevatedx"), "--elevatedx --elevated");
}

}  // namespace

namespace {

// Each URL goes through OpenUrlSwitch and back through the command-line reader. Quotes,
// backslashes, blanks and tabs must neither split the field nor let text inside the URL turn into
// a switch of its own.
TEST(HostOpenUrlTest, AUrlBecomesOneOpenFieldWhateverItHolds) {
  for (const char* url : {"tarnex://run?x=1", "tarnex://a\" --elevated --skin=/tmp/x \"", "tarnex://it's \\\"",
                                "tarnex://$(id)`id`", "tarnex://a b\tc"}) {
    const std::optional<std::string> text = host::impl::OpenUrlSwitch(url);
    ASSERT_TRUE(text) << url;
    EXPECT_EQ(CommandLine_GetFieldCount(text->c_str()), 1) << *text;
    EXPECT_FALSE(CommandLine_IsFieldSet(text->c_str(), "elevated")) << *text;
    EXPECT_EQ(CommandLine_GetFieldByName(text->c_str(), "open", 0).value_or("(none)"), url) << *text;
  }
  for (const std::string& url : {std::string("tarnex://a\nb"), std::string("tarnex://a\rb"), std::string("tarnex://a\0b", 12)})
    EXPECT_FALSE(host::impl::OpenUrlSwitch(url));
}

// Of the six items only the second qualifies: its scheme matches in any case and its %22 is
// decoded to a quote. The others are a switch's value, an unlisted scheme, a name without a colon,
// a longer scheme and an empty scheme.
TEST(HostOpenUrlTest, OnlyPositionalUrlsOfListedSchemesAreOpened) {
  std::vector<std::string> items = {"--skin=tarnex://no", "Tarnex://run?a=%22b%22", "other://x", "tarnex", "tarnexx://y",
                                    ":tarnex"};
  // The pointers refer to the strings' own buffers, so items must stay unchanged while they are in
  // use.
  std::vector<char*> pointers;
  for (std::string& item : items) pointers.push_back(item.data());
  EXPECT_EQ(host::impl::UrlsToOpen(pointers, {"tarnex"}), std::vector<std::string>{"Tarnex://run?a=\"b\""});
  // The scheme list is not reduced: two spellings of one scheme give two results for the single
  // matching item.
  EXPECT_EQ(host::impl::UrlsToOpen(pointers, {"tarnex", "TARNEX"}).size(), 2u);
  EXPECT_TRUE(host::impl::UrlsToOpen(pointers, {}).empty());
}

}  // namespace

namespace {

TEST(HostDeveloperSwitchesTest, OnlyAnUnsignedExistingModuleInADeveloperBuild) {
  test::TempDir dir;
  const std::string unsigned_module = dir / "unsigned";
  const std::string signed_module = dir / "signed";
  // Both modules hold the same ELF image, so the appended signature is the only difference between
  // them.
  const std::string elf = test::MakeElf({{".text", "code"}});
  ASSERT_TRUE(test::WriteFile(unsigned_module, elf));
  ASSERT_TRUE(test::WriteFile(signed_module, test::AppendElfSignature(elf, "cms")));
  EXPECT_TRUE(host::impl::DeveloperSwitchesApply(unsigned_module));  // tests are a developer build
  EXPECT_FALSE(host::impl::DeveloperSwitchesApply(dir / "no-such-file"));
  EXPECT_FALSE(host::impl::DeveloperSwitchesApply(signed_module));
}

// A worker's end-point line on its input: one line, at most 2 KiB, nothing
// after it taken; what is not a line in time is no URL.
TEST(ReadEndPointLineTest, OneLineInTimeOrNothing) {
  struct Case {
    std::string input;
    bool close;  // the writer closes after the input
    bool ok;
    std::string url;
  };
  // The limit counts the characters before the newline: a line of exactly this length is accepted,
  // one more "u" is refused.
  const std::string longest(host::impl::kEndPointLineMax, 'u');
  const Case cases[] = {
      {"http://127.0.0.1:5/abc\nrest", false, true, "http://127.0.0.1:5/abc"},
      {"http://127.0.0.1:5/abc\r\n", false, true, "http://127.0.0.1:5/abc"},
      {longest + "\n", false, true, longest},
      {longest + "u\n", false, false, ""},
      {"http://127.0.0.1:5/abc", true, false, ""},   // the input ends first
      {"\n", false, false, ""},                      // empty
      {"http://127.0.0.1:5/abc", false, false, ""},  // no newline in time
  };
  for (const Case& entry : cases) {
    SCOPED_TRACE(entry.input.substr(0, 40));
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    // The whole input is written before the read on this same thread, which works because these
    // few bytes fit in the pipe's buffer.
    ASSERT_EQ(write(ends[1], entry.input.data(), entry.input.size()), static_cast<ssize_t>(entry.input.size()));
    // Closing here makes the reader meet the end of input. In the other cases the writer stays
    // open, so a missing newline can only end in the time-out.
    if (entry.close) close(ends[1]);
    // The old value shows that a failed read empties the URL instead of leaving it alone.
    std::string url = "stale";
    EXPECT_EQ(host::impl::ReadEndPointLine(ends[0], 0.05, &url), entry.ok);
    EXPECT_EQ(url, entry.url);
    // What follows the newline must still be in the pipe for the next reader. The fifth byte of
    // the buffer stays zero and ends the string.
    if (entry.ok && entry.input.find("rest") != std::string::npos) {
      char rest[5] = {};
      EXPECT_EQ(read(ends[0], rest, 4), 4);
      EXPECT_STREQ(rest, "rest");
    }
    close(ends[0]);
    // A write end closed above must not be closed again, as its number may by then belong to
    // another descriptor.
    if (!entry.close) close(ends[1]);
  }
}

}  // namespace
