/*
 * Checks process start-up and console handling on the running process itself. Limits and signal
 * handlers are read back from the kernel, so a call that merely answers true is not enough. Calls
 * made in the wrong order are tried in death tests, whose statements run in a child process, so
 * the abort and the state it leaves behind do not reach the other tests.
 */
#include "core/platform/platform-init.h"

#include <sys/resource.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <string>

#include "tests/support/temp_dir.h"

namespace {

// A null new action turns sigaction into a pure query: the handler is read and stays installed.
void (*HandlerOf(int signal))(int) {
  struct sigaction action;
  sigaction(signal, nullptr, &action);
  return action.sa_handler;
}

TEST(PlatformInit, RaisesTheSoftOpenFilesLimitOnly) {
  struct rlimit before;
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &before), 0);
  struct rlimit lowered = before;
  // Lowered first so that a rise can be seen: from 256 the soft limit must reach 10000, or the
  // hard limit where that is smaller, such as 4096.
  lowered.rlim_cur = 256;
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &lowered), 0);

  ASSERT_TRUE(Platform_Init());
  struct rlimit after;
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &after), 0);
  EXPECT_EQ(after.rlim_max, before.rlim_max);
  EXPECT_EQ(after.rlim_cur, std::min<rlim_t>(before.rlim_max, 10000));
  EXPECT_TRUE(Platform_Remove());
  // Limits belong to the whole process, so the old one is put back for later tests.
  setrlimit(RLIMIT_NOFILE, &before);
}

TEST(PlatformInitDeathTest, StartAndEndAreGuarded) {
  EXPECT_DEATH(
      {
        Platform_Init();
        Platform_Init();
      },
      "Assertion failed \\(!g_platform_linux.initialized\\) Platform already initialized");
  EXPECT_DEATH(
      {
        Platform_CommonInit();
        Platform_CommonInit();
      },
      "Assertion failed \\(!g_platform.initialized\\) Platform already initialized");
  // The two blocks above initialized only their own child processes, so here the platform is still
  // uninitialized.
  EXPECT_DEATH(Platform_Remove(), "Assertion failed \\(g_platform.initialized\\) Platform not initialized");
}

int g_received = 0;
bool Receive(int signal) {
  g_received = signal;
  return true;
}

TEST(PlatformConsole, ControlSignals) {
  // Whatever handles aborts and bus errors (default, crash handler or a
  // sanitizer) keeps doing so.
  void (*const abort_handler)(int) = HandlerOf(SIGABRT);
  void (*const bus_handler)(int) = HandlerOf(SIGBUS);
  ASSERT_TRUE(Platform_SetupConsoleControl());
  EXPECT_EQ(HandlerOf(SIGPIPE), SIG_IGN);
  EXPECT_EQ(HandlerOf(SIGABRT), abort_handler);
  EXPECT_EQ(HandlerOf(SIGBUS), bus_handler);
  EXPECT_EQ(HandlerOf(SIGINT), Debug_ConsoleControlHandler);

  ASSERT_TRUE(Platform_SetConsoleControlOverride(Receive));
  // raise returns only after the handler has run on this thread, so g_received can be read at
  // once.
  raise(SIGINT);
  EXPECT_EQ(g_received, SIGINT);
  raise(SIGHUP);
  EXPECT_EQ(g_received, SIGHUP);
  // Without a handler the signal is ignored: the test goes on.
  ASSERT_TRUE(Platform_SetConsoleControlOverride(nullptr));
  // Both signals end a process by default, so reaching the next line is the check.
  raise(SIGQUIT);
  raise(SIGPIPE);
  SUCCEED();
}

TEST(PlatformConsole, StandardStreams) {
  EXPECT_EQ(Platform_GetStdHandle(0), stdin);
  EXPECT_EQ(Platform_GetStdHandle(1), stdout);
  EXPECT_EQ(Platform_GetStdHandle(2), stderr);
  EXPECT_EQ(Platform_GetStdHandle(3), nullptr);
  EXPECT_TRUE(Platform_AllocConsole());
  EXPECT_TRUE(Platform_SetConsoleTitle("title"));
  EXPECT_TRUE(Platform_FreeConsole());

  test::TempDir dir;
  FILE* file = fopen((dir / "out").c_str(), "w");
  ASSERT_NE(file, nullptr);
  int written = -1;
  EXPECT_TRUE(Platform_WriteStd(file, "hello", 5, &written));
  EXPECT_EQ(written, 5);
  fclose(file);
  EXPECT_EQ(test::ReadFile(dir / "out"), "hello");
}

TEST(PlatformConsoleDeathTest, WriteNeedsACountOutput) {
  EXPECT_DEATH(Platform_WriteStd(stderr, "x", 1, nullptr), "Pointer is NULL");
}

}  // namespace
