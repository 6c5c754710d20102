/*
 * Checks how switches on a command line become the word of debug flags, and how the value of
 * --debug sets the log level on the way. Parsing changes the shared log, so the fixture resets it
 * around each test. The remaining tests set the process-wide flag word and exit code directly and
 * put them back afterwards.
 */
#include "core/core.h"

#include <gtest/gtest.h>

#include "core/runtime/debug.h"
#include "core/runtime/log-internal.h"
#include "core/runtime/log.h"
#include "tests/support/core_environment.h"

namespace {

class DebugFlags : public ::testing::Test {
 protected:
  void SetUp() override { core::Log().Reset(); }
  void TearDown() override { core::Log().Reset(); }
};

TEST_F(DebugFlags, FromSwitches) {
  // Some switches bring further flags along: --debugfile also turns on logging, and --perday and
  // --perprocess share the bits 0x0A, so together 0x8A and 0x20A give 0x28A. When both memory
  // switches are given, --memorytracking replaces --memorycrt. A longer name such as --debugging
  // sets nothing.
  struct Case {
    const char* command_line;
    int flags;
  } const cases[] = {
      {"tarnex", 0},
      {"tarnex --debugging --skin=x", 0},
      {"tarnex --debug", kDebugFlagLog},
      {"tarnex --debug=INFO", kDebugFlagLog},
      {"tarnex --debugfile", kDebugFlagDebugFile | kDebugFlagLog},
      {"tarnex --debugthread", kDebugFlagThread | kDebugFlagLog},
      {"tarnex --perday", 0x8A},
      {"tarnex --perprocess", 0x20A},
      {"tarnex --perday --perprocess", 0x28A},
      {"tarnex --window", kDebugFlagConsole},
      {"tarnex --window --debug", kDebugFlagConsole | kDebugFlagLog},
      {"tarnex --cmdline --commit --append", kDebugFlagCmdLine | kDebugFlagCommit | kDebugFlagAppend},
      {"tarnex --memorycrt", kDebugFlagMemoryCrt},
      {"tarnex --memorycrt --memorytracking", kDebugFlagMemoryTracking},
      {"tarnex --memorytracking --memorytest --memoryreport",
       kDebugFlagMemoryTracking | kDebugFlagMemoryTest | kDebugFlagMemoryReport},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command_line);
    EXPECT_EQ(Debug_BuildInitFlags(c.command_line), c.flags);
  }
}

TEST_F(DebugFlags, DebugValueSetsLogLevel) {
  // Level names match in either case. An unknown name gives the error level, while --debug without
  // a value leaves the level as the reset set it.
  struct Case {
    const char* command_line;
    int level;
  } const cases[] = {
      {"tarnex --debug=warning", kLogLevelWarning},
      {"tarnex --debug=Debug", kLogLevelDebug},
      {"tarnex --debug=INFO", kLogLevelInfo},
      {"tarnex --debug=verbose", kLogLevelError},
      {"tarnex --debug", kLogLevelNone},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command_line);
    // Without this reset the bare --debug in the last row would show the level of the row before.
    core::Log().Reset();
    EXPECT_EQ(Debug_BuildInitFlags(c.command_line), kDebugFlagLog);
    EXPECT_EQ(core::Log().GetLevel(), c.level);
  }
}

TEST(DebugFlagsDeathTest, PerProcessRequiresAppend) {
  EXPECT_DEATH(Debug_SetFlags(kDebugFlagPerProcess | kDebugFlagLog),
               "ABORT - Process logging requires append to be on");
}

TEST(DebugSetFlags, KeepsTheWord) {
  // The word is shared by the whole process, so the old value is restored at the end.
  const int before = Debug_Flags();
  EXPECT_TRUE(Debug_SetFlags(kDebugFlagPerProcess | kDebugFlagAppend));
  EXPECT_EQ(Debug_Flags(), kDebugFlagPerProcess | kDebugFlagAppend);
  Debug_SetFlags(before);
}

TEST(DebugExitCode, KeptUntilChanged) {
  EXPECT_EQ(Debug_ExitCode(), 0);
  Debug_SetExitCode(3);
  EXPECT_EQ(Debug_ExitCode(), 3);
  Debug_SetExitCode(0);
}

}  // namespace
