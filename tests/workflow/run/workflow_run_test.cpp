// The workflow run task: application-level runs started by
// "WorkflowRun"/"Start", runs nested in a workflow, the prepared document,
// failed fetches and retries, cancels and the remote completion.
#include "workflow/run/workflow-run.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "core/data/dictionary.h"
#include "core/files/path.h"
#include "core/formats/json.h"
#include "core/notify/notification.h"
#include "core/web/analytics.h"
#include "core/runtime/core-class.h"
#include "tests/support/core_environment.h"
#include "tests/support/fake_time.h"
#include "tests/support/main_thread.h"
#include "tests/support/nginx_peer.h"
#include "tests/support/temp_dir.h"
#include "tests/workflow/support/task_fixture.h"
#include "tests/workflow/support/test_workflow_run.h"
#include "workflow/engine/workflow.h"
#include "workflow/task/task.h"

namespace {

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
  WorkflowRunTest() { NotificationCenter_AddInstanceObserver(nullptr, nullptr, nullptr, &events_, Record); }
  ~WorkflowRunTest() override {
    NotificationCenter_RemoveObservers(&events_);
    WorkflowApp_SetExitCode(0);
  }

  static bool Record(void* user, const char* type, const char* notification, const char* sender, void* payload) {
    const std::string name = std::string(type) + "/" + notification;
    if (std::strcmp(type, "WorkflowRun") != 0 && name != "Workflow/Status") return true;
    static_cast<std::vector<Event>*>(user)->push_back(
        {name, sender != nullptr ? sender : "", payload != nullptr ? test::ToJSON(payload) : ""});
    return true;
  }

  // Passes of the main loop, the fake clock moving on by a poll each, until
  // `done` (bounded in real time: loads run on the pool's threads).
  bool Until(const std::function<bool()>& done) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!done()) {
      if (std::chrono::steady_clock::now() > until) return false;
      time_.Advance(kWorkflowPollInterval);
      main_.PumpUntil(done, 10);
      Pump();
    }
    return true;
  }
  void Loop() {
    for (int i = 0; i < 4; ++i) {
      time_.Advance(kWorkflowPollInterval);
      Pump();
    }
  }
  // Fires "WorkflowRun"/"Start" as the manager does (queued, no sender) and
  // waits for the run's "Run" (or its end).
  void Start(const std::string& json) {
    void* payload = Dictionary_Create();
    core::JSON reader(payload);
    ASSERT_TRUE(reader.Load(json.data(), json.size())) << json;
    const int runs = Count("WorkflowRun/Run") + Count("WorkflowRun/Complete");
    NotificationCenter_FireAfterDelay("WorkflowRun", "Start", nullptr, 0, payload);
    Dictionary_Release(&payload);
    ASSERT_TRUE(Until([&] { return Count("WorkflowRun/Run") + Count("WorkflowRun/Complete") > runs; })) << json;
    Loop();
  }
  int Count(const std::string& name) const {
    return static_cast<int>(std::count_if(events_.begin(), events_.end(), [&](const Event& e) { return e.name == name; }));
  }
  Event Last(const std::string& name) const {
    for (auto it = events_.rbegin(); it != events_.rend(); ++it)
      if (it->name == name) return *it;
    return {"<none>", "", ""};
  }
  static std::string Macro(::Workflow* workflow, const char* name) {
    const char* value = nullptr;
    return Dictionary_GetStringPtrByKey(Workflow_GetMacroDictionaryHandle(workflow), name, &value) ? value : "<none>";
  }
  static std::string Errors(::Workflow* workflow) {
    void* errors = nullptr;
    return Dictionary_GetListByKey(Workflow_GetStatusDictionaryHandle(workflow), "errors", &errors)
               ? test::ToJSON(errors)
               : "[]";
  }
  // The run's document with the unique suffixes written as "<id>".
  static std::string Document(::Workflow* workflow) {
    const std::string json = test::ToJSON(Workflow_GetDictionaryHandle(workflow));
    std::string out;
    for (size_t i = 0; i < json.size();) {
      size_t end = i;
      while (end < json.size() && end - i < 32 && std::isxdigit(static_cast<unsigned char>(json[end])) &&
             !std::isupper(static_cast<unsigned char>(json[end])))
        ++end;
      if (end - i == 32) {
        out += "<id>";
        i = end;
      } else {
        out += json[i++];
      }
    }
    return out;
  }
  // The run task named by the last "RunStart".
  Task* RunTask() {
    void* payload = Dictionary_Create();
    const std::string json = Last("WorkflowRun/RunStart").json;
    core::JSON reader(payload);
    reader.Load(json.data(), json.size());
    const char* id = nullptr;
    void* object = Dictionary_GetStringPtrByKey(payload, "task", &id) ? Class_ConvertFromInstanceId(id) : nullptr;
    Dictionary_Release(&payload);
    return Task_ValidHandle(object) ? static_cast<Task*>(object) : nullptr;
  }
  static void AllowUnsecure(bool allow) {
    void* config = Dictionary_Create();
    Dictionary_SetBooleanByPath(config, "workflow.allowUnsecureWorkflows", allow);
    WorkflowApp_LoadConfigFromDictionary(config);
    Dictionary_Release(&config);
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
  EXPECT_NE(Last("WorkflowRun/Run").json.find(R"(".cache":"workflow")"), std::string::npos);
  ASSERT_TRUE(Until([&] { return PayloadOf("Complete:load") != "<none>"; }));  // "load" was queued and ran
  EXPECT_EQ(Macro(workflow, "workflowUrl"), url);
  EXPECT_EQ(Macro(workflow, "workflowPath"), Path_ConvertFromURL(url));
  EXPECT_EQ(Macro(workflow, "workflowDirectory"), std::string(Path_RemoveFilename(Path_ConvertFromURL(url))));
  EXPECT_EQ(Macro(workflow, "channel"), "beta");
  EXPECT_EQ(Count("WorkflowRun/Complete"), 0);

  Workflow_QueueTask(workflow, "unload", nullptr, nullptr, nullptr);
  ASSERT_TRUE(Until([&] { return Count("WorkflowRun/Complete") == 1; }));
  EXPECT_EQ(Last("WorkflowRun/Complete").sender, "Global");
  EXPECT_NE(Last("WorkflowRun/Complete").json.find(R"("successful":true)"), std::string::npos);
  EXPECT_EQ(Last("WorkflowRun/Complete").json.find("canRemote"), std::string::npos);
  EXPECT_EQ(WorkflowRun_GetRunningCount(), 0);
  EXPECT_EQ(run_.Get(url), nullptr);  // the run let its workflow go
}

// How a fetched document is made ready: the "load" macro task, its macros
// in order, and the entries that take the roles.
TEST_F(WorkflowRunTest, TheDocumentIsPreparedBeforeItLoads) {
  const struct {
    const char* name;
    const char* document;
    const char* arguments;
    std::vector<const char*> parts;  // in this order
    std::vector<const char*> absent;
  } cases[] = {
      {"no load: a private macro task without complete",
       "unload: {type: Test}\n",
       "",
       {R"(".load":{"type":"macro","keyValuePairs":{"workflowUrl":)"},
       {R"("complete")"}},
      {"a load of another type runs as the macro task's complete",
       "load: {type: Test, outcome: done}\n",
       "",
       {R"("load.<id>":{"type":"Test")", R"("load":{"type":"macro","keyValuePairs":{)",
        R"("complete":"load.<id>")"},
       {R"(".load")"}},
      {"a Macro load keeps its name and gains its pairs, key and value moving into them",
       "load: {type: Macro, key: greeting, value: hello}\n",
       "",
       {R"("load":{"type":"Macro","keyValuePairs":{"greeting":"hello","workflowUrl")"},
       {R"("key":)", R"("value":)", "load.<id>"}},
      {"macros in the order of their keys, the location last",
       "load: {type: Test, outcome: done}\n",
       R"("macros": {"zeta": "1", "alpha": "{zeta}2"})",
       {R"("keyValuePairs":{"zeta":"1","alpha":"{zeta}2","workflowUrl":)", R"("workflowPath":)",
        R"("workflowDirectory":)"},
       {}},
      {"handed-over macros replace the run's own",
       "load: {type: Test, outcome: done}\n",
       R"("macros": {"own": "1"}, "_macros": {"handed": "2"})",
       {R"("keyValuePairs":{"handed":"2","workflowUrl")"},
       {R"("own")"}},
      {"start names another entry",
       "start: {type: Test}\nbegin: {type: Test, outcome: done}\n",
       R"("start": "begin")",
       {R"("start.<id>":{"type":"Test"})", R"("start":{"type":"Test","outcome":"done","_name":"begin"})"},
       {R"("begin":)"}},
      {"start equal to start changes nothing",
       "start: {type: Test}\n",
       R"("start": "start")",
       {R"("start":{"type":"Test"})"},
       {"start.<id>", "_name"}},
      {"handed-over progress keeps only its identifiers",
       "unpack: {type: Test}\n",
       R"("_progress": {"unpack": {"progressId": "p1", "progressTaskName": "Unpack", "type": "Other"}})",
       {R"("unpack":{"type":"Test","progressId":"p1","progressTaskName":"Unpack"})"},
       {R"("Other")"}},
  };
  int index = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string url = run_.Serve("shape" + std::to_string(index++) + ".yaml", c.document);
    std::string arguments = R"({"url": ")" + url + R"(")";
    if (*c.arguments != '\0') arguments += std::string(", ") + c.arguments;
    Start(arguments + "}");
    ::Workflow* workflow = run_.Get(url);
    ASSERT_NE(workflow, nullptr);
    const std::string document = Document(workflow);
    size_t at = 0;
    for (const char* part : c.parts) {
      const size_t found = document.find(part, at);
      EXPECT_NE(found, std::string::npos) << part << " (in order) in " << document;
      if (found != std::string::npos) at = found;
    }
    for (const char* part : c.absent) EXPECT_EQ(document.find(part), std::string::npos) << part << " in " << document;
  }
}

TEST_F(WorkflowRunTest, HandedOverAnalyticsPropertiesJoinTheApplications) {
  const std::string url = run_.Serve("base.yaml", kLoadUnload);
  Start(R"({"url": ")" + url + R"(", "_analytics": {"campaign": "spring"}})");
  void* properties = core::Analytics::Get().CopyGlobalProperties();
  const char* campaign = nullptr;
  EXPECT_TRUE(Dictionary_GetStringPtrByKey(properties, "campaign", &campaign));
  EXPECT_STREQ(campaign, "spring");
  Dictionary_Release(&properties);
}

TEST_F(WorkflowRunTest, TheWorkflowCacheAnswersBeforeTheNetwork) {
  const std::string skin = "https://app.skin/workflows/Main.yaml";
  run_.ServeCached(skin, std::string(kLoadUnload) + "repair: {type: Test}\n");
  Start(R"({"url": "HTTPS://app.skin/workflows/Main.yaml"})");  // scheme and host compare without case
  ::Workflow* cached = run_.Get("HTTPS://app.skin/workflows/Main.yaml");
  ASSERT_NE(cached, nullptr);
  EXPECT_TRUE(Workflow_CanCreateTask(cached, "repair")) << Last("WorkflowRun/Run").json;
  EXPECT_EQ(Macro(cached, "workflowPath"), "<none>");
}

// A document that cannot be had fails the run and leaves it open for a
// retry of its workflow.
TEST_F(WorkflowRunTest, AFailedFetchFailsTheRunAndARetryFetchesAgain) {
  test::TempDir dir;
  const struct {
    const char* name;
    std::string url;
  } cases[] = {
      {"missing file", Path_ConvertToURL(dir / "missing.yaml")},
      {"does not parse", run_.Serve("broken.json", "{\"load\": \"bad \\q escape\"}")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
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
  EXPECT_EQ(WorkflowRun_GetRunningCount(), 2);

  ASSERT_TRUE(test::WriteFile(dir / "missing.yaml", kLoadUnload));
  ::Workflow* workflow = run_.Get(cases[0].url);
  events_.clear();
  NotificationCenter_Fire("Workflow", "Retry", Class_ConvertToInstanceId(workflow), nullptr);
  ASSERT_TRUE(Until([&] { return Count("WorkflowRun/Run") == 1; }));
  EXPECT_NE(Last("WorkflowRun/Run").json.find(R"("successful":true)"), std::string::npos) << Last("WorkflowRun/Run").json;
  EXPECT_EQ(Errors(workflow), "[]");
  ASSERT_TRUE(Until([&] { return PayloadOf("Complete:load") != "<none>"; }));
  EXPECT_EQ(Count("WorkflowRun/RunStart"), 0);  // the same workflow
}

TEST_F(WorkflowRunTest, StartsMeantForTheOtherProcessAreIgnored) {
  const std::string url = run_.Serve("base.yaml", kLoadUnload);
  NotificationCenter_FireWithJSON("WorkflowRun", "Start", nullptr, R"({"url": "%s", "canLocal": false})", url.c_str());
  NotificationCenter_FireWithJSON("WorkflowRun", "Start", nullptr, R"({"url": "%s", "isRemote": true})", url.c_str());
  Loop();
  EXPECT_EQ(Count("WorkflowRun/RunStart"), 0);
  EXPECT_EQ(WorkflowRun_GetRunningCount(), 0);
  Start(R"({"isRemote": true, "_remote": {"url": ")" + url + R"(", "id": "handed"}})");
  EXPECT_EQ(Count("WorkflowRun/RunStart"), 1);
  EXPECT_NE(Last("WorkflowRun/RunStart").json.find(R"("id":"handed")"), std::string::npos);
  EXPECT_EQ(Last("WorkflowRun/RunStart").json.find("_remote"), std::string::npos);
}

TEST_F(WorkflowRunTest, InlineContentNeedsUnsecureWorkflows) {
  Start(R"({"content": {"load": {"type": "Test", "outcome": "done"}}})");
  ASSERT_EQ(Count("WorkflowRun/Complete"), 1);
  EXPECT_NE(Last("WorkflowRun/Complete").json.find("Task_Error_MissingArg"), std::string::npos);
  EXPECT_EQ(WorkflowRun_GetRunningCount(), 0);

  AllowUnsecure(true);
  Start(R"({"content": {"load": {"type": "Test", "outcome": "done"}}})");
  EXPECT_NE(Last("WorkflowRun/Run").json.find(R"("successful":true)"), std::string::npos);
  ASSERT_TRUE(Until([&] { return PayloadOf("Complete:load") != "<none>"; }));
  AllowUnsecure(false);
}

// A run inside a workflow: the parent's macros reach it, its workflow's
// "unload" ends it, and a failed fetch ends it at once.
TEST_F(WorkflowRunTest, ANestedRunEndsWithItsWorkflowsUnloadOrItsFailedFetch) {
  const std::string url = run_.Serve("inner.yaml", kLoadUnload);
  test::TempDir dir;
  const std::string missing = Path_ConvertToURL(dir / "none.yaml");
  test::TestWorkflow& parent = Workflow(R"({"inner": {"type": "WorkflowRun", "url": ")" + url +
                                        R"("}, "broken": {"type": "WorkflowRun", "url": ")" + missing + R"("}})");
  parent.AddMacro("product", "tarnex");
  Task* inner = parent.Create("inner");
  ASSERT_NE(inner, nullptr);
  Task_Start(inner);
  ASSERT_TRUE(Until([&] { return run_.Get(url) != nullptr && PayloadOf("Complete:load") != "<none>"; }));
  ::Workflow* workflow = run_.Get(url);
  EXPECT_FALSE(Workflow_IsGlobal(workflow));
  EXPECT_EQ(Macro(workflow, "product"), "tarnex");
  EXPECT_FALSE(Task_IsCompleted(inner));
  Workflow_QueueTask(workflow, "unload", nullptr, nullptr, nullptr);
  ASSERT_TRUE(Until([&] { return Task_IsCompleted(inner); }));
  EXPECT_EQ(Task_GetErrorCount(inner), 0);

  Task* broken = parent.Create("broken");
  Task_Start(broken);
  ASSERT_TRUE(Until([&] { return Task_IsCompleted(broken); }));
  EXPECT_TRUE(Task_HasError(broken, "WorkflowRun_Error_Request"));
  EXPECT_EQ(WorkflowRun_GetRunningCount(), 0);  // nested runs are not application-level ones
}

// Every way a run ends fires "WorkflowRun"/"Complete" once and lowers the
// running count: a cancel before the fetch, during it, after it, and a
// completion from the other process.
TEST_F(WorkflowRunTest, CancelAndACompletionFromTheRunsIdEndTheRun) {
  test::TempDir dir;
  const std::string missing = Path_ConvertToURL(dir / "none.yaml");
  const std::string url = run_.Serve("base.yaml", kLoadUnload);

  NotificationCenter_FireWithJSON("WorkflowRun", "Start", nullptr, R"({"url": "%s"})", url.c_str());
  ASSERT_EQ(WorkflowRun_GetRunningCount(), 1);  // before its task started: cancelled at once
  test::TestWorkflow& parent = Workflow(R"({"inner": {"type": "WorkflowRun", "url": ")" + url + R"("}})");
  Task* before = parent.Create("inner");
  Task_Cancel(before);
  EXPECT_TRUE(Task_IsCompleted(before)) << "nothing to wait for";
  ASSERT_TRUE(Until([&] { return RunTask() != nullptr; }));
  Task_Cancel(RunTask());
  ASSERT_TRUE(Until([&] { return Count("WorkflowRun/Complete") == 1; }));

  // During the fetch: nobody listens on the port, the request waits for its
  // retry when the cancel arrives.
  const std::string unreachable = "http://127.0.0.1:" + std::to_string(test::FreeLoopbackPort()) + "/flow.yaml";
  // The run cancelled above may have fetched its document before the cancel
  // came (its fetch runs on the pool's threads): its "Run" does not count.
  const int runs = Count("WorkflowRun/Run");
  NotificationCenter_FireWithJSON("WorkflowRun", "Start", nullptr, R"({"url": "%s"})", unreachable.c_str());
  ASSERT_TRUE(Until([&] { return run_.TaskOf(unreachable) != nullptr; }));
  Task_Cancel(run_.TaskOf(unreachable));
  ASSERT_TRUE(Until([&] { return Count("WorkflowRun/Complete") == 2; }));
  EXPECT_NE(Last("WorkflowRun/Complete").json.find("Task_Error_Cancelled"), std::string::npos);
  EXPECT_EQ(Count("WorkflowRun/Run"), runs) << "the fetch never ended";

  Start(R"({"url": ")" + missing + R"("})");  // failed fetch: nothing to unload
  Task_Cancel(RunTask());
  ASSERT_TRUE(Until([&] { return Count("WorkflowRun/Complete") == 3; }));
  EXPECT_NE(Last("WorkflowRun/Complete").json.find("Task_Error_Cancelled"), std::string::npos);

  Start(R"({"url": ")" + url + R"("})");  // loaded: the cancel unloads it
  Task_Cancel(RunTask());
  ASSERT_TRUE(Until([&] { return Count("WorkflowRun/Complete") == 4; }));
  EXPECT_NE(Last("WorkflowRun/Complete").json.find("Task_Error_Cancelled"), std::string::npos);
  EXPECT_NE(PayloadOf("Complete:unload"), "<none>");

  Start(R"({"url": ")" + url + R"("})");  // the other process reports the end
  Task* task = RunTask();
  ASSERT_NE(task, nullptr);
  void* payload = Dictionary_Create();
  Dictionary_AddStringList(payload, "errors", {"Remote_Error_Disk"});
  Dictionary_SetIntByKey(payload, "exitCode", 3);
  NotificationCenter_Fire("WorkflowRun", "Complete", Class_ConvertToInstanceId(task), payload);
  Dictionary_Release(&payload);
  ASSERT_TRUE(Until([&] { return Count("WorkflowRun/Complete") == 6; }));  // the remote one, then the run's own
  EXPECT_NE(Last("WorkflowRun/Complete").json.find("Remote_Error_Disk"), std::string::npos);
  EXPECT_NE(Last("WorkflowRun/Complete").json.find(R"("exitCode":3)"), std::string::npos);
  EXPECT_EQ(WorkflowApp_GetExitCode(), 3);
  EXPECT_EQ(WorkflowRun_GetRunningCount(), 0);
}

// A document that cannot be had is said once at ERROR, after the retries,
// without the address's user, password and query; no dump shows the
// password.
TEST(WorkflowRunLogTest, AFailedLoadIsOneErrorLineWithoutSecrets) {
  test::TempDir temp;
  const std::string log = temp.path() + "app.log";
  const std::string port = std::to_string(test::FreeLoopbackPort());
  {
    test::ScopedCore core("tarnex --debug", log.c_str());
    test::MainThread main;
    test::FakeTime time(5000.0);
    NotificationCenter_Init();
    WorkflowApp_InitMinimal("");
    {
      test::TestWorkflowRun run;
      bool failed = false;
      NotificationCenter_AddObserver("WorkflowRun", "Run", &failed, [](void* user, const char*, const char*,
                                                                       const char*, void*) {
        *static_cast<bool*>(user) = true;
        return true;
      });
      NotificationCenter_FireWithJSON("WorkflowRun", "Start", nullptr,
                                      R"({"url": "http://user:secret@127.0.0.1:%s/flow.yaml?token=abc#part"})",
                                      port.c_str());
      const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
      while (!failed && std::chrono::steady_clock::now() < until) {
        time.Advance(5);
        main.PumpUntil([&] { return failed; }, 10);
        NotificationCenter_Process();
      }
      NotificationCenter_RemoveObservers(&failed);
      EXPECT_TRUE(failed);
    }
    WorkflowApp_RemoveMinimal();
    NotificationCenter_Remove();
    core.Remove();
  }
  const std::string text = test::ReadFile(log);
  const std::string line = "ERROR - Unable to load workflow http://127.0.0.1:" + port + "/flow.yaml (Err: ";
  EXPECT_NE(text.find(line), std::string::npos) << text;
  EXPECT_EQ(text.find(line), text.rfind(line)) << "once, not per attempt";
  const size_t error = text.find(line);
  const std::string error_line = text.substr(error, text.find('\n', error) - error);
  EXPECT_EQ(error_line.find("token=abc"), std::string::npos) << error_line;
  // Nor does the password reach the dumps of the run's arguments.
  const size_t at = text.find("secret");
  EXPECT_EQ(at, std::string::npos) << text.substr(text.rfind('\n', at) + 1, 300);
}

}  // namespace
