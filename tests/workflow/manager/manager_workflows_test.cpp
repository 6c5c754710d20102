// Products added by URL, run from load to unload: the whole road, dependency
// order and failure, flow control, adding and unloading.
#include <gtest/gtest.h>

#include "tests/workflow/support/manager_fixture.h"

namespace {

using namespace test;
using ManagerWorkflowsTest = ManagerTest;

TEST_F(ManagerWorkflowsTest, ProductsRunFromLoadThroughStateAndInstallToUnloadAll) {
  WorkflowManager_SetMaximumActiveTasks(1);
  ASSERT_NE(AddProduct("base"), nullptr);
  ASSERT_NE(AddProduct("addon", {"base"}), nullptr);
  ASSERT_NE(AddProduct("suite", {"base", "addon"}), nullptr);
  EXPECT_EQ(WorkflowManager_GetWorkflowCount(), 3);
  for (const char* id : {"added-base", "added-addon", "added-suite"})
    EXPECT_NE(AllBatches().find(id), std::string::npos) << id;
  ProbeNotInstalled({"base", "addon", "suite"});
  EXPECT_TRUE(g_sleep.empty());  // probes do not hold sleep off
  const std::string status = Last("WorkflowManager/Status");
  EXPECT_NE(status.find(R"("dependencies":{"addon":"base",)"), std::string::npos) << status;

  ASSERT_TRUE(WorkflowManager_QueueTask(Product("suite"), "install"));
  const double held_from = Time_GetCurrent();
  Pass();
  // The dependencies first, nearest last: base, then addon, then suite.
  const std::vector<std::string> order = {"base", "addon", "suite"};
  for (size_t i = 0; i < order.size(); ++i) {
    SCOPED_TRACE(order[i]);
    for (size_t j = 0; j < order.size(); ++j) EXPECT_EQ(IsRunning(Product(order[j]), "install"), i == j) << order[j];
    for (int minute = 0; minute < 7; ++minute) Pass(60);  // a long install
    Finish(Product(order[i]), "install", true);
    Pass();
  }
  const double held_until = Time_GetCurrent();
  EXPECT_FALSE(WorkflowManager_IsActivated());
  for (int pass = 0; pass < 5; ++pass) Pass(100);  // idle: nothing asked

  ASSERT_GE(g_sleep.size(), 3u);
  EXPECT_TRUE(g_sleep.front().prevent);
  EXPECT_LE(g_sleep.front().time, held_from + 1);
  EXPECT_FALSE(g_sleep.back().prevent);
  EXPECT_LE(g_sleep.back().time, held_until);
  for (size_t i = 0; i + 1 < g_sleep.size(); ++i) {
    EXPECT_TRUE(g_sleep[i].prevent) << i;
    EXPECT_LT(g_sleep[i + 1].time - g_sleep[i].time, 300) << i;  // renewed before the 300 s ran out
  }
  EXPECT_EQ(Count("WorkflowManager/Activate"), 1);
  EXPECT_EQ(Count("WorkflowManager/Deactivate"), 1);

  ASSERT_TRUE(WorkflowManager_UnloadInterop("unloaded-all"));
  for (int pass = 0; pass < 3; ++pass) Pass();
  EXPECT_EQ(WorkflowManager_GetWorkflowCount(), 0);
  EXPECT_EQ(WorkflowRun_GetRunningCount(), 0);
  EXPECT_EQ(Count("WorkflowRun/RunStart"), 3);
  EXPECT_EQ(Count("WorkflowRun/Complete"), 3);
  const std::string all = AllBatches();
  EXPECT_NE(all.find("unloaded-all"), std::string::npos) << all;
  EXPECT_EQ(all.find("unloaded-all"), all.rfind("unloaded-all")) << all;

  // Every task (runs, loads, probes, installs, unloads) started and completed
  // exactly once.
  const std::map<std::string, int> starts = PerTask("WorkflowManager/TaskStart");
  const std::map<std::string, int> completions = PerTask("WorkflowManager/TaskComplete");
  // Per product: run, load (the run's macro task), the document's own load
  // (its "complete"), state, install, unload.
  EXPECT_EQ(starts.size(), 3u * 6u);
  EXPECT_EQ(starts, completions);
  for (const auto& [task, count] : starts) EXPECT_EQ(count, 1) << task;
  EXPECT_EQ(Started("install"), 3);
}

TEST_F(ManagerWorkflowsTest, AFailedBaseFailsItsDependentsAndClearsBothQueues) {
  WorkflowManager_SetMaximumActiveTasks(1);
  AddProduct("base");
  AddProduct("addon", {"base"});
  AddProduct("suite", {"base", "addon"});
  ProbeNotInstalled({"base", "addon", "suite"});
  ASSERT_TRUE(WorkflowManager_QueueTask(Product("suite"), "install"));
  Pass();
  ASSERT_TRUE(IsRunning(Product("base"), "install"));
  const std::string waiting = Last("WorkflowManager/Status");
  const std::string addon = Class_ConvertToInstanceId(Product("addon"));
  const std::string suite = Class_ConvertToInstanceId(Product("suite"));
  EXPECT_NE(waiting.find(R"("queuedDependencies":{")" + addon + R"(":["install"]})"), std::string::npos) << waiting;
  EXPECT_NE(waiting.find("\"" + suite + R"(":["install"])"), std::string::npos) << waiting;

  Finish(Product("base"), "install", false);
  Pass();
  Pass();
  for (const char* id : {"addon", "suite"}) {
    SCOPED_TRACE(id);
    EXPECT_FALSE(IsRunning(Product(id), "install"));
    EXPECT_NE(Errors(Product(id)).find("Task_Error_DependencyFailure"), std::string::npos) << Errors(Product(id));
  }
  const std::string status = Last("WorkflowManager/Status");
  EXPECT_NE(status.find(R"("queued":{},"queuedDependencies":{})"), std::string::npos) << status;
  EXPECT_EQ(Count("WorkflowManager/Deactivate"), 1);
  EXPECT_FALSE(g_sleep.back().prevent);
  EXPECT_EQ(Started("install"), 1);
}

TEST_F(ManagerWorkflowsTest, ACyclePairRunsEachInstallOnceAndEnds) {
  AddProduct("left", {"right"});
  AddProduct("right", {"left"});
  ProbeNotInstalled({"left", "right"});
  ASSERT_TRUE(WorkflowManager_QueueTask(Product("left"), "install"));
  Pass();
  ASSERT_TRUE(IsRunning(Product("right"), "install"));
  EXPECT_FALSE(IsRunning(Product("left"), "install"));  // waits for what it depends on
  Finish(Product("right"), "install", true);
  Pass();
  ASSERT_TRUE(IsRunning(Product("left"), "install"));
  Finish(Product("left"), "install", true);
  Pass();
  Pass();
  EXPECT_EQ(Started("install"), 2);
  EXPECT_EQ(Count("WorkflowManager/Deactivate"), 1);
  EXPECT_FALSE(WorkflowManager_IsActivated());
}

TEST_F(ManagerWorkflowsTest, AWorkflowRunsFromLoadThroughStateAndInstallToUnloadAll) {
  const std::string url = run_.Serve("base.json", kBase);
  Raised added;
  ASSERT_TRUE(WorkflowManager_Add(url.c_str(), &added, Raised::Record));
  Loop();
  ::Workflow* base = run_.Get(url);
  ASSERT_NE(base, nullptr);
  EXPECT_EQ(added.count, 1);
  EXPECT_NE(added.json.find(R"("type":"Workflow")"), std::string::npos) << added.json;
  EXPECT_EQ(WorkflowManager_GetWorkflowCount(), 1);
  Pass();
  Pass();
  ASSERT_TRUE(IsRunning(base, "state"));  // "load" ended: the probe waited for a pass
  Finish(base, "state", true);
  Pass();
  EXPECT_EQ(Available(base), "uninstall,repair,launch");
  WorkflowManager_SetTaskAvailability(Class_ConvertToInstanceId(base), "install", true);
  ASSERT_TRUE(WorkflowManager_QueueAvailableTasksByWorkflow("install", Class_ConvertToInstanceId(base)));
  Pass();
  ASSERT_TRUE(IsRunning(base, "install"));
  EXPECT_EQ(Prevents(), std::vector<bool>{true});
  Finish(base, "install", true);
  Pass();
  EXPECT_EQ(Prevents(), (std::vector<bool>{true, false}));

  ASSERT_TRUE(WorkflowManager_UnloadInterop("unload-one"));
  ASSERT_TRUE(WorkflowManager_UnloadInterop("unload-two"));
  EXPECT_FALSE(WorkflowManager_QueueTask(base, "install"));  // unloading
  Pass();
  Pass();
  EXPECT_EQ(WorkflowManager_GetWorkflowCount(), 0);
  std::string all;
  for (const std::string& batch : batches_) all += batch;
  EXPECT_NE(all.find("unload-one"), std::string::npos) << all;
  EXPECT_NE(all.find("unload-two"), std::string::npos) << all;
  EXPECT_NE(all.find(R"("type":"WorkflowManager")"), std::string::npos) << all;
  // The run ended with its workflow's "unload" and let the workflow go.
  EXPECT_EQ(run_.Get(url), nullptr);
  EXPECT_EQ(WorkflowRun_GetRunningCount(), 0);
  EXPECT_EQ(Count("WorkflowRun/Complete"), 1);
  // The unload is over: actions queue again.
  EXPECT_TRUE(WorkflowManager_QueueTask(Workflow(kBase).get(), "state"));
}

TEST_F(ManagerWorkflowsTest, UnloadAllWithNothingLoadedEndsAtOnce) {
  ASSERT_TRUE(WorkflowManager_UnloadInterop("none"));
  Loop();
  ASSERT_EQ(batches_.size(), 1u);
  EXPECT_NE(batches_[0].find("none"), std::string::npos) << batches_[0];
  EXPECT_TRUE(WorkflowManager_Add(run_.Serve("base.json", kBase).c_str(), nullptr, nullptr));
}

TEST_F(ManagerWorkflowsTest, AdditionsThatAreRefused) {
  void* content = Dictionary_Create();
  Dictionary_SetStringByKey(content, "content", "{}");
  EXPECT_FALSE(WorkflowManager_AddInterop(content, "cb"));
  void* nothing = Dictionary_Create();
  EXPECT_FALSE(WorkflowManager_AddInterop(nothing, "cb"));
  Loop();
  EXPECT_EQ(Count("WorkflowRun/Start"), 0);
  void* config = Dictionary_Create();
  Dictionary_SetBooleanByPath(config, "workflow.allowUnsecureWorkflows", true);
  WorkflowApp_LoadConfigFromDictionary(config);
  Dictionary_Release(&config);
  EXPECT_TRUE(WorkflowManager_AddInterop(content, "cb"));
  Loop();
  EXPECT_EQ(Count("WorkflowRun/Start"), 1);
  Dictionary_Release(&content);
  Dictionary_Release(&nothing);
}

TEST_F(ManagerWorkflowsTest, FlowControlAfterLoadAndStart) {
  struct Case {
    const char* name;
    bool worker;
    bool self_update;
    bool global;
    const char* runs;      // what the workflow runs after "load"
    bool unloads_after;    // whether it unloads after that
  } cases[] = {
      {"interactive global", false, false, true, "", false},
      {"interactive", false, false, false, "start", true},
      {"worker", true, false, true, "start", true},
      {"self-update", false, true, true, "apply", true},
      {"worker not global", true, false, false, "start", true},
      {"self-update not global", false, true, false, "apply", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The roles come from the command line the application starts with.
    WorkflowApp_RemoveMinimal();
    WorkflowApp_InitMinimal(c.worker ? "--wfworker" : c.self_update ? "--wfselfupdate" : "");
    const std::string url = run_.Serve(std::string(c.name) + ".json", kStartOnly);
    ASSERT_TRUE(WorkflowManager_Add(url.c_str(), nullptr, nullptr));
    Loop();
    ::Workflow* workflow = run_.Get(url);
    ASSERT_NE(workflow, nullptr);
    Workflow_SetGlobal(workflow, c.global);
    Pass();
    Pass();
    if (*c.runs == '\0') {
      // The global workflow's "start" waits in the manager's queue and starts
      // at a pass; it stays loaded afterwards.
      ASSERT_TRUE(IsRunning(workflow, "start"));
      Finish(workflow, "start", true);
      Pass();
      EXPECT_FALSE(Workflow_IsTaskQueued(workflow, "unload"));
      continue;
    }
    ASSERT_TRUE(IsRunning(workflow, c.runs));
    seen_.clear();
    Finish(workflow, c.runs, true);
    Pass();
    const bool unloaded = std::any_of(seen_.begin(), seen_.end(), [](const auto& seen) {
      return seen.line == "Complete:unload";
    });
    EXPECT_EQ(unloaded, c.unloads_after);
  }
  WorkflowApp_RemoveMinimal();
  WorkflowApp_InitMinimal("");
}

TEST_F(ManagerWorkflowsTest, FlowControlOnTwiceObservesOnce) {
  WorkflowManager_SetFlowControl(true);
  WorkflowManager_SetFlowControl(true);
  const std::string url = run_.Serve("start.json", kStartOnly);
  ASSERT_TRUE(WorkflowManager_Add(url.c_str(), nullptr, nullptr));
  Loop();
  ::Workflow* workflow = run_.Get(url);
  Workflow_SetGlobal(workflow, false);
  Pass();
  int starts = 0;
  for (const auto& seen : seen_)
    if (seen.line == "Start:start") starts++;
  EXPECT_EQ(starts, 1);
}

TEST_F(ManagerWorkflowsTest, ALoadEndingDuringUnloadAllUnloadsItsWorkflow) {
  AddProduct("first");
  ASSERT_TRUE(WorkflowManager_UnloadInterop("all-gone"));
  const std::string url = run_.Serve("late.yaml", kProduct);
  ASSERT_TRUE(WorkflowManager_Add(url.c_str(), nullptr, nullptr));
  for (int pass = 0; pass < 4; ++pass) Pass();
  EXPECT_EQ(Started("state"), 0);
  EXPECT_EQ(Started("unload"), 2);
  EXPECT_EQ(run_.Get(url), nullptr);
  EXPECT_EQ(WorkflowManager_GetWorkflowCount(), 0);
  EXPECT_NE(AllBatches().find("all-gone"), std::string::npos);
}

TEST_F(ManagerWorkflowsTest, TheAddLineLeavesOutUserinfoAndQuery) {
  void* description = Dictionary_Create();
  Dictionary_SetStringByKey(description, "url", "https://user:secret@cdn.example/flows/main.yaml?token=abc#part");
  Dictionary_SetStringByKey(description, "id", "main");
  ::testing::internal::CaptureStdout();
  {
    test::ScopedCore core(kDebugFlagConsole);
    Log_SetLevel(kLogLevelDebug);
    EXPECT_TRUE(WorkflowManager_AddInterop(description, "cb"));
  }
  const std::string log = ::testing::internal::GetCapturedStdout();
  Dictionary_Release(&description);
  EXPECT_NE(log.find("WorkflowManager - Add - main - https://cdn.example/flows/main.yaml"), std::string::npos) << log;
  for (const char* hidden : {"secret", "user", "token", "part"}) EXPECT_EQ(log.find(hidden), std::string::npos) << log;
}

}  // namespace
