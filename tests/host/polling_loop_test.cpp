// The polling loop of the worker and the self-update process on the real
// default GLib context: its rounds dispatch pending GLib sources, so timers
// here change what the loop sees between rounds.
#include <glib.h>
#include <gtest/gtest.h>

#include "core/data/dictionary.h"
#include "core/notify/notification.h"
#include "core/runtime/core-class.h"
#include "host/host-loop.h"
#include "host/host.h"
#include "tests/support/main_thread.h"
#include "workflow/run/workflow-run.h"
#include "workflow/app/workflow-app.h"
#include "workflow/task/task.h"

namespace {

class PollingLoopTest : public ::testing::Test {
 protected:
  PollingLoopTest() { NotificationCenter_Init(); }
  ~PollingLoopTest() override {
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
  // A run of a document that cannot be had stays open until it is
  // cancelled: a while after it was seen starting, however late that is.
  static Task* run = nullptr;
  run = nullptr;
  NotificationCenter_AddObserver("WorkflowRun", "RunStart", &run, [](void*, const char*, const char*, const char*,
                                                                     void* payload) {
    const char* id = nullptr;
    if (Dictionary_GetStringPtrByKey(payload, "task", &id)) run = static_cast<Task*>(Class_ConvertFromInstanceId(id));
    After(30, [] {
      if (run != nullptr) Task_Cancel(run);
      stopped = true;
    });
    return true;
  });
  After(30, [] {
    NotificationCenter_FireWithJSON("WorkflowRun", "Start", nullptr, R"({"url": "file:///nonexistent/flow.yaml"})");
  });
  EXPECT_TRUE(HostLoop_RunPolling(true));
  NotificationCenter_RemoveObservers(&run);
  EXPECT_TRUE(stopped);
  EXPECT_EQ(WorkflowRun_GetRunningCount(), 0);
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
