// Application-level workflow runs: "WorkflowRun"/"Start" answered by the
// library's run, documents from file: URLs and from the "workflow" cache.
#include "workflow/standin/workflow-run.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "core/data/dictionary.h"
#include "core/files/path.h"
#include "core/formats/json.h"
#include "core/notify/notification.h"
#include "core/runtime/core-class.h"
#include "tests/support/fake_time.h"
#include "tests/support/temp_dir.h"
#include "tests/workflow/support/test_workflow_run.h"
#include "tests/workflow/support/task_fixture.h"
#include "core/web/webcache.h"
#include "workflow/task/task.h"
#include "workflow/engine/workflow.h"

namespace {

// Starts workflow runs through the notification center and checks what they report back. Start
// loads a JSON payload and queues "WorkflowRun"/"Start"; Loop then moves the fake clock and pumps
// until the run has fetched its document and queued "load". An observer copies the run's
// notifications into events_, which Count, Last and RunTask read, while Macro and Errors look into
// the workflow itself. A run stays open after loading or after a failed fetch, and ends by
// "unload", a cancel or a "Complete" sent in its name.
constexpr const char* kLoadUnload = R"(
load: {type: Test, outcome: done}
unload: {type: Test, outcome: done}
)";

struct Event {
  std::string name;
  std::string sender;
  std::string json;
};

class WorkflowRunTest : public test::TaskTest {
 protected:
  // With null for the first three arguments nothing is filtered at registration, so Record has to
  // pick by type itself. The address of events_ is both the user pointer and the key for the
  // removal in the destructor.
  WorkflowRunTest() { NotificationCenter_AddInstanceObserver(nullptr, nullptr, nullptr, &events_, Record); }
  ~WorkflowRunTest() override {
    // Comes first, while events_ is still alive, since Record writes through that pointer.
    NotificationCenter_RemoveObservers(&events_);
    // The exit code lives outside the fixture, and a run that completes with "exitCode" 3 changes
    // it; the reset keeps that from reaching the next test.
    WorkflowApp_SetExitCode(0);
  }

  static bool Record(void* user, const char* type, const char* notification, const char* sender, void* payload) {
    const std::string name = std::string(type) + "/" + notification;
    // Keeps everything of type "WorkflowRun" and, of the other types, "Workflow/Status" alone.
    // Skipped notifications return true just as recorded ones do.
    if (std::strcmp(type, "WorkflowRun") != 0 && name != "Workflow/Status") return true;
    // The payload is turned into JSON text here, so tests can search it long after the
    // notification is over. A null sender or payload becomes an empty string.
    static_cast<std::vector<Event>*>(user)->push_back(
        {name, sender != nullptr ? sender : "", payload != nullptr ? test::ToJSON(payload) : ""});
    return true;
  }

  // Fires "WorkflowRun"/"Start" as the manager does (queued, no sender).
  void Start(const std::string& json) {
    void* payload = Dictionary_Create();
    core::JSON reader(payload);
    ASSERT_TRUE(reader.Load(json.data(), json.size())) << json;
    NotificationCenter_FireAfterDelay("WorkflowRun", "Start", nullptr, 0, payload);
    // Drops the test's own reference right after queuing, before Loop delivers the notification.
    Dictionary_Release(&payload);
    Loop();
  }
  void Loop() {
    // The clock moves before each pump, so work that waits for the next poll is due when the pump
    // runs. One call covers four poll intervals; tests that wait for an unload call it twice.
    for (int i = 0; i < 4; ++i) {
      time_.Advance(kWorkflowPollInterval);
      Pump();
    }
  }
  int Count(const std::string& name) const {
    return static_cast<int>(std::count_if(events_.begin(), events_.end(), [&](const Event& e) { return e.name == name; }));
  }
  // Searches from the newest event backwards. With no match the json is empty, so a check that a
  // text is present fails as it should, but a check that a text is absent passes; pair the latter
  // with a Count.
  Event Last(const std::string& name) const {
    for (auto it = events_.rbegin(); it != events_.rend(); ++it)
      if (it->name == name) return *it;
    return {"<none>", "", ""};
  }
  static std::string Macro(::Workflow* workflow, const char* name) {
    const char* value = nullptr;
    return Dictionary_GetStringPtrByKey(Workflow_GetMacroDictionaryHandle(workflow), name, &value) ? value : "<none>";
  }
  // A status without an "errors" list reads as "[]", so a workflow that never failed compares
  // equal to that text.
  static std::string Errors(::Workflow* workflow) {
    void* errors = nullptr;
    return Dictionary_GetListByKey(Workflow_GetStatusDictionaryHandle(workflow), "errors", &errors)
               ? test::ToJSON(errors)
               : "[]";
  }
  // The run task named by the last "RunStart".
  Task* RunTask() {
    void* payload = Dictionary_Create();
    const std::string json = Last("WorkflowRun/RunStart").json;
    core::JSON reader(payload);
    reader.Load(json.data(), json.size());
    const char* id = nullptr;
    // The id points at a string obtained from the payload, so it is converted to an object before
    // the payload is released.
    void* object = Dictionary_GetStringPtrByKey(payload, "task", &id) ? Class_ConvertFromInstanceId(id) : nullptr;
    Dictionary_Release(&payload);
    // An ended task's id may no longer lead to a live task, so callers get nullptr unless the
    // handle passes the check.
    return Task_ValidHandle(object) ? static_cast<Task*>(object) : nullptr;
  }

  test::FakeTime time_{3000.0};
  test::TestWorkflowRun run_;
  std::vector<Event> events_;
};

TEST_F(WorkflowRunTest, AFileRunLoadsItsDocumentAndEndsWithItsUnload) {
  const std::string url = run_.Serve("base.yaml", kLoadUnload);
  Start(R"({"url": ")" + url + R"(", "id": "base", "callbackId": "cb-1", "macros": {"channel": "beta"}})");
  ::Workflow* workflow = run_.Get(url);
  ASSERT_NE(workflow, nullptr);
  EXPECT_TRUE(Workflow_IsGlobal(workflow));
  EXPECT_EQ(WorkflowRun_GetRunningCount(), 1);
  const Event started = Last("WorkflowRun/RunStart");
  // The callback and declared ids are private arguments (written with a ".").
  for (const char* part : {R"("task":")", R"("workflow":")", R"("workflow":"Global")", R"(".callbackId":"cb-1")",
                           R"(".id":"base")"})
    EXPECT_NE(started.json.find(part), std::string::npos) << part << " in " << started.json;
  EXPECT_NE(Last("WorkflowRun/Run").json.find(R"("successful":true)"), std::string::npos) << Last("WorkflowRun/Run").json;
  EXPECT_EQ(Macro(workflow, "workflowUrl"), url);
  EXPECT_EQ(Macro(workflow, "workflowPath"), Path_ConvertFromURL(url));
  EXPECT_EQ(Macro(workflow, "workflowDirectory"), std::string(Path_RemoveFilename(Path_ConvertFromURL(url))));
  EXPECT_EQ(Macro(workflow, "channel"), "beta");
  EXPECT_NE(PayloadOf("Complete:load"), "<none>");  // "load" was queued and ran
  // The end of "load" leaves the run open; it is "unload", queued by hand below, that completes
  // it.
  EXPECT_EQ(Count("WorkflowRun/Complete"), 0);

  Workflow_QueueTask(workflow, "unload", nullptr, nullptr, nullptr);
  Loop();
  Loop();
  ASSERT_EQ(Count("WorkflowRun/Complete"), 1);
  // The completion carries the global workflow's name as sender, the same "Global" that "RunStart"
  // listed as its workflow.
  EXPECT_EQ(Last("WorkflowRun/Complete").sender, "Global");
  EXPECT_NE(Last("WorkflowRun/Complete").json.find(R"("successful":true)"), std::string::npos);
  // Meaningful because the count above has already shown that a "Complete" was recorded.
  EXPECT_EQ(Last("WorkflowRun/Complete").json.find("canRemote"), std::string::npos);
  EXPECT_EQ(WorkflowRun_GetRunningCount(), 0);
  EXPECT_EQ(run_.Get(url), nullptr);  // the run let its workflow go
}

TEST_F(WorkflowRunTest, TheWorkflowCacheIsReadBeforeTheFile) {
  const std::string url = run_.Serve("skin.yaml", kLoadUnload);
  // The cached copy differs from the file by its "install" entry, so being able to create that
  // task proves which of the two was read.
  run_.ServeCached(url, std::string(kLoadUnload) + "install: {type: Test}\n");
  const std::string skin = "https://app.skin/workflows/Main.yaml";
  run_.ServeCached(skin, std::string(kLoadUnload) + "repair: {type: Test}\n");
  Start(R"({"url": ")" + url + R"("})");
  Start(R"({"url": "HTTPS://app.skin/workflows/Main.yaml"})");  // cache URLs compare without case
  ASSERT_NE(run_.Get(url), nullptr);
  EXPECT_TRUE(Workflow_CanCreateTask(run_.Get(url), "install"));
  ::Workflow* cached = run_.Get("HTTPS://app.skin/workflows/Main.yaml");
  ASSERT_NE(cached, nullptr);
  EXPECT_TRUE(Workflow_CanCreateTask(cached, "repair"));
  // This document came from the cache under an https URL, so there is no file path to publish as a
  // macro.
  EXPECT_EQ(Macro(cached, "workflowPath"), "<none>");
  // Neither run was unloaded, so both are still open side by side.
  EXPECT_EQ(WorkflowRun_GetRunningCount(), 2);
}

// A document that cannot be had fails the run loudly and leaves it open for a
// retry of its workflow.
TEST_F(WorkflowRunTest, AFailedFetchFailsTheRunAndARetryFetchesAgain) {
  test::TempDir dir;
  const struct {
    const char* name;
    std::string url;
  } cases[] = {
      {"missing file", Path_ConvertToURL(dir / "missing.yaml")},
      {"nobody serves it", "https://cdn.example/flow.yaml"},
      {"does not parse", run_.Serve("broken.json", "{\"load\": \"bad \\q escape\"}")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Without this, Last could find the previous case's "Run" and pass on it.
    events_.clear();
    Start(R"({"url": ")" + c.url + R"("})");
    ::Workflow* workflow = run_.Get(c.url);
    ASSERT_NE(workflow, nullptr);
    EXPECT_NE(Last("WorkflowRun/Run").json.find(R"("successful":false)"), std::string::npos);
    EXPECT_NE(Last("WorkflowRun/Run").json.find("WorkflowRun_Error_Request"), std::string::npos);
    EXPECT_NE(Errors(workflow).find("WorkflowRun_Error_Request"), std::string::npos);
    void* status = Workflow_GetStatusDictionaryHandle(workflow);
    EXPECT_EQ(Dictionary_GetBooleanByKey(status, "isLoading"), false);
    EXPECT_EQ(Dictionary_GetBooleanByKey(status, "canRetry"), true);
    EXPECT_EQ(Count("WorkflowRun/Complete"), 0);  // open for a retry
  }
  // One open run for each failed case, since none of them fired "Complete".
  EXPECT_EQ(WorkflowRun_GetRunningCount(), 3);

  // Puts a document where the first case found none, so that the retry has something to load.
  ASSERT_TRUE(test::WriteFile(dir / "missing.yaml", kLoadUnload));
  ::Workflow* workflow = run_.Get(cases[0].url);
  // Clears the first "RunStart" events, so the zero count at the end shows that the retry kept its
  // run instead of starting another.
  events_.clear();
  // The workflow's instance id as sender says which of the three open workflows is to retry.
  NotificationCenter_Fire("Workflow", "Retry", Class_ConvertToInstanceId(workflow), nullptr);
  Loop();
  EXPECT_NE(Last("WorkflowRun/Run").json.find(R"("successful":true)"), std::string::npos) << Last("WorkflowRun/Run").json;
  EXPECT_EQ(Errors(workflow), "[]");
  EXPECT_NE(PayloadOf("Complete:load"), "<none>");
  EXPECT_EQ(Count("WorkflowRun/RunStart"), 0);  // the same workflow
}

TEST_F(WorkflowRunTest, StartsMeantForTheOtherProcessAreIgnored) {
  const std::string url = run_.Serve("base.yaml", kLoadUnload);
  Start(R"({"url": ")" + url + R"(", "canLocal": false})");
  Start(R"({"url": ")" + url + R"(", "isRemote": true})");
  EXPECT_EQ(Count("WorkflowRun/RunStart"), 0);
  EXPECT_EQ(WorkflowRun_GetRunningCount(), 0);
  // A start handed over by the other process nests its real arguments under "_remote"; with them
  // present, "isRemote" no longer makes the start ignored.
  Start(R"({"isRemote": true, "_remote": {"url": ")" + url + R"(", "id": "handed"}})");
  EXPECT_EQ(Count("WorkflowRun/RunStart"), 1);
  // The handed id appears as "id", whereas an id given directly in a start is written ".id", as in
  // the first test. The leading quote in the search text keeps the two apart.
  EXPECT_NE(Last("WorkflowRun/RunStart").json.find(R"("id":"handed")"), std::string::npos);
  EXPECT_EQ(Last("WorkflowRun/RunStart").json.find("_remote"), std::string::npos);
}

TEST_F(WorkflowRunTest, WithoutUrlOrAllowedContentTheRunFailsAtOnce) {
  // Inline content without a URL is refused by default, and the run completes with an error
  // instead of staying open as it does after a failed fetch.
  Start(R"({"content": {"load": {"type": "Test", "outcome": "done"}}})");
  ASSERT_EQ(Count("WorkflowRun/Complete"), 1);
  EXPECT_NE(Last("WorkflowRun/Complete").json.find("Task_Error_MissingArg"), std::string::npos);
  EXPECT_EQ(WorkflowRun_GetRunningCount(), 0);

  void* config = Dictionary_Create();
  // The dotted path sets the key inside a "workflow" dictionary. The same payload as above is then
  // accepted.
  Dictionary_SetBooleanByPath(config, "workflow.allowUnsecureWorkflows", true);
  WorkflowApp_LoadConfigFromDictionary(config);
  Dictionary_Release(&config);
  Start(R"({"content": {"load": {"type": "Test", "outcome": "done"}}})");
  EXPECT_NE(Last("WorkflowRun/Run").json.find(R"("successful":true)"), std::string::npos);
  EXPECT_NE(PayloadOf("Complete:load"), "<none>");
}

// Every way a run ends fires "WorkflowRun"/"Complete" once and lowers the
// running count.
TEST_F(WorkflowRunTest, CancelAndACompletionFromTheRunsIdEndTheRun) {
  test::TempDir dir;
  const std::string missing = Path_ConvertToURL(dir / "none.yaml");
  const std::string url = run_.Serve("base.yaml", kLoadUnload);

  Start(R"({"url": ")" + missing + R"("})");  // failed fetch: nothing to unload
  ASSERT_NE(RunTask(), nullptr);
  // Nothing was loaded, so this cancel completes the run within a single Loop.
  Task_Cancel(RunTask());
  Loop();
  ASSERT_EQ(Count("WorkflowRun/Complete"), 1);
  EXPECT_NE(Last("WorkflowRun/Complete").json.find("Task_Error_Cancelled"), std::string::npos);

  Start(R"({"url": ")" + url + R"("})");  // loaded: the cancel unloads it
  // RunTask follows the newest "RunStart", so this is the second run's task and not the one
  // cancelled above.
  Task_Cancel(RunTask());
  Loop();
  Loop();
  ASSERT_EQ(Count("WorkflowRun/Complete"), 2);
  EXPECT_NE(Last("WorkflowRun/Complete").json.find("Task_Error_Cancelled"), std::string::npos);
  EXPECT_NE(PayloadOf("Complete:unload"), "<none>");

  Start(R"({"url": ")" + url + R"("})");  // the other process reports the end
  Task* task = RunTask();
  ASSERT_NE(task, nullptr);
  void* payload = Dictionary_Create();
  Dictionary_AddStringList(payload, "errors", {"Remote_Error_Disk"});
  Dictionary_SetIntByKey(payload, "exitCode", 3);
  // The run's own instance id as sender makes it take this notification as its end, along with the
  // payload's errors and exit code.
  NotificationCenter_Fire("WorkflowRun", "Complete", Class_ConvertToInstanceId(task), payload);
  Dictionary_Release(&payload);
  Loop();
  // The recorder sees both the notification fired here and the one the run fires in answer, so the
  // count goes from 2 to 4.
  ASSERT_EQ(Count("WorkflowRun/Complete"), 4);  // the remote one, then the run's own
  EXPECT_NE(Last("WorkflowRun/Complete").json.find("Remote_Error_Disk"), std::string::npos);
  EXPECT_NE(Last("WorkflowRun/Complete").json.find(R"("exitCode":3)"), std::string::npos);
  EXPECT_EQ(WorkflowApp_GetExitCode(), 3);
  EXPECT_EQ(WorkflowRun_GetRunningCount(), 0);
}

}  // namespace
