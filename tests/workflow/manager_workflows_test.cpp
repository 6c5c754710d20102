// Workflows added to the manager as the skin adds them (a URL, a declared id
// and its dependencies), run by the library's workflow run from fixture YAML
// documents on the test task type, pass by pass on the fake clock.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "core/data/dictionary.h"
#include "core/interop/interop.h"
#include "core/notify/notification.h"
#include "core/runtime/core-class.h"
#include "core/runtime/debug.h"
#include "core/runtime/log.h"
#include "core/runtime/time.h"
#include "tests/support/core_environment.h"
#include "tests/support/fake_time.h"
#include "tests/workflow/support/test_workflow_run.h"
#include "tests/workflow/task_fixture.h"
#include "workflow/manager.h"
#include "workflow/standin/workflow-run.h"
#include "workflow/task.h"
#include "workflow/workflow.h"

namespace {

// "load" and "unload" end at once; a probe and the actions hold until the
// test ends them.
constexpr const char* kProduct = R"(
load: {type: Test, outcome: done}
unload: {type: Test, outcome: done}
state: {type: Test}
install: {type: Test}
uninstall: {type: Test}
repair: {type: Test}
)";

// Actions with sub-actions: one that exists, one that does not, one that is
// cancelled while it runs.
constexpr const char* kSubActions = R"(
load: {type: Test, outcome: done}
unload: {type: Test, outcome: done}
install: {type: Test, outcome: done, success: step}
step: {type: Test, outcome: done}
repair: {type: Test, outcome: done, complete: nowhere}
launch: {type: Test}
)";

// "load" and "unload" end at once; the actions hold until the test ends them.
constexpr const char* kBase = R"({
  "load": {"type": "Test", "outcome": "done"}, "unload": {"type": "Test", "outcome": "done"},
  "state": {"type": "Test"}, "install": {"type": "Test"}, "uninstall": {"type": "Test"},
  "repair": {"type": "Test"}, "launch": {"type": "Test"}})";
constexpr const char* kStartOnly = R"({
  "load": {"type": "Test", "outcome": "done"}, "unload": {"type": "Test", "outcome": "done"},
  "start": {"type": "Test"}, "apply": {"type": "Test"}})";

struct Raised {
  int count = 0;
  std::string json;
  static void Record(void* user, void* dictionary) {
    auto* raised = static_cast<Raised*>(user);
    raised->count++;
    raised->json = test::ToJSON(dictionary);
  }
};

struct SleepCall {
  double time;
  bool prevent;
};
std::vector<SleepCall> g_sleep;

bool RecordSleep(bool prevent) {
  g_sleep.push_back({Time_GetCurrent(), prevent});
  return true;
}

// One "WorkflowManager" notification with the task record's ids.
struct Event {
  std::string name;
  std::string task;
  std::string task_name;
  std::string json;
};

class ManagerWorkflowsTest : public test::TaskTest {
 protected:
  ManagerWorkflowsTest() {
    g_sleep.clear();
    WorkflowManager_Init();
    WorkflowManager_SetSleepHook(RecordSleep);
    NotificationCenter_AddInstanceObserver(nullptr, nullptr, nullptr, &events_, RecordEvent);
    Interop_AddExecuteCallback(&batches_handle_, &batches_, RecordBatch);
  }
  ~ManagerWorkflowsTest() override {
    Interop_RemoveExecuteCallback(&batches_handle_);
    NotificationCenter_RemoveObservers(&events_);
    WorkflowManager_Remove();
    Interop_Process();
  }

  static bool RecordEvent(void* user, const char* type, const char* notification, const char*, void* payload) {
    if (std::strcmp(type, "WorkflowManager") != 0 && std::strcmp(type, "WorkflowRun") != 0) return true;
    Event event{std::string(type) + "/" + notification, "", "", payload != nullptr ? test::ToJSON(payload) : ""};
    const char* text = nullptr;
    if (payload != nullptr && Dictionary_GetStringPtrByKey(payload, "task", &text)) event.task = text;
    if (payload != nullptr && Dictionary_GetStringPtrByKey(payload, "name", &text)) event.task_name = text;
    static_cast<std::vector<Event>*>(user)->push_back(event);
    return true;
  }
  static bool RecordBatch(void* user, const char*, const char* json) {
    static_cast<std::vector<std::string>*>(user)->push_back(json);
    return true;
  }

  // Adds a product the way the skin's script object does.
  ::Workflow* AddProduct(const std::string& id, std::vector<std::string> dependencies = {},
                         const char* document = kProduct) {
    const std::string url = run_.Serve(id + ".yaml", document);
    void* description = Dictionary_Create();
    Dictionary_SetStringByKey(description, "url", url);
    Dictionary_SetStringByKey(description, "id", id);
    if (!dependencies.empty()) Dictionary_AddStringList(description, "dependencies", dependencies);
    EXPECT_TRUE(WorkflowManager_AddInterop(description, ("added-" + id).c_str()));
    Dictionary_Release(&description);
    Loop();
    urls_[id] = url;
    return run_.Get(url);
  }
  ::Workflow* Product(const std::string& id) { return run_.Get(urls_[id]); }

  void Loop() {
    for (int i = 0; i < 4; ++i) {
      Pump();
      Interop_Process();
    }
  }
  // One manager pass a second later, then the main loop and a scheduler poll.
  void Pass(double seconds = 1.0) {
    time_.Advance(seconds);
    WorkflowManager_Process();
    Loop();
    time_.Advance(kWorkflowPollInterval);
    Loop();
  }
  bool IsRunning(::Workflow* workflow, const char* name) {
    return workflow != nullptr && Workflow_IsTaskRunning(workflow, name);
  }
  void Finish(::Workflow* workflow, const char* name, bool successful, std::vector<std::string> errors = {}) {
    Task* task = nullptr;
    ASSERT_TRUE(Workflow_FindTaskByName(workflow, name, &task)) << name;
    void* result = Dictionary_Create();
    Dictionary_SetBooleanByKey(result, "successful", successful);
    if (!errors.empty()) Dictionary_AddStringList(result, "errors", errors);
    Task_Complete(task, result);
    Dictionary_Release(&result);
    Loop();
  }
  // Runs every product's probe to "not installed", so that it offers "install".
  void ProbeNotInstalled(const std::vector<std::string>& ids) {
    for (int pass = 0; pass < 6; ++pass) Pass();
    for (const std::string& id : ids) {
      ASSERT_TRUE(IsRunning(Product(id), "state")) << id;
      Finish(Product(id), "state", false, {"Application_NotInstalled"});
    }
    Pass();
    for (const std::string& id : ids) ASSERT_EQ(Available(Product(id)), "install") << id;
  }
  std::string Available(::Workflow* workflow) {
    std::string names;
    return WorkflowManager_GetTaskAvailability(Class_ConvertToInstanceId(workflow), &names) ? names : "<none>";
  }
  std::string Errors(::Workflow* workflow) {
    void* errors = nullptr;
    return Dictionary_GetListByKey(Workflow_GetStatusDictionaryHandle(workflow), "errors", &errors)
               ? test::ToJSON(errors)
               : "[]";
  }
  int Count(const std::string& name) const {
    return static_cast<int>(std::count_if(events_.begin(), events_.end(), [&](const Event& e) { return e.name == name; }));
  }
  std::string Last(const std::string& name) const {
    for (auto it = events_.rbegin(); it != events_.rend(); ++it)
      if (it->name == name) return it->json;
    return "<none>";
  }
  // How often each task id was reported under that event.
  std::map<std::string, int> PerTask(const std::string& name) const {
    std::map<std::string, int> counts;
    for (const Event& event : events_)
      if (event.name == name) counts[event.task]++;
    return counts;
  }
  int Started(const char* task_name) const {
    return static_cast<int>(std::count_if(events_.begin(), events_.end(), [&](const Event& e) {
      return e.name == "WorkflowManager/TaskStart" && e.task_name == task_name;
    }));
  }
  static std::vector<bool> Prevents() {
    std::vector<bool> prevents;
    for (const SleepCall& call : g_sleep) prevents.push_back(call.prevent);
    return prevents;
  }
  std::string AllBatches() const {
    std::string all;
    for (const std::string& batch : batches_) all += batch;
    return all;
  }

  test::FakeTime time_{20000.0};
  test::TestWorkflowRun run_;
  std::map<std::string, std::string> urls_;
  std::vector<Event> events_;
  std::vector<std::string> batches_;
  InteropExecuteCallback* batches_handle_ = nullptr;
};

// The whole road: three products added by URL, loaded, probed, installed in
// dependency order under a limit of one, and unloaded together; every event
// once, and sleep held off exactly from the first install's start to the
// last one's end.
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
  EXPECT_EQ(starts.size(), 3u * 5u);  // per product: run, load, state, install, unload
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

// Sub-tasks get their own records; a missing one and a cancelled action end
// their records all the same, and a record goes with its task.
TEST_F(ManagerWorkflowsTest, TaskEventsOncePerTaskWithSubActionsAndCancel) {
  ::Workflow* workflow = AddProduct("tools", {}, kSubActions);
  ASSERT_NE(workflow, nullptr);
  Pass();
  for (const char* action : {"install", "repair", "launch"}) ASSERT_TRUE(WorkflowManager_QueueTask(workflow, action));
  Pass();
  Pass();
  ASSERT_TRUE(IsRunning(workflow, "launch"));
  Task* launch = nullptr;
  ASSERT_TRUE(Workflow_FindTaskByName(workflow, "launch", &launch));
  const std::string launch_id = Class_ConvertToInstanceId(launch);
  Task_Cancel(launch);
  for (int pass = 0; pass < 3; ++pass) Pass();
  EXPECT_EQ(Started("repair"), 1);
  EXPECT_EQ(Started("step"), 1);
  EXPECT_EQ(Started("nowhere"), 0);
  const std::map<std::string, int> starts = PerTask("WorkflowManager/TaskStart");
  const std::map<std::string, int> completions = PerTask("WorkflowManager/TaskComplete");
  for (const auto& [task, count] : starts) EXPECT_EQ(count, 1) << task;
  for (const auto& [task, count] : completions) EXPECT_EQ(count, 1) << task;
  EXPECT_EQ(completions.size() + 1, starts.size());  // all but the run, which holds the workflow
  for (const auto& [task, count] : completions) EXPECT_EQ(starts.count(task), 1u) << task;
  for (const Event& event : events_)
    if (event.name == "WorkflowManager/TaskComplete" && event.task == launch_id)
      EXPECT_NE(event.json.find("Task_Error_Cancelled"), std::string::npos) << event.json;

  // A late status of the cancelled task starts a fresh record: the old one went.
  void* status = Dictionary_Create();
  Dictionary_SetStringByKey(status, "workflow", Class_ConvertToInstanceId(workflow));
  Dictionary_SetFloatByKey(status, "progress", 0.5);
  NotificationCenter_Fire("Task", "Status", launch_id.c_str(), status);
  Dictionary_Release(&status);
  const std::string late = Last("WorkflowManager/TaskStatus");
  EXPECT_EQ(late.find(R"("name")"), std::string::npos) << late;
  EXPECT_NE(late.find(R"("status":{)"), std::string::npos) << late;
}

TEST_F(ManagerWorkflowsTest, OverallProgressAveragesTheRunningActions) {
  AddProduct("one");
  AddProduct("two");
  ProbeNotInstalled({"one", "two"});
  ASSERT_TRUE(WorkflowManager_QueueTask(Product("one"), "install"));
  ASSERT_TRUE(WorkflowManager_QueueTask(Product("two"), "install"));
  Pass();
  const struct {
    const char* id;
    const char* key;
    double value;
  } reports[] = {{"one", "overallProgress", 0.5}, {"two", "aggregateProgress", 1.0}};
  for (const auto& report : reports) {
    Task* task = nullptr;
    ASSERT_TRUE(Workflow_FindTaskByName(Product(report.id), "install", &task));
    void* status = Dictionary_Create();
    Dictionary_SetStringByKey(status, "workflow", Class_ConvertToInstanceId(Product(report.id)));
    Dictionary_SetFloatByKey(status, report.key, report.value);
    // A dictionary under "aggregateProgress" is not a fraction.
    Dictionary_AddDictionary(status, report.key == std::string("overallProgress") ? "aggregateProgress" : "ignored");
    NotificationCenter_Fire("Task", "Status", Class_ConvertToInstanceId(task), status);
    Dictionary_Release(&status);
  }
  Pass();
  EXPECT_EQ(WorkflowManager_GetProgressPercent(), 75);
  EXPECT_NE(Last("WorkflowManager/Status").find(R"("progress":75)"), std::string::npos);
}

// A product unloaded while its action waits in either queue, or while it
// runs, takes every entry along: nothing blocks the others or holds sleep.
TEST_F(ManagerWorkflowsTest, AProductUnloadedWhileItsActionWaitsOrRunsLeavesNothing) {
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
    WorkflowManager_Remove();
    WorkflowManager_Init();
    WorkflowManager_SetSleepHook(RecordSleep);
    WorkflowManager_SetMaximumActiveTasks(1);
    events_.clear();
    g_sleep.clear();
    const std::string prefix = std::string(c.name).substr(0, 4) + "-";
    AddProduct(prefix + "base");
    AddProduct(prefix + "addon", {prefix + "base"});
    AddProduct(prefix + "suite", {prefix + "base", prefix + "addon"});
    ProbeNotInstalled({prefix + "base", prefix + "addon", prefix + "suite"});
    ASSERT_TRUE(WorkflowManager_QueueTask(Product(prefix + "suite"), "install"));
    Pass();
    ::Workflow* gone = Product(prefix + c.unloaded);
    const std::string gone_id = Class_ConvertToInstanceId(gone);
    Workflow_CancelTasks(gone);
    Workflow_QueueTask(gone, "unload", nullptr, nullptr, nullptr);
    for (int pass = 0; pass < 3; ++pass) Pass();
    EXPECT_EQ(Product(prefix + c.unloaded), nullptr);
    EXPECT_EQ(WorkflowManager_GetWorkflowCount(), 2);
    // Whatever is left runs to its end.
    for (int round = 0; round < 4; ++round) {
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

// With a limit of one, a cancelled install ends in the pass that could pop
// the next one: the activation carries on and ends once, after the next.
TEST_F(ManagerWorkflowsTest, ACancelEndingInThePassThatPopsTheNextKeepsOneActivation) {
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
  EXPECT_EQ(Count("WorkflowManager/Deactivate"), 0);
  Finish(Product("second"), "install", true);
  Pass();
  EXPECT_EQ(Count("WorkflowManager/Activate"), 1);
  EXPECT_EQ(Count("WorkflowManager/Deactivate"), 1);
  EXPECT_EQ(std::count_if(g_sleep.begin(), g_sleep.end(), [](const SleepCall& call) { return !call.prevent; }), 1);
}

// Notifications that name what is not (or no longer) a loaded workflow: a
// completion after its unload, and scripts naming task ids.
TEST_F(ManagerWorkflowsTest, NotificationsNamingGoneWorkflowsOrTasksChangeNothing) {
  ::Workflow* product = AddProduct("product");
  ProbeNotInstalled({"product"});
  const std::string product_id = Class_ConvertToInstanceId(product);
  std::string task_id;
  for (const Event& event : events_)
    if (event.name == "WorkflowManager/TaskStart" && event.task_name == "state") task_id = event.task;
  ASSERT_FALSE(task_id.empty());
  ASSERT_TRUE(WorkflowManager_UnloadInterop("gone"));
  for (int pass = 0; pass < 3; ++pass) Pass();
  ASSERT_EQ(Product("product"), nullptr);

  AddProduct("other");
  Pass();
  const int batches = static_cast<int>(batches_.size());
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

// The manager torn down and brought up again while an add, a status and a
// deactivation wait for delivery: nothing reaches the old one.
TEST_F(ManagerWorkflowsTest, RemoveAndInitWithAnAddAStatusAndADeactivatePending) {
  AddProduct("product");
  ProbeNotInstalled({"product"});
  ASSERT_TRUE(WorkflowManager_QueueTask(Product("product"), "install"));
  Pass();
  Finish(Product("product"), "install", true);  // queues the "Deactivate"
  WorkflowManager_SetTaskAvailability(Class_ConvertToInstanceId(Product("product")), "repair", true);
  time_.Advance(1);
  WorkflowManager_Process();  // queues a "Status"
  const std::string url = run_.Serve("late.yaml", kProduct);
  ASSERT_TRUE(WorkflowManager_Add(url.c_str(), &batches_, [](void* user, void*) {
    static_cast<std::vector<std::string>*>(user)->push_back("native add callback");
  }));
  EXPECT_FALSE(g_sleep.back().prevent);
  WorkflowManager_Remove();
  WorkflowManager_Init();
  WorkflowManager_SetSleepHook(RecordSleep);
  Loop();
  Pass();
  ASSERT_NE(run_.Get(url), nullptr);  // the run still started
  EXPECT_EQ(AllBatches().find("native add callback"), std::string::npos);
  EXPECT_EQ(WorkflowManager_GetWorkflowCount(), 1);  // the new manager lists it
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

// What a successful "load" leads to, by role and kind of workflow.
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

TEST_F(ManagerWorkflowsTest, TaskEventsReachTheSkinOncePerTask) {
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
    if (event.name == "WorkflowManager/TaskError") error_record = event.json;
  EXPECT_EQ(error_record.find("Disk full"), std::string::npos) << error_record;  // "message" is left out
}

// A workflow unloaded while its probe waits takes its waits along, so that
// nothing starts in it afterwards.
TEST_F(ManagerWorkflowsTest, AWorkflowUnloadedWhileItsActionWaitsLeavesTheQueue) {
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
    if (event.name == "WorkflowManager/Status") status = event.json;
  EXPECT_NE(status.find(R"("queued":{})"), std::string::npos) << status;
  EXPECT_EQ(status.find(waiting_id), std::string::npos) << status;
}

}  // namespace

namespace {

// Records of tasks that never completed go with their workflow's unload.
TEST_F(ManagerWorkflowsTest, TaskRecordsOfAnUnloadedWorkflowGoWithIt) {
  ::Workflow* product = AddProduct("product");
  ASSERT_NE(product, nullptr);
  void* start = Dictionary_Create();
  Dictionary_SetStringByKey(start, "name", "orphan");
  Dictionary_SetStringByKey(start, "workflow", Class_ConvertToInstanceId(product));
  NotificationCenter_Fire("Task", "Start", "0123456789abcdef0123456789abcdef", start);
  Dictionary_Release(&start);
  ASSERT_NE(Last("WorkflowManager/TaskStart").find(R"("name":"orphan")"), std::string::npos);
  ASSERT_TRUE(WorkflowManager_UnloadInterop("gone"));
  for (int pass = 0; pass < 3; ++pass) Pass();
  ASSERT_EQ(Product("product"), nullptr);
  void* status = Dictionary_Create();
  Dictionary_SetFloatByKey(status, "progress", 1);
  NotificationCenter_Fire("Task", "Status", "0123456789abcdef0123456789abcdef", status);
  Dictionary_Release(&status);
  EXPECT_EQ(Last("WorkflowManager/TaskStatus").find("orphan"), std::string::npos) << Last("WorkflowManager/TaskStatus");
}

// Whose run a "RunStart" is: a run marked for the other side is that side's
// only when its workflow does not live here.
TEST_F(ManagerWorkflowsTest, RunsAreListedUnlessHandedToTheOtherProcess) {
  ::Workflow* local = Workflow(kBase).get();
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

// A "load" that ends while all workflows unload unloads its workflow at
// once, and the unload of all ends with it.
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

}  // namespace

namespace {

// The "Add" line names where a workflow comes from without its credentials.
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
