// The elevated road of the run task in a host without administrator rights:
// the worker's command line, the end-point URL on its standard input, and
// the run's failure when the worker ends before it connects. The "elevator"
// runs the program as it is and the "worker" is a script that records what
// it was given, so nothing here needs real rights.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "core/data/dictionary.h"
#include "core/notify/notification.h"
#include "core/platform/platform-launch.h"
#include "core/runtime/cmdline.h"
#include "tests/support/fake_time.h"
#include "tests/support/temp_dir.h"
#include "tests/workflow/support/app_fixture.h"
#include "workflow/endpoint/endpoint.h"
#include "workflow/run/workflow-run-internal.h"
#include "workflow/run/workflow-run.h"
#include "workflow/task/task.h"

namespace {

void WriteScript(const std::string& path, const std::string& body) {
  test::WriteFile(path, "#!/bin/sh\n" + body);
  chmod(path.c_str(), 0755);
}

class ElevatedRunTest : public test::AppTest {
 protected:
  ElevatedRunTest() {
    elevator_ = temp_.path() + "elevator";
    WriteScript(elevator_, "exec \"$@\"\n");
    Platform_SetElevator(elevator_.c_str());
    // The worker: its arguments one per line, then its first input line.
    module_file_ = temp_.path() + "bin/worker";
    WriteScript(module_file_, "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" + temp_.path() +
                                  "args'\nread line; printf '%s' \"$line\" > '" + temp_.path() + "input'\nexit 3\n");
    NotificationCenter_AddObserver("WorkflowRun", "Complete", this, OnComplete);
    NotificationCenter_AddObserver("WorkflowRun", "Run", this, OnRun);
  }
  ~ElevatedRunTest() override {
    NotificationCenter_RemoveObserver("WorkflowRun", "Complete", this, OnComplete);
    NotificationCenter_RemoveObserver("WorkflowRun", "Run", this, OnRun);
    Platform_SetElevator(nullptr);
  }

  static bool OnComplete(void* user, const char*, const char*, const char*, void* payload) {
    auto* self = static_cast<ElevatedRunTest*>(user);
    self->completions_.push_back(payload != nullptr ? test::ToJSONText(payload) : "");
    return true;
  }

  static bool OnRun(void* user, const char*, const char*, const char*, void*) {
    ++static_cast<ElevatedRunTest*>(user)->runs_;
    return true;
  }

  // Passes of the application and the main thread, the clock a second on
  // each, until `done` (at most 20 s of real time).
  bool Until(const std::function<bool()>& done) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!done()) {
      if (std::chrono::steady_clock::now() > until) return false;
      Pass();
      main_.PumpUntil(done, 5);
      time_.Advance(1);
    }
    return true;
  }

  std::vector<std::string> Arguments() const {
    std::vector<std::string> lines;
    std::string text = test::ReadFile(temp_.path() + "args");
    for (size_t at = 0; at < text.size();) {
      const size_t end = text.find('\n', at);
      lines.push_back(text.substr(at, end - at));
      at = end == std::string::npos ? text.size() : end + 1;
    }
    return lines;
  }

  test::FakeTime time_;
  std::string elevator_;
  std::vector<std::string> completions_;
  int runs_ = 0;  // fetched documents about to load here
};

TEST_F(ElevatedRunTest, TheWorkerGetsItsSwitchesOnItsCommandLineAndTheEndPointOnItsInput) {
  Init("");
  const std::string flow = temp_.path() + "flow.yaml";
  test::WriteFile(flow, "load: {type: Log, message: hi}\n");
  Fire("WorkflowRun", "Start", nullptr,
       ("{\"url\": \"file://" + flow +
        "\", \"elevated\": true, \"arguments\": [\"--skin=/a b\", \"x; $(rm -rf /) \\\"q\\\"\"]}")
           .c_str());
  ASSERT_TRUE(Until([&] { return !completions_.empty(); }));
  // The worker ended before it connected: the run fails.
  EXPECT_NE(completions_[0].find("Launch_Error_RunElevated"), std::string::npos) << completions_[0];

  const std::vector<std::string> arguments = Arguments();
  ASSERT_GE(arguments.size(), 6u) << test::ReadFile(temp_.path() + "args");
  // Each item arrives whole, then the worker switches; "skin" is not added
  // twice.
  EXPECT_EQ(arguments[0], "--skin=/a b");
  EXPECT_EQ(arguments[1], "x; $(rm -rf /) \"q\"");
  EXPECT_EQ(arguments[2], "--debugfileid=elevated");
  EXPECT_EQ(arguments[3], "--wfworker");
  EXPECT_EQ(arguments[4], "--wfendpoint=-");
  EXPECT_EQ(arguments[5].rfind("--session=", 0), 0u) << arguments[5];
  EXPECT_EQ(arguments.size(), 6u);

  // The one-time URL came on the input, and appears nowhere on the command
  // line.
  const std::string input = test::ReadFile(temp_.path() + "input");
  ASSERT_EQ(input.rfind("http://127.0.0.1:", 0), 0u) << input;
  const std::string key = input.substr(input.rfind('/') + 1);
  EXPECT_EQ(key.size(), 32u) << input;
  EXPECT_EQ(test::ReadFile(temp_.path() + "args").find(key), std::string::npos);
}

// When the run's handler goes, a worker that has ended gives the process its
// exit code, also after its handle has reaped it; one still running (here:
// waiting for more input) is left.
TEST_F(ElevatedRunTest, TheEndedWorkersExitCodeBecomesTheProcessExitCode) {
  struct Case {
    const char* worker;
    int exit_code;
  } const cases[] = {
      {"read line; exit 3\n", 3},
      {"read line; read more\n", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.worker);
    WriteScript(module_file_, c.worker);
    completions_.clear();
    Init("");
    WorkflowApp_SetExitCode(0);
    const std::string flow = temp_.path() + "flow.yaml";
    test::WriteFile(flow, "load: {type: Log, message: hi}\n");
    Fire("WorkflowRun", "Start", nullptr, ("{\"url\": \"file://" + flow + "\", \"elevated\": true}").c_str());
    ASSERT_TRUE(Until([&] { return !completions_.empty(); }));
    EXPECT_NE(completions_[0].find("Launch_Error_RunElevated"), std::string::npos) << completions_[0];
    // The handler goes with the application, as in the host's tear-down
    // before it takes the exit code.
    WorkflowApp_RemoveMinimal();
    EXPECT_EQ(WorkflowApp_GetExitCode(), c.exit_code);
  }
}

TEST_F(ElevatedRunTest, ALaunchThatFailsCompletesTheRunWithNoObserverLeft) {
  module_file_ = temp_.path() + "bin/missing";
  Init("");
  const std::string flow = temp_.path() + "flow.yaml";
  test::WriteFile(flow, "load: {type: Log, message: hi}\n");
  Fire("WorkflowRun", "Start", nullptr, ("{\"url\": \"file://" + flow + "\", \"elevated\": true}").c_str());
  ASSERT_TRUE(Until([&] { return !completions_.empty(); }));
  EXPECT_NE(completions_[0].find("Launch_Error_RunElevated"), std::string::npos) << completions_[0];
  // A later "Connected" reaches no run.
  NotificationCenter_Fire("NotificationEndPoint", "Connected", WorkflowApp_GetNotificationEndPoint()->GetInstanceId(),
                          nullptr);
  Pass();
  EXPECT_EQ(completions_.size(), 1u);
}

TEST_F(ElevatedRunTest, AnElevatedProcessRunsTheWorkflowItselfWithoutTheEndPoint) {
  elevated_ = true;
  Init("");
  const std::string flow = temp_.path() + "flow.yaml";
  test::WriteFile(flow, "load: {type: Log, message: hi}\n");
  Fire("WorkflowRun", "Start", nullptr, ("{\"url\": \"file://" + flow + "\", \"elevated\": true}").c_str());
  ASSERT_TRUE(Until([&] { return runs_ == 1; }));
  EXPECT_FALSE(WorkflowApp_GetNotificationEndPoint()->IsRunning());
  EXPECT_NE(access((temp_.path() + "args").c_str(), F_OK), 0);
}

// The argument table: what the run's items and this process's switches
// make of the worker's command line.
TEST(ElevatedRunArgumentsTest, SwitchesAreAddedOnceAndEveryItemReadsBack) {
  struct Case {
    std::vector<std::string> process;  // this process's switches
    std::vector<std::string> items;    // the run's "arguments"
    bool ok;
    std::vector<std::string> tail;     // what follows the worker switches
  };
  const Case cases[] = {
      // A debug level is not passed on; "verbose" keeps its value.
      {{"--debug=3", "--verbose"}, {}, true, {"--debug", "--verbose"}},
      {{"--verbose=\"2 x\"", "--debugfile=/x.log"}, {}, true, {"--debugfile", "--verbose=2 x"}},
      // What the items hold is not added again.
      {{"--verbose=4", "--skin=/s"}, {"--verbose=1"}, true, {"--skin=/s"}},
      {{"--skin=\"/s t\""}, {"--skin=/u"}, true, {}},
      {{"--skin=\"/s t\""}, {}, true, {"--skin=/s t"}},
      // Shell text and quotes stay one item.
      {{}, {"x; $(id) \"q\" `w`"}, true, {}},
      // An item that cannot be written so that it reads back is refused.
      {{}, {"a' \"b"}, false, {}},
  };
  for (const Case& entry : cases) {
    SCOPED_TRACE(entry.items.empty() ? entry.process.front() : entry.items.front());
    std::vector<std::string> argv = {"tarnex"};
    argv.insert(argv.end(), entry.process.begin(), entry.process.end());
    std::vector<char*> pointers;
    for (std::string& item : argv) pointers.push_back(item.data());
    CommandLine_Init(static_cast<int>(pointers.size()), pointers.data());
    std::string text;
    const bool ok = workflow::impl::RunElevatedArguments(entry.items, &text);
    CommandLine_Remove();
    EXPECT_EQ(ok, entry.ok) << text;
    if (!ok) continue;
    // The fields the worker's command line gives back, cleaned as it cleans
    // them.
    std::vector<std::string> fields;
    for (int index = 0; index < CommandLine_GetFieldCount(text.c_str()); ++index) {
      const std::string field = CommandLine_GetField(text.c_str(), index).value_or("");
      const std::string name(CommandLine_GetFieldName(field));
      fields.push_back(!name.empty() && field.find('=') != std::string::npos
                           ? "--" + name + "=" + CommandLine_GetFieldValue(field)
                           : field);
    }
    const size_t given = entry.items.size();
    ASSERT_GE(fields.size(), given + 4) << text;
    for (size_t index = 0; index < given; ++index) EXPECT_EQ(fields[index], entry.items[index]) << text;
    EXPECT_EQ(fields[given], "--debugfileid=elevated");
    EXPECT_EQ(fields[given + 1], "--wfworker");
    EXPECT_EQ(fields[given + 2], "--wfendpoint=-");
    EXPECT_EQ(fields[given + 3].rfind("--session=", 0), 0u);
    EXPECT_EQ(std::vector<std::string>(fields.begin() + static_cast<long>(given) + 4, fields.end()), entry.tail)
        << text;
  }
}

}  // namespace
