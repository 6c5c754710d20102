/*
 * Tests the manager's queue through its public calls: which actions start, wait or are refused,
 * how dependencies are ordered, which actions are offered next, and when activation and the sleep
 * hook switch. Actions are test tasks that stay running until a test ends them, and the clock is
 * fake, so a test sets the pace itself: queue an action, run a pass to let it start, finish it,
 * and run another pass for the follow-up. What the manager does is read from its getters, from the
 * recorded notifications and from the recorded sleep calls.
 */
#include "workflow/manager/manager.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "core/data/dictionary.h"
#include "core/notify/notification.h"
#include "core/runtime/core-class.h"
#include "tests/support/death_cases.h"
#include "tests/support/fake_time.h"
#include "tests/workflow/support/task_fixture.h"
#include "workflow/task/task.h"
#include "workflow/engine/workflow.h"

namespace {

// Every action holds until the test completes it.
constexpr const char* kFull = R"({
  "state": {"type": "Test"}, "start": {"type": "Test"}, "install": {"type": "Test"},
  "uninstall": {"type": "Test"}, "update": {"type": "Test"}, "repair": {"type": "Test"},
  "launch": {"type": "Test"}, "unload": {"type": "Test"}})";

// Global because the hook is a plain function without a user pointer; the fixture clears it for
// each test.
std::vector<bool> g_sleep;

bool RecordSleep(bool prevent) {
  g_sleep.push_back(prevent);
  return true;
}

class ManagerQueueTest : public test::TaskTest {
 protected:
  // The order matters: the old sleep calls are dropped before the manager starts, and the hook is
  // set once the manager exists. The observer is registered with &events_ as its user pointer,
  // which is also the key for removing it.
  ManagerQueueTest() {
    g_sleep.clear();
    WorkflowManager_Init();
    WorkflowManager_SetSleepHook(RecordSleep);
    // The queue on its own: no workflow is driven from "load" to "unload".
    WorkflowManager_SetFlowControl(false);
    NotificationCenter_AddInstanceObserver(nullptr, nullptr, nullptr, &events_, RecordEvent);
  }
  // The observer goes first, so nothing the manager sends while it is removed is recorded into a
  // test that is over.
  ~ManagerQueueTest() override {
    NotificationCenter_RemoveObservers(&events_);
    WorkflowManager_Remove();
  }

  // Keeps every "WorkflowManager" notification and, of the "Workflow" ones, only "Status"; all
  // others return early. The payload is turned into JSON on the spot, so an entry does not depend
  // on the payload's lifetime, and a null payload is stored as an empty string.
  static bool RecordEvent(void* user, const char* type, const char* notification, const char* sender,
                          void* payload) {
    if (std::strcmp(type, "WorkflowManager") != 0 && std::strcmp(type, "Workflow") != 0) return true;
    if (std::strcmp(type, "Workflow") == 0 && std::strcmp(notification, "Status") != 0) return true;
    auto* events = static_cast<std::vector<std::pair<std::string, std::string>>*>(user);
    events->emplace_back(std::string(type) + "/" + notification, payload != nullptr ? test::ToJSON(payload) : "");
    return true;
  }

  ::Workflow* Add(const char* document = kFull) { return Workflow(document).get(); }
  static std::string Id(::Workflow* workflow) { return Class_ConvertToInstanceId(workflow); }

  // One pass of the manager a second later, and the main loop after it.
  void Pass() {
    // Two rounds: the first pumps deliver what the manager just started or queued, the second come
    // after the poll interval, for work that waits on a poll. A pass therefore moves the clock by
    // 1 s plus kWorkflowPollInterval.
    time_.Advance(1.0);
    WorkflowManager_Process();
    for (int i = 0; i < 4; ++i) Pump();
    time_.Advance(kWorkflowPollInterval);
    for (int i = 0; i < 4; ++i) Pump();
  }

  Task* Running(::Workflow* workflow, const char* name) {
    Task* task = nullptr;
    return Workflow_FindTaskByName(workflow, name, &task) ? task : nullptr;
  }
  bool IsRunning(::Workflow* workflow, const char* name) { return Workflow_IsTaskRunning(workflow, name); }

  // Ends the running action with that outcome; "errors" are listed in its result.
  void Finish(::Workflow* workflow, const char* name, bool successful, std::vector<std::string> errors = {}) {
    // A fatal assertion leaves only this helper, not the calling test, which goes on after the
    // failure is reported.
    Task* task = Running(workflow, name);
    ASSERT_NE(task, nullptr) << name;
    void* result = Dictionary_Create();
    Dictionary_SetBooleanByKey(result, "successful", successful);
    // Without errors the key is left out altogether instead of holding an empty list.
    if (!errors.empty()) Dictionary_AddStringList(result, "errors", errors);
    Task_Complete(task, result);
    Dictionary_Release(&result);
    // Delivers the completion without calling WorkflowManager_Process, so tests run a Pass
    // afterwards where a waiting action is to start.
    for (int i = 0; i < 4; ++i) Pump();
  }

  std::string Available(::Workflow* workflow) {
    std::string names;
    return WorkflowManager_GetTaskAvailability(Id(workflow).c_str(), &names) ? names : "<none>";
  }

  int Count(const std::string& line) const {
    return static_cast<int>(
        std::count_if(events_.begin(), events_.end(), [&](const auto& event) { return event.first == line; }));
  }
  std::string Last(const std::string& line) const {
    for (auto it = events_.rbegin(); it != events_.rend(); ++it)
      if (it->first == line) return it->second;
    return "<none>";
  }

  // Members are built before the constructor body, so the fake clock is in place when
  // WorkflowManager_Init runs.
  test::FakeTime time_{5000.0};
  std::vector<std::pair<std::string, std::string>> events_;
};

TEST_F(ManagerQueueTest, TrackedActionsActivateAndHoldSleepUntilTheLastEnds) {
  ::Workflow* a = Add();
  EXPECT_TRUE(WorkflowManager_QueueTask(a, "install"));
  EXPECT_TRUE(WorkflowManager_IsActivated());
  EXPECT_EQ(Count("WorkflowManager/Activate"), 1);  // synchronous
  EXPECT_EQ(g_sleep, std::vector<bool>{true});
  EXPECT_FALSE(WorkflowManager_QueueTask(a, "install"));  // already active
  Pass();
  ASSERT_TRUE(IsRunning(a, "install"));
  Finish(a, "install", true);
  Pass();
  EXPECT_FALSE(WorkflowManager_IsActivated());
  EXPECT_EQ(Count("WorkflowManager/Deactivate"), 1);
  EXPECT_EQ(g_sleep, (std::vector<bool>{true, false}));
  EXPECT_EQ(Available(a), "uninstall,repair,launch");
}

TEST_F(ManagerQueueTest, UntrackedActionsStartAtOnceAndAreNeverActive) {
  ::Workflow* a = Add();
  ::Workflow* b = Add();
  // Install takes the single slot, so the launch of b can run only if it is not counted against
  // the limit.
  WorkflowManager_SetMaximumActiveTasks(1);
  ASSERT_TRUE(WorkflowManager_QueueTask(a, "install"));
  ASSERT_TRUE(WorkflowManager_QueueTask(b, "launch"));
  Pass();
  EXPECT_TRUE(IsRunning(b, "launch"));
  EXPECT_EQ(g_sleep, std::vector<bool>{true});
  EXPECT_FALSE(WorkflowManager_QueueTask(a, "nothing,else"));
}

TEST_F(ManagerQueueTest, LimitsMakeOtherWorkflowsWaitAndBelowOneMeanNone) {
  struct Case {
    int limit;
    bool second_waits;
  } cases[] = {{1, true}, {2, false}, {0, false}, {-1, false}, {-5, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.limit);
    // The same manager serves each case, so the limit is set anew here and the recorded calls are
    // emptied at the end of the loop.
    WorkflowManager_SetMaximumActiveTasks(c.limit);
    ::Workflow* a = Add();
    ::Workflow* b = Add();
    ASSERT_TRUE(WorkflowManager_QueueTask(a, "install"));
    ASSERT_TRUE(WorkflowManager_QueueTask(b, "install"));
    Pass();
    EXPECT_TRUE(IsRunning(a, "install"));
    EXPECT_EQ(IsRunning(b, "install"), !c.second_waits);
    if (c.second_waits) {
      EXPECT_EQ(Count("Workflow/Status"), 2);  // a started, b waits
      EXPECT_TRUE(std::any_of(events_.begin(), events_.end(), [](const auto& event) {
        return event.second == R"({"queued":true,"queuedDependencies":false})";
      }));
      // Unlike a repeat of an active action, which is refused, a repeat of a waiting one is
      // accepted.
      EXPECT_TRUE(WorkflowManager_QueueTask(b, "install"));  // a second wait changes nothing
      Finish(a, "install", true);
      EXPECT_TRUE(WorkflowManager_IsActivated());  // b still waits
      Pass();
      EXPECT_TRUE(IsRunning(b, "install"));
    }
    if (IsRunning(a, "install")) Finish(a, "install", true);
    Finish(b, "install", true);
    Pass();
    EXPECT_FALSE(WorkflowManager_IsActivated());
    g_sleep.clear();
    events_.clear();
  }
}

TEST_F(ManagerQueueTest, StateProbesHaveTheirOwnLimit) {
  WorkflowManager_SetMaximumActiveStateTasks(1);
  ::Workflow* a = Add();
  ::Workflow* b = Add();
  ASSERT_TRUE(WorkflowManager_QueueTask(a, "state"));
  ASSERT_TRUE(WorkflowManager_QueueTask(b, "state"));
  Pass();
  EXPECT_TRUE(IsRunning(a, "state"));
  EXPECT_FALSE(IsRunning(b, "state"));
  EXPECT_FALSE(WorkflowManager_IsActivated());  // probes hold no sleep
  EXPECT_TRUE(g_sleep.empty());
  Finish(a, "state", true);
  Pass();
  EXPECT_TRUE(IsRunning(b, "state"));
}

// A second tracked action of a workflow waits for the running one instead of
// replacing it in the books.
TEST_F(ManagerQueueTest, ABusyWorkflowsNextActionWaits) {
  WorkflowManager_SetMaximumActiveTasks(1);
  ::Workflow* a = Add();
  ASSERT_TRUE(WorkflowManager_QueueTask(a, "install"));
  ASSERT_TRUE(WorkflowManager_QueueTask(a, "state"));
  Pass();
  EXPECT_TRUE(IsRunning(a, "install"));
  EXPECT_FALSE(IsRunning(a, "state"));
  ::Workflow* b = Add();
  // The free slot goes to this install while a's own state probe also starts: the probe comes
  // under the separate state limit and does not use up the single slot.
  ASSERT_TRUE(WorkflowManager_QueueTask(b, "install"));
  Finish(a, "install", true);
  Pass();
  Pass();
  EXPECT_TRUE(IsRunning(a, "state"));
  EXPECT_TRUE(IsRunning(b, "install"));
}

TEST_F(ManagerQueueTest, AvailabilityFollowsTheCompletedAction) {
  struct Case {
    const char* action;
    bool successful;
    std::vector<std::string> errors;
    const char* offered;
  } cases[] = {
      {"state", true, {}, "uninstall,repair,launch"},
      {"state", false, {"Application_NotInstalled"}, "install"},
      {"state", false, {"Application_RepairRequired"}, "uninstall,repair"},
      {"state", false, {"Application_UpdateRequired"}, "uninstall,update,repair"},
      {"state", false, {"Other"}, "state"},
      {"state", false, {}, ""},
      {"uninstall", true, {}, "install"},
      {"uninstall", false, {}, "uninstall,repair"},
      {"install", true, {}, "uninstall,repair,launch"},
      {"install", false, {}, "install"},
      {"update", true, {}, "uninstall,repair,launch"},
      {"update", false, {}, "uninstall,update"},
      {"repair", true, {}, "uninstall,repair,launch"},
      {"repair", false, {}, "uninstall,repair"},
      {"start", true, {}, "repair,launch"},
      {"start", false, {}, "repair"},
      {"launch", false, {}, "uninstall,repair,launch"},
  };
  // Each row gets a new workflow, so what is offered follows from this one outcome and not from an
  // earlier row.
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.action) + (c.successful ? " ok " : " failed ") +
                 (c.errors.empty() ? "" : c.errors[0]));
    ::Workflow* w = Add();
    ASSERT_TRUE(WorkflowManager_QueueTask(w, c.action));
    Pass();
    Finish(w, c.action, c.successful, c.errors);
    Pass();
    EXPECT_EQ(Available(w), std::string(c.offered).empty() && c.errors.empty() && !c.successful &&
                                    std::strcmp(c.action, "state") == 0
                                ? "<none>"
                                : c.offered);
  }
  // Only what the document defines is offered.
  ::Workflow* partial = Add(R"({"state": {"type": "Test"}, "repair": {"type": "Test"}})");
  ASSERT_TRUE(WorkflowManager_QueueTask(partial, "state"));
  Pass();
  // For the full document this error offers "uninstall,update,repair"; of those only "repair" is
  // defined here.
  Finish(partial, "state", false, {"Application_UpdateRequired"});
  EXPECT_EQ(Available(partial), "repair");
}

TEST_F(ManagerQueueTest, StateIntervalRounding) {
  struct Case {
    int given;
    int kept;
  } cases[] = {{0, 30}, {-1, -1}, {-7, 30}, {30, 30}, {31, 31}, {45, 45}};
  // The values tried from 30 up are kept. Of the smaller ones, -1 is stored as it is, while 0 and
  // -7 become 30.
  for (const Case& c : cases) {
    WorkflowManager_SetStateInterval(c.given);
    EXPECT_EQ(WorkflowManager_GetStateInterval(), c.kept) << c.given;
  }
}

TEST_F(ManagerQueueTest, SleepIsRenewedWhileALongActionRuns) {
  ::Workflow* a = Add();
  ASSERT_TRUE(WorkflowManager_QueueTask(a, "install"));
  // 1200 s in steps of 30 s makes 40 calls, so the 20 holds asked for below mean one at every
  // second call on average, the first hold from queueing included.
  for (int second = 0; second < 20 * 60; second += 30) {
    time_.Advance(30);
    WorkflowManager_Process();
  }
  const auto renewals = std::count(g_sleep.begin(), g_sleep.end(), true);
  EXPECT_GE(renewals, 20);  // at least one a minute, never a 300 s gap
  Pass();
  Finish(a, "install", true);
  EXPECT_EQ(g_sleep.back(), false);
  EXPECT_FALSE(WorkflowManager_IsActivated());
}

// Adds a base and an addon that depends on it. The workflow ids are given first because
// AddDependency names both ends by them, the dependent before its dependency; the availability
// call goes by instance id instead.
class ManagerDependencyTest : public ManagerQueueTest {
 protected:
  ManagerDependencyTest() {
    base_ = Add();
    addon_ = Add();
    WorkflowManager_SetWorkflowId(Id(base_).c_str(), "base");
    WorkflowManager_SetWorkflowId(Id(addon_).c_str(), "addon");
    WorkflowManager_AddDependency("addon", "base");
    WorkflowManager_SetTaskAvailability(Id(base_).c_str(), "install", true);
  }
  ::Workflow* base_;
  ::Workflow* addon_;
};

TEST_F(ManagerDependencyTest, TheDependencyRunsFirstAndTheDependentAfterIt) {
  ASSERT_TRUE(WorkflowManager_QueueTask(addon_, "install"));
  // Queueing the addon's install puts the base's install forward at once; the addon's own waits
  // outside its workflow's queue until the base is done.
  EXPECT_TRUE(IsRunning(base_, "install") || Workflow_IsTaskQueued(base_, "install"));
  EXPECT_FALSE(Workflow_IsTaskQueued(addon_, "install"));
  Pass();
  EXPECT_TRUE(IsRunning(base_, "install"));
  EXPECT_FALSE(IsRunning(addon_, "install"));
  Pass();
  EXPECT_FALSE(IsRunning(addon_, "install"));  // the gate holds while base runs
  Finish(base_, "install", true);
  Pass();
  EXPECT_TRUE(IsRunning(addon_, "install"));
  Finish(addon_, "install", true);
  Pass();
  // The addon's wait counts as activity, so the activation is not dropped between the end of base
  // and the start of addon.
  EXPECT_EQ(Count("WorkflowManager/Activate"), 1);
  EXPECT_EQ(Count("WorkflowManager/Deactivate"), 1);
  EXPECT_EQ(g_sleep, (std::vector<bool>{true, false}));
}

TEST_F(ManagerDependencyTest, AFailedDependencyFailsTheDependentAndEndsTheActivation) {
  ASSERT_TRUE(WorkflowManager_QueueTask(addon_, "install"));
  Pass();
  Finish(base_, "install", false);
  Pass();
  Pass();
  EXPECT_FALSE(IsRunning(addon_, "install"));
  EXPECT_FALSE(Workflow_IsTaskQueued(addon_, "install"));
  void* errors = nullptr;
  ASSERT_TRUE(Dictionary_GetListByKey(Workflow_GetStatusDictionaryHandle(addon_), "errors", &errors));
  EXPECT_NE(test::ToJSON(errors).find("Task_Error_DependencyFailure"), std::string::npos);
  EXPECT_FALSE(WorkflowManager_IsActivated());
  EXPECT_EQ(Count("WorkflowManager/Deactivate"), 1);
  EXPECT_EQ(g_sleep.back(), false);
  const std::string status = Last("WorkflowManager/Status");
  EXPECT_NE(status.find(R"("queued":{},"queuedDependencies":{})"), std::string::npos) << status;
}

TEST_F(ManagerDependencyTest, TheGateSeesEveryDirectDependency) {
  ::Workflow* extra = Add();
  WorkflowManager_SetWorkflowId(Id(extra).c_str(), "extra");
  WorkflowManager_AddDependency("addon", "extra");
  WorkflowManager_SetTaskAvailability(Id(extra).c_str(), "install", true);
  ASSERT_TRUE(WorkflowManager_QueueTask(addon_, "install"));
  Pass();
  Pass();
  // One of two dependencies is done here, which must not be enough to open the gate.
  Finish(base_, "install", true);
  Pass();
  Pass();
  EXPECT_TRUE(IsRunning(extra, "install"));
  EXPECT_FALSE(IsRunning(addon_, "install"));  // extra still runs
  Finish(extra, "install", true);
  Pass();
  EXPECT_TRUE(IsRunning(addon_, "install"));
}

TEST_F(ManagerDependencyTest, StatusListsTheTablesInOrder) {
  ASSERT_TRUE(WorkflowManager_QueueTask(addon_, "install"));
  Pass();
  const std::string status = Last("WorkflowManager/Status");
  const std::vector<std::string> keys = {"\"progress\"", "\"active\"", "\"available\"", "\"dependencies\"",
                                         "\"queued\"", "\"queuedDependencies\"", "\"workflowId\"", "\"errors\""};
  // Each search starts at the last hit, so a key that comes too early is not found. The quotes are
  // part of the keys, which keeps "queued" from matching inside "queuedDependencies".
  size_t at = 0;
  for (const std::string& key : keys) {
    const size_t found = status.find(key, at);
    ASSERT_NE(found, std::string::npos) << key << " in " << status;
    at = found;
  }
  EXPECT_NE(status.find(R"("dependencies":{"addon":"base"})"), std::string::npos) << status;
}

// A workflow's own errors reach the pages through the status, by workflow:
// a page that observed the workflow itself would keep it alive.
TEST_F(ManagerDependencyTest, StatusCarriesTheWorkflowsOwnErrors) {
  WorkflowManager_SetTaskAvailability(Id(addon_).c_str(), "install", false);
  Workflow_AddError(addon_, "Workflow_Error_UnknownTaskType");
  ASSERT_TRUE(WorkflowManager_QueueTask(base_, "install"));
  Pass();
  const std::string status = Last("WorkflowManager/Status");
  // The list is keyed by the instance id, not by the "addon" id given in the fixture.
  EXPECT_NE(status.find("\"errors\":{\"" + Id(addon_) + "\":[\"Workflow_Error_UnknownTaskType\"]}"), std::string::npos)
      << status;
}

// A workflow that goes away while its action waits takes its entries along,
// so that it blocks neither the queue nor the end of the activation.
TEST_F(ManagerQueueTest, AWorkflowThatGoesAwayLeavesNoEntries) {
  WorkflowManager_SetMaximumActiveTasks(1);
  ::Workflow* a = Add();
  ASSERT_TRUE(WorkflowManager_QueueTask(a, "install"));
  // Built by hand instead of through Add, so that the test decides when it is deleted; the task
  // type then has to be registered here too.
  auto* b = new test::TestWorkflow(kFull);
  b->types().Add(false, &test::kTestTaskType);
  ASSERT_TRUE(WorkflowManager_QueueTask(b->get(), "install"));
  Pass();
  delete b;
  Finish(a, "install", true);
  Pass();
  Pass();
  EXPECT_FALSE(WorkflowManager_IsActivated());
  EXPECT_EQ(g_sleep.back(), false);
  const std::string status = Last("WorkflowManager/Status");
  EXPECT_NE(status.find(R"("queued":{})"), std::string::npos) << status;
}

// A workflow released while its action runs lives until that action ends
// (its scheduler holds it); then it goes with its entries, and the next
// action takes its place under the limit.
TEST_F(ManagerQueueTest, AWorkflowReleasedWhileItsActionRunsGoesWhenTheActionEnds) {
  WorkflowManager_SetMaximumActiveTasks(1);
  auto* a = new test::TestWorkflow(kFull);
  a->types().Add(false, &test::kTestTaskType);
  ASSERT_TRUE(WorkflowManager_QueueTask(a->get(), "install"));
  ::Workflow* b = Add();
  ASSERT_TRUE(WorkflowManager_QueueTask(b, "install"));
  Pass();
  // The task pointer and the id are fetched now, since the deleted wrapper can no longer be asked
  // for them.
  Task* install = Running(a->get(), "install");
  ASSERT_NE(install, nullptr);
  const std::string gone = Id(a->get());
  delete a;
  Pass();
  EXPECT_FALSE(IsRunning(b, "install"));  // the released workflow's action still runs
  Task_Complete(install, nullptr);
  Pass();
  Pass();
  EXPECT_FALSE(Workflow_ValidHandle(Class_ConvertFromInstanceId(gone.c_str())));
  ASSERT_TRUE(IsRunning(b, "install"));
  Finish(b, "install", true);
  Pass();
  EXPECT_FALSE(WorkflowManager_IsActivated());
  EXPECT_EQ(Count("WorkflowManager/Deactivate"), 1);
  // The hold passes from a to b without a break: a is gone, but b was already waiting.
  EXPECT_EQ(g_sleep, (std::vector<bool>{true, false}));
  EXPECT_EQ(Last("WorkflowManager/Status").find(gone), std::string::npos) << Last("WorkflowManager/Status");
}

void NullName() {
  WorkflowManager_Init();
  WorkflowManager_SetTaskAvailability("x", nullptr, true);
}
void BeforeInit() { WorkflowManager_GetMaximumActiveTasks(); }

// A plain TEST, because the fixture would call WorkflowManager_Init and BeforeInit needs a process
// in which that has not happened.
TEST(ManagerDeathTest, ChecksStopTheProcess) {
  test::ExpectDeaths({{NullName, "Pointer is NULL"}, {BeforeInit, "Pointer is NULL"}});
}

}  // namespace
