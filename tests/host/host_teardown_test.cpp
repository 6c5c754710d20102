// The tear-down against core threads still running: it waits for them
// before the global queue goes, and keeps the queue when one does not end.
// Each case runs the host's start-up and tear-down in a child process of
// its own (the test binary's core is taken down there first).
#include <unistd.h>
#include "tests/support/source_dir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "core/runtime/cmdline.h"
#include "core/threads/eventqueue.h"
#include "core/threads/thread.h"
#include "host/host.h"
#include "tests/support/core_environment.h"
#include "tests/support/fake_time.h"

namespace {

std::atomic<bool> g_release{false};

// A core thread that works a while, then posts to the main thread.
void* PostLate(void*) {
  while (!g_release.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EventQueue_Add(nullptr, nullptr, nullptr, 0, [](void*, void*) { return true; });
  return nullptr;
}

// Brings the host up as a crash-report sender (it ends start-up at once),
// starts the thread, tears down and exits with the host's exit code.
[[noreturn]] void StartAndTearDown(bool release_after_a_while) {
  test::CoreDown();
  // The host's console log goes where the death test reads.
  dup2(STDERR_FILENO, STDOUT_FILENO);
  std::string program = "tarnex", report = "--crashreport", id = "--crashid=beef", send = "--crashautosend";
  std::string skin = "--skin=" TARNEX_SOURCE_DIR "/examples/bundle", debug = "--debug", window = "--window";
  char* argv[] = {program.data(), report.data(), id.data(), send.data(), skin.data(), debug.data(), window.data(),
                  nullptr};
  CommandLine_Init(7, argv);
  const bool run = Host_Init("", 0);
  void* thread = nullptr;
  Thread_Begin(&thread, nullptr, PostLate);
  std::thread releaser;
  if (release_after_a_while)
    releaser = std::thread([] {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      g_release = true;
    });
  Host_Remove();
  const int code = Host_GetExitCode();
  if (releaser.joinable()) releaser.join();
  std::_Exit(run ? 2 : code);
}

// The test holds the thread's handle to the end, so the core's tear-down
// finds that block live and ends with 137 instead of 0.
TEST(HostTearDownDeathTest, WaitsForACoreThreadBeforeTheGlobalQueueGoes) {
  EXPECT_EXIT(StartAndTearDown(true), ::testing::ExitedWithCode(137), "Host: Core_Remove");
}

TEST(HostTearDownDeathTest, KeepsTheQueueWhenACoreThreadOutlivesTheWait) {
  EXPECT_EXIT(
      {
        // The ten seconds pass on the fake clock.
        test::FakeTime clock;
        clock.SetTick(0.5);
        StartAndTearDown(false);
      },
      ::testing::ExitedWithCode(137), "ERROR - 1 core threads still run at exit: the global event queue is kept");
}

}  // namespace
