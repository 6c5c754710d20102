// Races around the manager: workflows that go while their actions wait or
// run, completions in the pass that pops the next, notifications naming what
// is not a loaded workflow, and a restart of the manager with work pending.
#include <gtest/gtest.h>

#include "tests/workflow/support/manager_fixture.h"

namespace {

using namespace test;
using ManagerRacesTest = ManagerTest;

TEST_F(ManagerRacesTest, AProductUnloadedWhileItsActionWaitsOrRunsLeavesNothing) {
  const struct {
    const char* name;
    const char* unloaded;  // the product unloaded mid-way
  } cases[] = {
      {"waits in the dependency queue", "addon"},  // behind base, for suite
      {"waits in the queue", "suite"},
      {"runs", "base"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts with a new manager, so the counts start from nothing; the hook and the
    // limit are set again after every Init.
    WorkflowManager_Remove();
    WorkflowManager_Init();
    WorkflowManager_SetSleepHook(RecordSleep);
    WorkflowManager_SetMaximumActiveTasks(1);
    events_.clear();
    g_sleep.clear();
    // The first four letters of the case name: "wait-" for the first two cases and "runs-" for the
    // third.
    const std::string prefix = std::string(c.name).substr(0, 4) + "-";
    AddProduct(prefix + "base");
    AddProduct(prefix + "addon", {prefix + "base"});
    AddProduct(prefix + "suite", {prefix + "base", prefix + "addon"});
    ProbeNotInstalled({prefix + "base", prefix + "addon", prefix + "suite"});
    // Queueing suite pulls in the other two. With one slot base runs first, while addon and suite
    // wait, so each case can hit a product in a different state.
    ASSERT_TRUE(WorkflowManager_QueueTask(Product(prefix + "suite"), "install"));
    Pass();
    ::Workflow* gone = Product(prefix + c.unloaded);
    // Taken while the workflow still exists; the final status is searched for it.
    const std::string gone_id = Class_ConvertToInstanceId(gone);
    // The cancel comes before the unload is queued, so that in the last case the running install
    // ends and does not hold up the unload.
    Workflow_CancelTasks(gone);
    Workflow_QueueTask(gone, "unload", nullptr, nullptr, nullptr);
    for (int pass = 0; pass < 3; ++pass) Pass();
    EXPECT_EQ(Product(prefix + c.unloaded), nullptr);
    EXPECT_EQ(WorkflowManager_GetWorkflowCount(), 2);
    // Whatever is left runs to its end.
    for (int round = 0; round < 4; ++round) {
      // At most one install runs at a time, and the pass after each round lets the next one start;
      // four rounds are more than the two products left can need.
      for (const char* id : {"base", "addon", "suite"}) {
        ::Workflow* workflow = Product(prefix + id);
        if (IsRunning(workflow, "install")) Finish(workflow, "install", true);
      }
      Pass();
    }
    EXPECT_FALSE(WorkflowManager_IsActivated());
    EXPECT_EQ(Count("WorkflowManager/Deactivate"), 1);
    EXPECT_FALSE(g_sleep.back().prevent);
    const std::string status = Last("WorkflowManager/Status");
    EXPECT_EQ(status.find(gone_id), std::string::npos) << status;
    EXPECT_NE(status.find(R"("active":{})"), std::string::npos) << status;
    EXPECT_NE(status.find(R"("queued":{},"queuedDependencies":{})"), std::string::npos) << status;
  }
}

TEST_F(ManagerRacesTest, AWorkflowUnloadedWhileItsActionWaitsLeavesTheQueue) {
  WorkflowManager_SetMaximumActiveStateTasks(1);
  const std::string url_a = run_.Serve("a.json", kBase);
  const std::string url_b = run_.Serve("b.json", kBase);
  WorkflowManager_Add(url_a.c_str(), nullptr, nullptr);
  WorkflowManager_Add(url_b.c_str(), nullptr, nullptr);
  Loop();
  Pass();
  Pass();
  ::Workflow* a = run_.Get(url_a);
  ::Workflow* b = run_.Get(url_b);
  ::Workflow* running = IsRunning(a, "state") ? a : b;
  ::Workflow* waiting = running == a ? b : a;
  ASSERT_TRUE(IsRunning(running, "state"));
  ASSERT_FALSE(IsRunning(waiting, "state"));
  const std::string waiting_id = Class_ConvertToInstanceId(waiting);
  // The unload is queued on a workflow whose state action has not started, so what has to
  // disappear is a queue entry and not a running task.
  Workflow_QueueTask(waiting, "unload", nullptr, nullptr, nullptr);
  Pass();
  EXPECT_EQ(WorkflowManager_GetWorkflowCount(), 1);
  EXPECT_EQ(run_.Get(waiting == a ? url_a : url_b), nullptr);  // its run ended and let it go
  Finish(running, "state", true);
  Pass();
  Pass();
  std::string status;
  for (const auto& event : events_)
    if (event.name == "WorkflowManager/Status") status = event.json;
  EXPECT_NE(status.find(R"("queued":{})"), std::string::npos) << status;
  EXPECT_EQ(status.find(waiting_id), std::string::npos) << status;
}

TEST_F(ManagerRacesTest, ACancelEndingInThePassThatPopsTheNextKeepsOneActivation) {
  WorkflowManager_SetMaximumActiveTasks(1);
  AddProduct("first");
  AddProduct("second");
  ProbeNotInstalled({"first", "second"});
  ASSERT_TRUE(WorkflowManager_QueueTask(Product("first"), "install"));
  ASSERT_TRUE(WorkflowManager_QueueTask(Product("second"), "install"));
  Pass();
  ASSERT_TRUE(IsRunning(Product("first"), "install"));
  Task* task = nullptr;
  ASSERT_TRUE(Workflow_FindTaskByName(Product("first"), "install", &task));
  Task_Cancel(task);  // its completion is delivered after this pass's pop
  Pass();
  Pass();
  ASSERT_TRUE(IsRunning(Product("second"), "install"));
  // Second has taken over by now; a "Deactivate" here would mean that the end of first was taken
  // for the end of all activity.
  EXPECT_EQ(Count("WorkflowManager/Deactivate"), 0);
  Finish(Product("second"), "install", true);
  Pass();
  EXPECT_EQ(Count("WorkflowManager/Activate"), 1);
  EXPECT_EQ(Count("WorkflowManager/Deactivate"), 1);
  // Only the releases are counted, since a hold may be renewed while an activation lasts.
  EXPECT_EQ(std::count_if(g_sleep.begin(), g_sleep.end(), [](const SleepCall& call) { return !call.prevent; }), 1);
}

TEST_F(ManagerRacesTest, NotificationsNamingGoneWorkflowsOrTasksChangeNothing) {
  ::Workflow* product = AddProduct("product");
  ProbeNotInstalled({"product"});
  const std::string product_id = Class_ConvertToInstanceId(product);
  std::string task_id;
  // Finds the id of the product's state task from its start event, for use below as an id that
  // belonged to a task and never to a workflow.
  for (const Event& event : events_)
    if (event.name == "WorkflowManager/TaskStart" && event.task_name == "state") task_id = event.task;
  ASSERT_FALSE(task_id.empty());
  ASSERT_TRUE(WorkflowManager_UnloadInterop("gone"));
  for (int pass = 0; pass < 3; ++pass) Pass();
  ASSERT_EQ(Product("product"), nullptr);

  // A loaded workflow is needed beside the gone one, so that a stray notification that hit the
  // wrong entry would show in the count.
  AddProduct("other");
  Pass();
  const int batches = static_cast<int>(batches_.size());
  // Two ids with three "Complete" names and one "RunStart" each: eight notifications, none of
  // which names a loaded workflow.
  for (const std::string& id : {product_id, task_id}) {
    for (const char* name : {"install", "unload", "load"}) {
      void* payload = Dictionary_Create();
      Dictionary_SetStringByKey(payload, "name", name);
      Dictionary_SetStringByKey(payload, "workflow", id);
      Dictionary_SetBooleanByKey(payload, "successful", false);
      NotificationCenter_Fire("WorkflowEvent", "Complete", id.c_str(), payload);
      Dictionary_Release(&payload);
    }
    void* run = Dictionary_Create();
    Dictionary_SetStringByKey(run, "workflow", id);
    Dictionary_SetStringByKey(run, "task", task_id);
    NotificationCenter_Fire("WorkflowRun", "RunStart", task_id.c_str(), run);
    Dictionary_Release(&run);
  }
  Pass();
  EXPECT_EQ(WorkflowManager_GetWorkflowCount(), 1);
  EXPECT_EQ(static_cast<int>(batches_.size()), batches);  // no unload callback again
  const std::string status = Last("WorkflowManager/Status");
  EXPECT_EQ(status.find(product_id), std::string::npos) << status;
  EXPECT_EQ(status.find(task_id), std::string::npos) << status;
  // A repeated "RunStart" of a loaded workflow lists it once.
  void* again = Dictionary_Create();
  Dictionary_SetStringByKey(again, "workflow", Class_ConvertToInstanceId(Product("other")));
  NotificationCenter_Fire("WorkflowRun", "RunStart", nullptr, again);
  Dictionary_Release(&again);
  EXPECT_EQ(WorkflowManager_GetWorkflowCount(), 1);
}

TEST_F(ManagerRacesTest, RemoveAndInitWithAnAddAStatusAndADeactivatePending) {
  AddProduct("product");
  ProbeNotInstalled({"product"});
  ASSERT_TRUE(WorkflowManager_QueueTask(Product("product"), "install"));
  Pass();
  Finish(Product("product"), "install", true);  // queues the "Deactivate"
  WorkflowManager_SetTaskAvailability(Class_ConvertToInstanceId(Product("product")), "repair", true);
  time_.Advance(1);
  WorkflowManager_Process();  // queues a "Status"
  const std::string url = run_.Serve("late.yaml", kProduct);
  // The callback writes into batches_ so that a call after the restart would show up there; none
  // is expected, as the add belongs to the manager that is removed.
  ASSERT_TRUE(WorkflowManager_Add(url.c_str(), &batches_, [](void* user, void*) {
    static_cast<std::vector<std::string>*>(user)->push_back("native add callback");
  }));
  // Sleep was already released when the install ended, before the restart, so Remove is not what
  // releases it.
  EXPECT_FALSE(g_sleep.back().prevent);
  WorkflowManager_Remove();
  WorkflowManager_Init();
  WorkflowManager_SetSleepHook(RecordSleep);
  Loop();
  Pass();
  ASSERT_NE(run_.Get(url), nullptr);  // the run still started
  EXPECT_EQ(AllBatches().find("native add callback"), std::string::npos);
  // The product loaded under the old manager is not carried over, so only the late one counts.
  EXPECT_EQ(WorkflowManager_GetWorkflowCount(), 1);  // the new manager lists it
  EXPECT_FALSE(WorkflowManager_IsActivated());
}

TEST_F(ManagerRacesTest, RunsAreListedUnlessHandedToTheOtherProcess) {
  ::Workflow* local = Workflow(kBase).get();
  // A null workflow stands for the local one. The middle row shows that the elevated mark alone
  // does not drop a run: in the last row the workflow is also not one that this process has.
  const struct {
    const char* name;
    bool elevated_process;
    bool elevated_run;
    const char* workflow;
    int listed;
  } cases[] = {
      {"own run in an elevated worker", true, false, nullptr, 1},
      {"own run marked elevated", false, true, nullptr, 1},
      {"handed over, its workflow elsewhere", false, true, "fedcba9876543210fedcba9876543210", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WorkflowManager_Remove();
    WorkflowManager_Init();
    // The unary plus turns each lambda into a plain function pointer, which gives both arms of the
    // conditional the same type.
    WorkflowManager_SetElevatedHook(c.elevated_process ? +[] { return true; } : +[] { return false; });
    void* run = Dictionary_Create();
    Dictionary_SetStringByKey(run, "workflow", c.workflow != nullptr ? c.workflow : Class_ConvertToInstanceId(local));
    Dictionary_SetBooleanByPath(run, "arguments.elevated", c.elevated_run);
    NotificationCenter_Fire("WorkflowRun", "RunStart", nullptr, run);
    NotificationCenter_Fire("WorkflowRun", "RunStart", nullptr, run);  // repeated: listed once
    Dictionary_Release(&run);
    EXPECT_EQ(WorkflowManager_GetWorkflowCount(), c.listed);
  }
}

}  // namespace
