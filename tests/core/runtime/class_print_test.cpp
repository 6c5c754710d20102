/*
 * Checks how a class record turns a formatted message into prefixed lines and decides where they
 * go. Log passes its arguments to ClassPrint_VLog, which calls the record's print function once
 * for each line; with Capture there, the lines end up in `g_lines`. That vector is global, so
 * SetUp empties it before each test. Other tests cover verbose levels and forwarding to an owner's
 * function.
 */
#include "core/runtime/core-class.h"

#include <gtest/gtest.h>

#include <cstdarg>
#include <string>
#include <vector>

#include "core/core.h"
#include "core/runtime/class-print.h"
#include "core/runtime/debug.h"
#include "core/runtime/log-internal.h"
#include "core/runtime/log.h"
#include "core/text/str-printf.h"
#include "tests/support/core_environment.h"
#include "tests/support/temp_dir.h"

namespace {

// Stands in for a handle family's print function: keeps the finished lines.
std::vector<std::string> g_lines;

// Ignores `user`, so a test may put any pointer value into the record's `print_user`.
bool Capture(void* user, const char* format, ...) {
  std::string line;
  va_list args;
  va_start(args, format);
  String_VPrintFormat(format, line, args);
  va_end(args);
  g_lines.push_back(line);
  return true;
}

struct ClassPrintFixture : ::testing::Test {
  bool Log(int indent, const char* format, ...) {
    va_list args;
    va_start(args, format);
    const bool result = ClassPrint_VLog(&record, indent, format, args);
    va_end(args);
    return result;
  }

  void SetUp() override { g_lines.clear(); }

  // Must stay above `record`, whose initializer reads it. The -1 there stands for a verbose level
  // that has not been asked for yet.
  const char* id = "0123456789abcdef0123456789abcdef";
  ClassPrintStruct record{id, "Widget", nullptr, -1, this, Capture};
};

using ClassPrint = ClassPrintFixture;

// A run of breaks counts as one, so "a\r\n\nb" gives two lines, and breaks at either end add none.
// An empty message still prints its prefix, while one made only of breaks prints nothing.
TEST_F(ClassPrint, SplitsAtRunsOfLineBreaks) {
  struct Case {
    const char* message;
    std::vector<std::string> lines;
  } const cases[] = {
      {"", {"Widget.01234567 - "}},
      {"one", {"Widget.01234567 - one"}},
      {"a\r\n\nb", {"Widget.01234567 - a", "Widget.01234567 - b"}},
      {"\n\nlead", {"Widget.01234567 - lead"}},
      {"trail\n", {"Widget.01234567 - trail"}},
      {"\r\n", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    g_lines.clear();
    EXPECT_TRUE(Log(0, "%s", c.message));
    EXPECT_EQ(g_lines, c.lines);
  }
}

TEST_F(ClassPrint, PrefixCarriesSuffixAndIndent) {
  record.suffix = "cache";
  Log(2, "value %d", 7);
  // Indent 2 puts eight spaces after the separator, four for each level.
  EXPECT_EQ(g_lines, std::vector<std::string>{"Widget.01234567.cache -         value 7"});
}

TEST_F(ClassPrint, ObjectWithoutIdShowsThePrintUser) {
  record.id = "";
  // The name shows the low 32 bits as eight digits, keeping leading zeros: 0x1234abcd00c0ffee
  // gives 00c0ffee.
  record.print_user = reinterpret_cast<void*>(0x1234abcd00c0ffeeULL);
  Log(0, "x");
  EXPECT_EQ(g_lines, std::vector<std::string>{"Widget.00c0ffee - x"});
}

TEST_F(ClassPrint, VerboseLevelIsAskedOnceAndCached) {
  EXPECT_FALSE(ClassPrint_IsVerboseLevel(&record, 0));
  // The -2 records that the question was asked and no level found, which differs from the initial
  // -1, so it need not be asked again.
  EXPECT_EQ(record.verbose, -2);

  record.verbose = 3;
  EXPECT_TRUE(ClassPrint_IsVerboseLevel(&record, 3));
  EXPECT_FALSE(ClassPrint_IsVerboseLevel(&record, 4));
  EXPECT_EQ(record.verbose, 3);
}

TEST_F(ClassPrint, VerboseLevelOfTheNameFromTheLog) {
  test::TempDir directory;
  test::ScopedCore core(kDebugFlagLog, (directory / "print.log").c_str());
  core::Log().Init("tarnex --verbose=2Widget", directory / "print.log");
  EXPECT_TRUE(ClassPrint_IsVerboseLevel(&record, 2));
  EXPECT_FALSE(ClassPrint_IsVerboseLevel(&record, 3));
  EXPECT_EQ(record.verbose, 2);
  // Starts the log again without a level for Widget, so that the setting does not reach later
  // tests.
  core::Log().Init("tarnex --verbose=", directory / "print.log");
}

// A record printing to the process log is taken only while the log takes
// DEBUG lines; an owner's function always is, and gets the line.
TEST_F(ClassPrint, TakenWhenTheLogOrAnOwnerTakesTheLine) {
  test::TempDir directory;
  const struct {
    int flags;
    bool to_log;
    bool taken;
  } cases[] = {
      {0, true, false},
      {0, false, true},
      {kDebugFlagConsole, true, false},  // the console alone takes INFO and above
      {kDebugFlagLog, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "flags " << c.flags << (c.to_log ? " to the log" : " to an owner"));
    test::ScopedCore core(c.flags, (directory / "taken.log").c_str());
    record.print = c.to_log ? ClassPrint_PrintDebug : Capture;
    EXPECT_EQ(ClassPrint_IsTaken(&record), c.taken);
    g_lines.clear();
    // Logging returns true even in the cases where no output takes the line, so the result does
    // not tell whether it was printed.
    EXPECT_TRUE(Log(0, "line %d", 1));
    EXPECT_EQ(g_lines.size(), c.to_log ? 0u : 1u);
  }
}

bool Forward(ClassLogFunction log, const char* format, ...) {
  va_list args;
  va_start(args, format);
  const bool result = ClassPrint_VForward(log, &g_lines, format, args);
  va_end(args);
  return result;
}

// An owner's function gets each line formatted, as one "%s" argument.
TEST_F(ClassPrint, ForwardHandsTheFormattedLineToTheOwner) {
  // "%.8s" keeps the first eight characters of the id, and "%*s" with width 4 and an empty text
  // gives four spaces.
  EXPECT_TRUE(Forward(Capture, "%s.%.8s - %*s%d", "Widget", id, 4, "", 7));
  EXPECT_TRUE(Forward(Capture, "%s", std::string(2000, 'x').c_str()));
  ASSERT_EQ(g_lines.size(), 2u);
  EXPECT_EQ(g_lines[0], "Widget.01234567 -     7");
  // Of 2000 characters 1023 arrive: forwarding cuts a longer line without reporting a failure.
  EXPECT_EQ(g_lines[1], std::string(1023, 'x'));
  // Without a function the line goes to the process log.
  EXPECT_TRUE(Forward(nullptr, "%s", "to the log"));
  EXPECT_EQ(g_lines.size(), 2u);
}

}  // namespace
