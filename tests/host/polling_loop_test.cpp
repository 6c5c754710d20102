// The polling loop of the worker and the self-update process on the real
// default GLib context: its rounds dispatch pending GLib sources, so timers
// here change what the loop sees between rounds.
#include <glib.h>
#include <gtest/gtest.h>

#include "core/notify/notification.h"
#include "host/host-loop.h"
#include "host/host.h"
#include "tests/support/main_thread.h"
#include "workflow/standin/workflow-run.h"
#include "workflow/app/workflow-app.h"

namespace {

class PollingLoopTest : public ::testing::Test {
 protected:
  PollingLoopTest() { NotificationCenter_Init(); }
  ~PollingLoopTest() override {
    WorkflowRunStandin_SetRunningCount(0);
    if (WorkflowApp_IsInitialized()) WorkflowApp_RemoveMinimal();
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    NotificationCenter_Remove();
  }
  // Runs `change` once `milliseconds` have passed on the GLib clock.
  static void After(int milliseconds, void (*change)()) {
    g_timeout_add(milliseconds, [](gpointer change) {
      reinterpret_cast<void (*)()>(change)();
      return G_SOURCE_REMOVE;
    }, reinterpret_cast<gpointer>(change));
  }
  test::MainThread main_;
};

TEST_F(PollingLoopTest, SelfUpdateEndsOnlyAfterItsWorkflowWasActiveAndStopped) {
  WorkflowApp_InitMinimal("--wfselfupdate");
  static bool stopped = false;
  stopped = false;
  After(30, [] { WorkflowRunStandin_SetRunningCount(1); });
  After(60, [] {
    WorkflowRunStandin_SetRunningCount(0);
    stopped = true;
  });
  EXPECT_TRUE(HostLoop_RunPolling(true));
  EXPECT_TRUE(stopped);
}

TEST_F(PollingLoopTest, SelfUpdateWhoseWorkflowNeverStartsKeepsPollingUntilQuit) {
  WorkflowApp_InitMinimal("--wfselfupdate");
  static bool quit = false;
  quit = false;
  After(60, [] {
    quit = true;
    Host_PlatformRequestQuit();
  });
  const HostLoopHooks* previous = HostLoop_SetHooks(nullptr);
  EXPECT_TRUE(HostLoop_RunPolling(true));
  HostLoop_SetHooks(previous);
  EXPECT_TRUE(quit);
}

TEST_F(PollingLoopTest, WorkerEndsWhenItsEndPointIsGone) {
  // Not initialised: the runtime counts as disconnected.
  EXPECT_TRUE(HostLoop_RunPolling(false));
}

}  // namespace
