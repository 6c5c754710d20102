// The manager's sleep prevention through the platform's own request,
// against a fake login manager on a private bus, on the fake clock.
#include <gtest/gtest.h>

#include <vector>

#include "core/desktop/bus.h"
#include "core/desktop/power-internal.h"
#include "core/desktop/power.h"
#include "core/data/dictionary.h"
#include "tests/support/dbus_peer.h"
#include "tests/support/fake_desktop.h"
#include "tests/support/fake_time.h"
#include "tests/workflow/support/task_fixture.h"
#include "workflow/manager/manager.h"
#include "workflow/task/task.h"
#include "workflow/engine/workflow.h"

namespace {

constexpr const char* kInstall = R"({"install": {"type": "Test"}})";

class ManagerSleepPeerTest : public test::TaskTest {
 protected:
  void SetUp() override {
    if (!bus_.ok()) GTEST_SKIP() << "dbus-daemon is not available";
    Desktop_SetBusAddress(false, bus_.address().c_str());
    WorkflowManager_Init();
    WorkflowManager_SetFlowControl(false);
  }
  void TearDown() override {
    if (!bus_.ok()) return;
    WorkflowManager_Remove();
    Platform_SleepPreventionRemove();
    Desktop_SetBusAddress(false, nullptr);
  }

  test::FakeTime time_{40000.0};
  test::PrivateBus bus_;
  test::FakeDesktop desktop_{bus_.address(), true, false};
};

// Twenty minutes of one install: the same two locks are held throughout
// (every renewal moves their 300 s deadline) and let go when it ends.
TEST_F(ManagerSleepPeerTest, TheLoginManagerLocksAreHeldWhileAnActionRunsAndReleasedAtItsEnd) {
  ::Workflow* workflow = Workflow(kInstall).get();
  ASSERT_TRUE(WorkflowManager_QueueTask(workflow, "install"));
  std::vector<test::FakeDesktop::Lock> locks = desktop_.Locks();
  ASSERT_EQ(locks.size(), 2u);
  EXPECT_EQ(locks[0].what, "idle");
  EXPECT_EQ(locks[1].what, "sleep");
  for (int second = 0; second < 20 * 60; second += 30) {
    time_.Advance(30);
    WorkflowManager_Process();
    Pump();
    core::power::Settle();
    ASSERT_FALSE(test::Released(locks[0])) << second;
    ASSERT_FALSE(test::Released(locks[1])) << second;
  }
  EXPECT_EQ(desktop_.Locks().size(), 2u);

  Task* task = nullptr;
  ASSERT_TRUE(Workflow_FindTaskByName(workflow, "install", &task));
  ASSERT_TRUE(Workflow_IsTaskRunning(workflow, "install"));
  Task_Complete(task, nullptr);
  for (int i = 0; i < 4; ++i) Pump();
  EXPECT_FALSE(WorkflowManager_IsActivated());
  EXPECT_TRUE(test::Released(locks[0], 5000));
  EXPECT_TRUE(test::Released(locks[1], 5000));
}

// Tearing the manager down mid-action lets go of the locks at once.
TEST_F(ManagerSleepPeerTest, RemoveReleasesTheLocksOfARunningAction) {
  ASSERT_TRUE(WorkflowManager_QueueTask(Workflow(kInstall).get(), "install"));
  const std::vector<test::FakeDesktop::Lock> locks = desktop_.Locks();
  ASSERT_EQ(locks.size(), 2u);
  WorkflowManager_Remove();
  EXPECT_TRUE(test::Released(locks[0], 5000));
  EXPECT_TRUE(test::Released(locks[1], 5000));
}

}  // namespace
