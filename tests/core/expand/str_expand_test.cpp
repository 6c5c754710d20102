#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "core/runtime/debug.h"
#include "core/text/base64.h"
#include "core/runtime/cmdline.h"
#include "core/core.h"
#include "core/trust/executable.h"
#include "core/crypto/hash.h"
#include "core/crypto/hmac.h"
#include "core/runtime/log.h"
#include "core/files/path.h"
#include "core/platform/platform-dirs.h"
#include "core/platform/platform-file.h"
#include "core/platform/platform-info.h"
#include "core/expand/str-expand.h"
#include "tests/core/data/dictionary_notation.h"
#include "tests/support/core_environment.h"
#include "tests/support/fake_time.h"
#include "tests/support/shell.h"

namespace {

std::string Expand(std::string_view text) { return String_Expand(text, nullptr, nullptr); }

struct Case {
  const char* text;
  const char* expected;
};

void ExpectExpansions(std::initializer_list<Case> cases) {
  for (const Case& c : cases) EXPECT_EQ(Expand(c.text), c.expected) << c.text;
}

// Logs at every level to the console for one scope; Output() ends the capture.
class ConsoleLog {
 public:
  // The core has to be up before the level is set, and the capture starts last so that output from
  // starting up stays out of it.
  ConsoleLog() : core_(kDebugFlagConsole) {
    Log_SetLevel(kLogLevelDebug);
    testing::internal::CaptureStdout();
  }
  // To be called once for each object: it ends the capture, and googletest allows only one capture
  // of standard output at a time.
  std::string Output() { return testing::internal::GetCapturedStdout(); }

 private:
  test::ScopedCore core_;
};

// Resumes one character after each match, so overlapping occurrences count as well.
size_t Occurrences(const std::string& text, const std::string& needle) {
  size_t count = 0;
  for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++count;
  return count;
}

// Braces resolve from the inside out and key names ignore case. A key nobody answers stays as
// written unless it has a default. The default is recognized only directly after the key: behind a
// colon, "||" belongs to the argument, so "{unknownKey:x||fallback}" stays whole. "{this}" stands
// for the output so far, which turns "x{this}" into "xx".
TEST(StringExpand, Grammar) {
  ExpectExpansions({
      {"", ""},
      {"plain/text:with no braces", "plain/text:with no braces"},
      {"a}b{upper:c}d}", "a}bCd}"},
      {"a{unknownKey}b", "a{unknownKey}b"},
      {"{unknownKey||fallback}", "fallback"},
      {"{unknownKey||}", ""},
      {"{unknownKey:x||fallback}", "{unknownKey:x||fallback}"},
      {"{}", "{}"},
      {"a}b", "a}b"},
      {"{abc", "{abc"},
      {"{upper:{copy:abc}}", "ABC"},
      {"{UPPER:abc}", "ABC"},
      {"{env:NO_SUCH_VARIABLE,dflt}", "dflt"},
      {"{env:NO_SUCH_VARIABLE}", "{env:NO_SUCH_VARIABLE}"},
      {"{temp:x}", "{temp:x}"},
      {"{diskSpace}", "{diskSpace}"},
      {"{if:yes,A,B}", "A"},
      {"{if:maybe,A,B}", "B"},
      {"{if:no,A}", ""},
      {"{substring:1,3,abcdef}", "bc"},
      {"{substring:2,-1,abcdef}", "cdef"},
      {"{substring:9,10,abc}", ""},
      {"{limit:10,abc}", "abc"},
      {"{replace:a,b,banana}", "bbnbnb"},
      {"{int64Compare:5,>=,5}", "1"},
      {"{versionCompare:1.10,>,1.9}", "1"},
      {"{add:0x10,1}", "17"},
      {"{div:7,0}", "Infinity"},
      {"{mod:-7,3}", "-1"},
      {"{math:mul,6,7}", "42"},
      {"{int32ToHex:1}", "0100000000000000"},
      {"{toHex:AB}", "4142"},
      {"{capitalize:hello}", "Hello"},
      {"{timeStamp:0}", "19700101000000"},
      {"x{this}", "xx"},
  });
}

// A key given too few parts often yields an empty text, while one without any argument, such as
// "{limit}", stays as written. The last part takes the rest with its commas, so "{if:off,A,B,C}"
// gives "B,C", and "{a||b||c}" splits at the first "||". "{uInt64ToHex:0x0102}" prints the eight
// bytes lowest first: 02, 01, then six zeros.
TEST(StringExpand, MoreArgumentForms) {
  ExpectExpansions({
      {"{lower:AbC}", "abc"},
      {"{uncapitalize:ABC}", "aBC"},
      {"{capitalize:}", ""},
      {"{trim:  a b  }", "a b"},
      {"{trim:x,xxaxx}", "a"},
      {"{limit:2abc}", "ab"},
      {"{limit:-1,abc}", "abc"},
      {"{limit:3}", ""},
      {"{limit}", "{limit}"},
      {"{substring:0,99,abc}", "abc"},
      {"{substring:-1,2,abc}", ""},
      {"{substring:2,1,abc}", ""},
      {"{substring:1,abc}", ""},
      {"{subCopy:0,1,a,b}", "a"},
      {"{replace:,x,abc}", "abc"},
      {"{replace:a,b}", ""},
      {"{replace:an,,banana}", "ba"},
      {"{indexOf:na,banana}", "2"},
      {"{lastIndexOf:na,banana}", "4"},
      {"{indexOf:x,banana}", "-1"},
      {"{indexOf:banana}", ""},
      {"{indexOf}", "{indexOf}"},
      {"{equals:a,a}", "1"},
      {"{equals:a,A}", "0"},
      {"{equals:a}", ""},
      {"{if:on,A,B,C}", "A"},
      {"{if:off,A,B,C}", "B,C"},
      {"{if:true}", ""},
      {"{if:1,A}", "A"},
      {"{int64Compare:-1,<,0}", "1"},
      {"{int64Compare:1,!=,2}", "0"},
      {"{int64Compare:1,<}", ""},
      {"{uInt64Compare:0xFFFFFFFFFFFFFFFF,>,1}", "1"},
      {"{uInt64Compare:7,==,7}", "1"},
      {"{versionCompare:1.2,=,1.2}", "1"},
      {"{versionCompare:x,<,1.2}", ""},
      {"{fromHex:414243}", "ABC"},
      {"{int64ToHex:-1}", "FFFFFFFFFFFFFFFF"},
      {"{uInt64ToHex:0x0102}", "0201000000000000"},
      {"{sub:1,3}", "-2"},
      {"{subtract:1,3}", "-2"},
      {"{mul:-4,5}", "-20"},
      {"{div:-7,2}", "-3"},
      {"{mod:7,-3}", "1"},
      {"{math:add,1,2}", "3"},
      {"{math:pow,1,2}", "{math:pow,1,2}"},
      {"{add:1}", "{add:1}"},
      {"{add:9223372036854775807,1}", "-9223372036854775808"},
      {"{timeStamp:86399}", "19700101235959"},
      {"{timeStamp}", "{timeStamp}"},
      {"{bundleSuffix}{libraryPrefix}{libraryExtension}{toolSuffix}", "libso"},
      {"{moduleBitness}", "64"},
#if defined(__aarch64__) || defined(__arm__)
      {"{moduleArchitecture}", "arm"},
#else
      {"{moduleArchitecture}", "x64"},
#endif
      {"{key:a:b||c}", "{key:a:b||c}"},
      {"{a||b||c}", "b||c"},
      {"}{", "}{"},
  });
}

// Division by zero and the lowest 64-bit value divided by -1 would both raise a signal on common
// processors. The first gives a fixed word, "Infinity" for div and "NaN" for mod, even for 0 by 0.
// The second wraps to the lowest value with remainder 0, just as the other operations wrap on
// overflow.
TEST(StringExpand, MathNeverTraps) {
  ExpectExpansions({
      {"{div:5,0}", "Infinity"},
      {"{mod:5,0}", "NaN"},
      {"{div:0,0}", "Infinity"},
      {"{mod:0,0}", "NaN"},
      {"{div:-9223372036854775808,-1}", "-9223372036854775808"},
      {"{mod:-9223372036854775808,-1}", "0"},
      {"{math:div,-9223372036854775808,-1}", "-9223372036854775808"},
      {"{math:mod,-9223372036854775808,-1}", "0"},
      {"{mul:-9223372036854775808,-1}", "-9223372036854775808"},
      {"{sub:-9223372036854775808,1}", "9223372036854775807"},
  });
}

TEST(StringExpand, RandomAndGuidAreFresh) {
  const std::string random = Expand("{random}");
  EXPECT_EQ(random.size(), 120u);
  EXPECT_NE(random, Expand("{random}"));
  const std::string guid = Expand("{guid:ignored}");
  EXPECT_EQ(guid.size(), 32u);
  EXPECT_EQ(guid.find_first_not_of("0123456789abcdef"), std::string::npos);
}

TEST(StringExpand, TimeIsTakenOncePerCall) {
  // The wall time has a fraction, so the expected value also shows that it is cut off and not
  // rounded up to 1797199498.
  test::FakeTime clock(1000.0, 1797199497.75);
  EXPECT_EQ(Expand("{time} {time60} {TIME:x}"), "1797199497 1797199497 1797199497");
}

// Accepts every key, so the list records exactly those that no built-in provider answered before.
bool Recorder(void* user, const char* key, const char* argument, std::ostream& out) {
  static_cast<std::vector<std::string>*>(user)->push_back(std::string(key) + "|" + argument);
  out << "caller";
  return true;
}

TEST(StringExpand, BuiltInKeysComeBeforeTheCallers) {
  test::FakeTime clock(1000.0, 42.0);
  std::vector<std::string> asked;
  // The output grows from "ax" to "ax42", and "{this}" doubles it to "ax42ax42". The last two keys
  // reach the recorder. It answers "other", so the default "d" is not used.
  EXPECT_EQ(String_Expand("a{copy:x}{time}{this}{mine:a:b}{other||d}", &asked, Recorder), "ax42ax42callercaller");
  // An argument is split off at the first colon only, and a missing one arrives as an empty
  // string.
  EXPECT_EQ(asked, (std::vector<std::string>{"mine|a:b", "other|"}));
}

TEST(StringExpand, ProviderTable) {
  const std::vector<StringExpandKeyProvider> builtin(kDefaultStringExpanders.begin(), kDefaultStringExpanders.end());
  // Four providers of the expander, four shared ones and the HMAC one make nine. The check is
  // fatal because the fixed positions below index into the table.
  ASSERT_GE(builtin.size(), 9u);
  const std::vector<StringExpandKeyProvider> shared = {Path_ExpandKey, Executable_ExpandKey, core::Base64::ExpandKey,
                                                       Hash_ExpandKey};
  EXPECT_EQ(std::vector<StringExpandKeyProvider>(builtin.begin() + 4, builtin.begin() + 8), shared);
  EXPECT_EQ(builtin.back(), HMAC_ExpandKey);
  // The expander's own keys are answered by the first four.
  std::ostringstream out;
  EXPECT_TRUE(builtin[0]("temp", "", out));
  EXPECT_TRUE(builtin[1]("copy", "", out));
  EXPECT_TRUE(builtin[2]("add", "1,2", out));
  EXPECT_TRUE(builtin[3]("timeStamp", "0", out));
}

TEST(StringExpand, ProductVersionOfTheRunningProgram) {
  // Joins two string literals at compile time, so the macro has to be a quoted string.
  EXPECT_EQ(String_Expand("v{productVersion}", nullptr, nullptr), "v" TARNEX_VERSION);
}

// Values for the re-expansion tests; "grow" doubles itself at every level.
bool Values(void*, const char* key, const char* argument, std::ostream& out) {
  const std::string name(key);
  if (name == "greet") {
    out << "{upper:hi}";
  } else if (name == "open") {
    // Leaves a brace open on purpose; the text that follows the key in the input has to close it.
    out << "{upper:";
  } else if (name == "close") {
    out << "a}b";
  } else if (name == "loop") {
    out << "{loop}";
  } else if (name == "grow") {
    out << "{grow}{grow}";
  } else if (name == "echo") {
    out << argument;
  } else {
    // Reports the key as unknown, which leaves it to the default or to stay as written.
    return false;
  }
  return true;
}

// Values go back into the text before it is scanned further. "{open}abc}" becomes "{upper:abc}"
// and then "ABC". A value with an unmatched brace stays as it is.
TEST(StringExpand, ValuesHoldingBracesAreExpandedAgain) {
  const Case cases[] = {
      {"<{greet}>", "<HI>"},
      {"{open}abc}", "ABC"},
      {"{open}", "{upper:"},
      {"{close}", "a}b"},
      {"{echo:{}", "{echo:{}"},
      {"{upper:{echo:x}y}", "XY"},
      {"{echo:{copy:a}}", "a"},
  };
  for (const Case& c : cases) EXPECT_EQ(String_Expand(c.text, nullptr, Values), c.expected) << c.text;
}

TEST(StringExpand, TooDeepValuesStayUnexpanded) {
  ConsoleLog log;
  // The value is its own key, so without a depth limit this would not end. At the limit the text
  // is left in place, and the log quotes the whole input.
  EXPECT_EQ(String_Expand("[{loop}]", nullptr, Values), "[{loop}]");
  const std::string out = log.Output();
  EXPECT_NE(out.find("String expansion failed, too deep macro in macro expansion [{loop}]"), std::string::npos) << out;
}

TEST(StringExpand, TooManyBracesDropTheRest) {
  ConsoleLog log;
  // Sixteen open braces are allowed. The seventeenth drops itself and all that follows, so only
  // the sixteen remain. The second text stays within the limit and comes back whole, which is why
  // the message is logged once.
  const std::string text = std::string(17, '{') + "tail}";
  EXPECT_EQ(Expand(text), std::string(16, '{'));
  EXPECT_EQ(Expand("a" + std::string(16, '{') + "b"), "a" + std::string(16, '{') + "b");
  const std::string out = log.Output();
  EXPECT_EQ(Occurrences(out, "String expansion failed, too many nested braces [" + text + "]"), 1u) << out;
}

TEST(StringExpand, OutputIsCappedAndLoggedOnce) {
  struct Growth {
    std::string text;
    StringExpandProvider provider;
  };
  std::string doubling = "x";
  // Each "{this}" doubles the output, so without a cap forty of them would reach 2 to the power of
  // 40 bytes.
  for (int i = 0; i < 40; ++i) doubling += "{this}";
  const Growth cases[] = {{doubling, nullptr}, {"{grow}", Values}};
  for (const Growth& c : cases) {
    // Created anew for each case, so that the messages of one are not counted for the other.
    ConsoleLog log;
    const std::string expanded = String_Expand(c.text, nullptr, c.provider);
    const std::string out = log.Output();
    // The cap is relative: the length of the input plus a fixed growth, reached exactly.
    EXPECT_EQ(expanded.size(), c.text.size() + kStringExpandMaxGrowth) << c.text;
    EXPECT_EQ(Occurrences(out, "String expansion stopped, output over"), 1u) << out.substr(0, 500);
  }
}

TEST(StringExpand, PlatformKeysAgreeWithTheSystem) {
  EXPECT_EQ(Expand("{temp}"), Platform_GetSpecialPath(kSpecialPathTemp));
  EXPECT_EQ(Expand("{USERHOME}"), Platform_GetSpecialPath(kSpecialPathUserHome));
  EXPECT_EQ(Expand("{workingDirectory}"), Platform_GetSpecialPath(kSpecialPathWorkingDirectory));
  EXPECT_EQ(Expand("{processId}"), std::to_string(getpid()));
  // Names this process by its id, since /proc/self in the command would mean the process that
  // reads the link.
  const auto self = test::RunShell("readlink /proc/" + std::to_string(getpid()) + "/exe");
  ASSERT_TRUE(self);
  std::string name = self->substr(self->rfind('/') + 1);
  while (!name.empty() && name.back() == '\n') name.pop_back();
  EXPECT_EQ(Expand("{moduleFileName}"), name);
  // When the name has no dot, rfind gives npos and the whole name is expected.
  EXPECT_EQ(Expand("{moduleFileTitle}"), name.substr(0, name.rfind('.')));
  const auto cpus = test::RunShell("getconf _NPROCESSORS_ONLN");
  ASSERT_TRUE(cpus);
  EXPECT_EQ(std::stoi(Expand("{cpuCount}")), std::stoi(*cpus));
  const auto memory = test::RunShell("awk '/^MemTotal:/ {print $2}' /proc/meminfo");
  ASSERT_TRUE(memory);
  // MemTotal is given in units of 1024 bytes. The tolerance of 64 MiB allows for the two sides
  // measuring in different ways.
  EXPECT_NEAR(std::stod(Expand("{systemMemory}")), std::stod(*memory) * 1024, 64.0 * 1024 * 1024);
  EXPECT_EQ(Expand("{env:HOME}"), std::getenv("HOME"));
  EXPECT_EQ(Expand("{env:PATH,x}"), std::getenv("PATH"));
  EXPECT_EQ(Expand("{userName}"), Platform_GetUserName());
  EXPECT_EQ(Expand("{systemShortName}"), Platform_GetShortName());
  EXPECT_EQ(Expand("{moduleDistribution}"), Platform_GetModuleDistribution());
  EXPECT_EQ(Expand("{moduleElevated}"), geteuid() == 0 ? "1" : "0");
  const std::string directory = Platform_GetSpecialPath(kSpecialPathTemp);
  // Tests running beside this one write to the same file system.
  EXPECT_NEAR(std::stod(Expand("{diskSpace:" + directory + "}")),
              static_cast<double>(Platform_GetFreeDiskSpace(directory.c_str())), 512.0 * 1024 * 1024);
}

TEST(StringExpand, CommandLineKeys) {
  const auto [count, entries] = core::Arguments::Get();
  std::string joined;
  // Starts at 1 to leave out the program name, with one blank between entries.
  for (int i = 1; i < count; ++i) joined += (i > 1 ? " " : "") + std::string(entries[i]);
  EXPECT_EQ(Expand("{commandLine}"), joined);
  // A switch that is absent gives an empty text, and the key does not stay as written.
  EXPECT_EQ(Expand("{commandLine:noSuchSwitch}"), "");
}

TEST(StringExpandDictionary, ExpandsEveryStringInPlace) {
  test::ScopedDictionary root(test::Build(R"({a:"{upper:x}", n:5, l:["{copy:y}", 2], d:{s:"{unknown}"}})"));
  // Strings inside lists and nested dictionaries are replaced in place and numbers are left alone.
  // An unknown key stays as written and does not make the call fail.
  EXPECT_TRUE(String_ExpandDictionary(root, nullptr, nullptr));
  EXPECT_EQ(test::Describe(root), R"({a:"X", n:5, l:["y", 2], d:{s:"{unknown}"}})");
}

}  // namespace
