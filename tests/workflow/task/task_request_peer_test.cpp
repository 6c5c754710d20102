// Task requests: retries on the fake clock against a port nobody listens
// on, file: URLs tried once, a replaced request, and the arguments each
// attempt's web request gets.
#include "workflow/task/task-request.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "core/data/dictionary.h"
#include "core/files/path.h"
#include "core/formats/json.h"
#include "core/web/webget-errors.h"
#include "core/web/webrequest.h"
#include "tests/support/fake_time.h"
#include "tests/support/nginx_peer.h"
#include "tests/support/temp_dir.h"
#include "tests/workflow/support/task_fixture.h"

namespace {

struct Outcome {
  int calls = 0;
  // Neither code starts at 0, so a callback that never came cannot be mistaken for a success.
  int code = -1;
  int subcode = -1;
  std::string a;
};

// Passed as the callback of each request, with the Outcome as user data. The result may be null
// after a failure, and the text found in it is copied because the pointer belongs to the
// dictionary.
void Record(Task*, void* user, void* result, int code, int subcode) {
  auto* outcome = static_cast<Outcome*>(user);
  ++outcome->calls;
  outcome->code = code;
  outcome->subcode = subcode;
  const char* a = nullptr;
  if (result != nullptr && Dictionary_GetStringPtrByKey(result, "a", &a)) outcome->a = a;
}

// Reports that no authentication is required, so that a request goes ahead without any login step.
bool Allow(Task*, void*, bool* required) {
  *required = false;
  return true;
}

class TaskRequestPeer : public test::TaskTest {
 protected:
  // Gives a task that stays open ("hold") while its requests run. The arguments arrive as JSON
  // text and are released here right after Create, so the task has to work without this handle
  // from then on.
  Task* Make(const std::string& arguments = "{}") {
    test::TestWorkflow& workflow = Workflow(R"({"load": {"type": "Test", "outcome": "hold"}})");
    workflow.AddMacro("secret", "expanded-value");
    void* parsed = Dictionary_Create();
    core::JSON(parsed).Load(arguments);
    Task* task = workflow.Create("load", parsed);
    Dictionary_Release(&parsed);
    Task_SetLogCallback(task, &log_, test::CapturedLog::Print);
    Task_SetAuthenticateCallback(task, nullptr, Allow);
    return task;
  }
  // Passes of the main loop until `done` (bounded in real time).
  bool PumpUntil(const std::function<bool()>& done) {
    // Taken from the real clock: a deadline on the fake one would never arrive, as that moves only
    // when a test advances it.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // The condition is tested before the deadline, so a result that comes in the last turn still
    // counts.
    while (!done()) {
      if (std::chrono::steady_clock::now() > until) return false;
      main_.PumpUntil(done, 20);
      Pump();
    }
    return true;
  }

  test::CapturedLog log_;
  test::TempDir dir_;
};

TEST_F(TaskRequestPeer, AnUnreachableServerIsTriedFourTimes) {
  test::FakeTime time;
  Task* task = Make();
  ASSERT_TRUE(Task_Start(task));
  Settle();
  Outcome outcome;
  const std::string url = "http://127.0.0.1:" + std::to_string(test::FreeLoopbackPort()) + "/flow.json";
  ASSERT_TRUE(Task_RequestJSON(task, url.c_str(), &outcome, Record));
  const char* waits[] = {"Waiting for retry 15.00s (1/3)", "Waiting for retry 30.00s (2/3)",
                         "Waiting for retry 60.00s (3/3)"};
  const double delays[] = {15, 30, 60};
  // Each round waits for the notice of the retry, moves to one second before it is due (14, 29,
  // 59) and checks that the next notice is not there yet. Only then does the last second pass. The
  // test i < 2 also keeps waits[i + 1] inside the array.
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(PumpUntil([&] { return log_.Has(waits[i]); })) << waits[i];
    EXPECT_GT(Task_GetErrorCount(task), 0) << "the attempt's failure is on the task";
    time.Advance(delays[i] - 1);
    Pump();
    EXPECT_FALSE(i < 2 && log_.Has(waits[i + 1])) << "not before its time";
    time.Advance(1);
  }
  // Four attempts and three waits still lead to a single callback, made after the last failure.
  ASSERT_TRUE(PumpUntil([&] { return outcome.calls == 1; }));
  EXPECT_EQ(outcome.code, kWebGetErrorNetwork);
  EXPECT_EQ(outcome.subcode, 7) << "could not connect";
}

TEST_F(TaskRequestPeer, AFileUrlIsTriedOnceAndASecondRequestReplacesTheFirst) {
  Task* task = Make();
  Outcome missing;
  ASSERT_TRUE(Task_RequestJSON(task, Path_ConvertToURL(dir_ / "missing.json").c_str(), &missing, Record));
  ASSERT_TRUE(PumpUntil([&] { return missing.calls == 1; }));
  EXPECT_EQ(missing.code, kWebGetErrorNetwork);
  // The missing file gives the same network code as an unreachable server, so the code alone does
  // not decide on a retry.
  EXPECT_FALSE(log_.Has("Waiting for retry"));

  test::WriteFile(dir_ / "flow.json", R"({"a": "loaded"})");
  Outcome first;
  Outcome second;
  ASSERT_TRUE(Task_RequestJSON(task, Path_ConvertToURL(dir_ / "flow.json").c_str(), &first, Record));
  // No pass of the loop runs between the two calls, so the first request is still pending when
  // this one takes its place.
  ASSERT_TRUE(Task_RequestAuto(task, Path_ConvertToURL(dir_ / "flow.json").c_str(), &second, Record));
  ASSERT_TRUE(PumpUntil([&] { return second.calls == 1; }));
  EXPECT_EQ(second.code, 0);
  EXPECT_EQ(second.a, "loaded");
  // Gives a late callback of the first request the chance to show up before its count is checked.
  Settle();
  EXPECT_EQ(first.calls, 0) << "a replaced request is deleted silently";
}

TEST_F(TaskRequestPeer, EachAttemptGetsTheTasksArguments) {
  struct Case {
    const char* arguments;
    int timeout;
    const char* header;
  } cases[] = {
      {R"({"timeout": 0})", 0, ""},
      {R"({"timeout": 30, "headers": {"X-Token": "{secret}"}})", 30, "expanded-value"},
  };
  for (const Case& c : cases) {
    Task* task = Make(c.arguments);
    // The request is only configured and then inspected, never sent, so the host names need not
    // exist.
    std::unique_ptr<core::WebRequest> request(core::WebRequest::Create("test", nullptr, nullptr));
    request->SetUrl("http://a.example/doc.json");
    ASSERT_TRUE(Task_RequestConfig(task, request.get()));
    EXPECT_EQ(request->timeout_, c.timeout) << c.arguments;
    EXPECT_EQ(request->GetAssignedHeaderValue("X-Token"), c.header) << c.arguments;
  }
  // Cookies belong to the host asked, not to every host a redirect reaches.
  Task* task = Make(R"({"cookies": {"sid": "s3t"}})");
  std::unique_ptr<core::WebRequest> request(core::WebRequest::Create("test", nullptr, nullptr));
  // The URL has to be set before the configuration, as the cookies are tied to the host that the
  // request names at that moment.
  request->SetUrl("http://a.example/doc.json");
  ASSERT_TRUE(Task_RequestConfig(task, request.get()));
  EXPECT_NE(request->CookieGetOutput().find("sid=s3t"), std::string::npos);
  // Only the URL changes, with no new configuration, as when a redirect leads to another host. The
  // cookie is still stored but no longer offered.
  request->SetUrl("http://elsewhere.example/doc.json");
  EXPECT_EQ(request->CookieGetOutput().find("sid=s3t"), std::string::npos);
}

}  // namespace
