#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "core/data/dictionary.h"
#include "core/interop/interop.h"
#include "core/notify/notification.h"
#include "core/runtime/core-class.h"
#include "tests/support/fake_time.h"
#include "tests/workflow/support/test_workflow_run.h"
#include "tests/workflow/task_fixture.h"
#include "workflow/manager.h"
#include "workflow/standin/workflow-run.h"
#include "workflow/workflow-app.h"
#include "workflow/task.h"
#include "workflow/workflow.h"

namespace {

// "load" and "unload" end at once; the actions hold until the test ends them.
constexpr const char* kBase = R"({
  "load": {"type": "Test", "outcome": "done"}, "unload": {"type": "Test", "outcome": "done"},
  "state": {"type": "Test"}, "install": {"type": "Test"}, "uninstall": {"type": "Test"},
  "repair": {"type": "Test"}, "launch": {"type": "Test"}})";
constexpr const char* kStartOnly = R"({
  "load": {"type": "Test", "outcome": "done"}, "unload": {"type": "Test", "outcome": "done"},
  "start": {"type": "Test"}, "apply": {"type": "Test"}})";

std::vector<bool> g_sleep;
bool RecordSleep(bool prevent) {
  g_sleep.push_back(prevent);
  return true;
}

struct Raised {
  int count = 0;
  std::string json;
  static void Record(void* user, void* dictionary) {
    auto* raised = static_cast<Raised*>(user);
    raised->count++;
    raised->json = test::ToJSON(dictionary);
  }
};

class ManagerFlowTest : public test::TaskTest {
 protected:
  ManagerFlowTest() {
    g_sleep.clear();
    WorkflowManager_Init();
    WorkflowManager_SetSleepHook(RecordSleep);
    NotificationCenter_AddInstanceObserver(nullptr, nullptr, nullptr, &events_, RecordEvent);
    Interop_AddExecuteCallback(&batches_handle_, &batches_, RecordBatch);
  }
  ~ManagerFlowTest() override {
    Interop_RemoveExecuteCallback(&batches_handle_);
    NotificationCenter_RemoveObservers(&events_);
    WorkflowManager_Remove();
    Interop_Process();
  }

  static bool RecordEvent(void* user, const char* type, const char* notification, const char*, void* payload) {
    if (std::strcmp(type, "WorkflowManager") != 0 && std::strcmp(type, "WorkflowRun") != 0) return true;
    auto* events = static_cast<std::vector<std::pair<std::string, std::string>>*>(user);
    events->emplace_back(std::string(type) + "/" + notification, payload != nullptr ? test::ToJSON(payload) : "");
    return true;
  }
  static bool RecordBatch(void* user, const char*, const char* json) {
    static_cast<std::vector<std::string>*>(user)->push_back(json);
    return true;
  }

  void Loop() {
    for (int i = 0; i < 4; ++i) {
      Pump();
      Interop_Process();
    }
  }
  void Pass() {
    time_.Advance(1.0);
    WorkflowManager_Process();
    Loop();
    time_.Advance(kWorkflowPollInterval);
    Loop();
  }
  bool IsRunning(::Workflow* workflow, const char* name) { return Workflow_IsTaskRunning(workflow, name); }
  void Finish(::Workflow* workflow, const char* name, bool successful) {
    Task* task = nullptr;
    ASSERT_TRUE(Workflow_FindTaskByName(workflow, name, &task)) << name;
    void* result = Dictionary_Create();
    Dictionary_SetBooleanByKey(result, "successful", successful);
    Task_Complete(task, result);
    Dictionary_Release(&result);
    Loop();
  }
  std::string Available(::Workflow* workflow) {
    std::string names;
    return WorkflowManager_GetTaskAvailability(Class_ConvertToInstanceId(workflow), &names) ? names : "<none>";
  }
  int Count(const std::string& line) const {
    return static_cast<int>(
        std::count_if(events_.begin(), events_.end(), [&](const auto& event) { return event.first == line; }));
  }

  test::FakeTime time_{9000.0};
  test::TestWorkflowRun run_;
  std::vector<std::pair<std::string, std::string>> events_;
  std::vector<std::string> batches_;
  InteropExecuteCallback* batches_handle_ = nullptr;
};

TEST_F(ManagerFlowTest, AWorkflowRunsFromLoadThroughStateAndInstallToUnloadAll) {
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
  EXPECT_EQ(g_sleep, std::vector<bool>{true});
  Finish(base, "install", true);
  Pass();
  EXPECT_EQ(g_sleep, (std::vector<bool>{true, false}));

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

TEST_F(ManagerFlowTest, UnloadAllWithNothingLoadedEndsAtOnce) {
  ASSERT_TRUE(WorkflowManager_UnloadInterop("none"));
  Loop();
  ASSERT_EQ(batches_.size(), 1u);
  EXPECT_NE(batches_[0].find("none"), std::string::npos) << batches_[0];
  EXPECT_TRUE(WorkflowManager_Add(run_.Serve("base.json", kBase).c_str(), nullptr, nullptr));
}

TEST_F(ManagerFlowTest, AdditionsThatAreRefused) {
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

// What a successful "load" leads to, by role and kind of workflow.
TEST_F(ManagerFlowTest, FlowControlAfterLoadAndStart) {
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

TEST_F(ManagerFlowTest, FlowControlOnTwiceObservesOnce) {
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

TEST_F(ManagerFlowTest, TaskEventsReachTheSkinOncePerTask) {
  const std::string url = run_.Serve("base.json", kBase);
  ASSERT_TRUE(WorkflowManager_Add(url.c_str(), nullptr, nullptr));
  Loop();
  Pass();
  Pass();
  ::Workflow* base = run_.Get(url);
  ASSERT_TRUE(IsRunning(base, "state"));
  Task* task = nullptr;
  ASSERT_TRUE(Workflow_FindTaskByName(base, "state", &task));
  const std::string id = Class_ConvertToInstanceId(task);
  void* error = Dictionary_Create();
  Dictionary_SetStringByKey(error, "message", "Application_UpdateRequired");
  NotificationCenter_Fire("Task", "Error", id.c_str(), error);
  Dictionary_SetStringByKey(error, "message", "Disk full");
  NotificationCenter_Fire("Task", "Error", id.c_str(), error);
  Dictionary_Release(&error);
  Finish(base, "state", false);
  EXPECT_EQ(Count("WorkflowManager/TaskStart"), 3);  // the run, load, state
  EXPECT_EQ(Count("WorkflowManager/TaskComplete"), 2);
  EXPECT_EQ(Count("WorkflowManager/TaskError"), 1);
  std::string error_record;
  for (const auto& event : events_)
    if (event.first == "WorkflowManager/TaskError") error_record = event.second;
  EXPECT_EQ(error_record.find("Disk full"), std::string::npos) << error_record;  // "message" is left out
}

// A workflow unloaded while its probe waits takes its waits along, so that
// nothing starts in it afterwards.
TEST_F(ManagerFlowTest, AWorkflowUnloadedWhileItsActionWaitsLeavesTheQueue) {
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
  Workflow_QueueTask(waiting, "unload", nullptr, nullptr, nullptr);
  Pass();
  EXPECT_EQ(WorkflowManager_GetWorkflowCount(), 1);
  EXPECT_EQ(run_.Get(waiting == a ? url_a : url_b), nullptr);  // its run ended and let it go
  Finish(running, "state", true);
  Pass();
  Pass();
  std::string status;
  for (const auto& event : events_)
    if (event.first == "WorkflowManager/Status") status = event.second;
  EXPECT_NE(status.find(R"("queued":{})"), std::string::npos) << status;
  EXPECT_EQ(status.find(waiting_id), std::string::npos) << status;
}

}  // namespace
