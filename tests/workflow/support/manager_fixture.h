// The fixture of the manager tests on products: the manager up with a
// recording sleep hook, the library's workflow run serving fixture YAML
// documents on the test task type, a recorder of "WorkflowManager" and
// "WorkflowRun" notifications and of script batches, and passes on the fake
// clock. Products are added as the skin adds them: a URL, a declared id and
// its dependencies.
#pragma once

#include <gtest/gtest.h>
#include <algorithm>
#include <chrono>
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
#include "tests/workflow/support/task_fixture.h"
#include "workflow/manager/manager.h"
#include "workflow/run/workflow-run.h"
#include "workflow/task/task.h"
#include "workflow/engine/workflow.h"

namespace test {

// "load" and "unload" end at once; a probe and the actions hold until the
// test ends them.
inline constexpr const char* kProduct = R"(
load: {type: Test, outcome: done}
unload: {type: Test, outcome: done}
state: {type: Test}
install: {type: Test}
uninstall: {type: Test}
repair: {type: Test}
)";

// Actions with sub-actions: one that exists, one that does not, one that is
// cancelled while it runs.
inline constexpr const char* kSubActions = R"(
load: {type: Test, outcome: done}
unload: {type: Test, outcome: done}
install: {type: Test, outcome: done, success: step}
step: {type: Test, outcome: done}
repair: {type: Test, outcome: done, complete: nowhere}
launch: {type: Test}
)";

// "load" and "unload" end at once; the actions hold until the test ends them.
inline constexpr const char* kBase = R"({
  "load": {"type": "Test", "outcome": "done"}, "unload": {"type": "Test", "outcome": "done"},
  "state": {"type": "Test"}, "install": {"type": "Test"}, "uninstall": {"type": "Test"},
  "repair": {"type": "Test"}, "launch": {"type": "Test"}})";
inline constexpr const char* kStartOnly = R"({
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
inline std::vector<SleepCall> g_sleep;

inline bool RecordSleep(bool prevent) {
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

class ManagerTest : public test::TaskTest {
 protected:
  ManagerTest() {
    g_sleep.clear();
    WorkflowManager_Init();
    WorkflowManager_SetSleepHook(RecordSleep);
    NotificationCenter_AddInstanceObserver(nullptr, nullptr, nullptr, &events_, RecordEvent);
    Interop_AddExecuteCallback(&batches_handle_, &batches_, RecordBatch);
  }
  ~ManagerTest() override {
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

  // Passes of the main loop; fetches of workflows (on the pool's threads)
  // are waited for, bounded in real time.
  void Loop() {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (int i = 0; i < 4 || (run_.Fetching() && std::chrono::steady_clock::now() < until); ++i) {
      if (i >= 4) main_.PumpUntil([this] { return !run_.Fetching(); }, 10);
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

}  // namespace test
