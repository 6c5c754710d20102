// An elevated run from end to end: this test process is a host without
// administrator rights, and the real tarnex executable, started through an
// elevator that runs it as it is (the test runs as root, so the worker has
// the rights), is its worker. The worker reads the end-point URL from its
// input, connects, runs the handed-over workflow and reports its errors and
// exit code, which complete the host's run task.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "core/notify/notification.h"
#include "core/platform/platform-info.h"
#include "core/platform/platform-launch.h"
#include "tests/support/peer_command.h"
#include "tests/support/temp_dir.h"
#include "tests/workflow/support/app_fixture.h"
#include "workflow/endpoint/endpoint.h"

namespace {

class ElevatedRunPeer : public test::AppTest {
 protected:
  ElevatedRunPeer()
      : home_("HOME", temp_.path().c_str()),
        state_("XDG_STATE_HOME", (temp_.path() + "state").c_str()),
        config_("XDG_CONFIG_HOME", (temp_.path() + "config").c_str()),
        data_("XDG_DATA_HOME", (temp_.path() + "data").c_str()),
        cache_("XDG_CACHE_HOME", (temp_.path() + "cache").c_str()) {
    // This process is the host without rights, its end point included.
    previous_ = Platform_SetElevatedOverride([] { return false; });
    elevator_ = temp_.path() + "elevator";
    // The worker's standard error goes to a file the test shows on failure.
    test::WriteFile(elevator_, "#!/bin/sh\necho \"$@\" >>'" + temp_.path() + "worker.txt'\nexec \"$@\" 2>>'" + temp_.path() + "worker.txt'\n");
    chmod(elevator_.c_str(), 0755);
    Platform_SetElevator(elevator_.c_str());
    module_file_ = TARNEX_EXECUTABLE;
    skin_ = temp_.path() + "skin";
    test::RunCommand("cp -r '" + std::string(TARNEX_EXAMPLE) + "' '" + skin_ + "'");
    test::WriteFile(skin_ + "/app.json", "{\"name\": \"ElevatedPeer\", \"startupWindowConfig\": \"main.json\"}\n");
    NotificationCenter_AddObserver("WorkflowRun", "Complete", this, OnComplete);
  }
  ~ElevatedRunPeer() override {
    NotificationCenter_RemoveObserver("WorkflowRun", "Complete", this, OnComplete);
    Platform_SetElevator(nullptr);
    Platform_SetElevatedOverride(previous_);
  }

  static bool OnComplete(void* user, const char*, const char*, const char*, void* payload) {
    static_cast<ElevatedRunPeer*>(user)->completions_.push_back(payload != nullptr ? test::ToJSONText(payload) : "");
    return true;
  }

  bool Until(const std::function<bool()>& done, int seconds) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!done()) {
      if (std::chrono::steady_clock::now() > until) return false;
      Pass();
      main_.PumpUntil(done, 5);
    }
    return true;
  }

  test::ScopedEnv home_, state_, config_, data_, cache_;
  PlatformElevatedHook previous_ = nullptr;
  std::string elevator_;
  std::string skin_;
  std::vector<std::string> completions_;
};

TEST_F(ElevatedRunPeer, TheWorkersReportCompletesTheHostsRun) {
  Init("");
  const std::string flow = temp_.path() + "flow.yaml";
  test::WriteFile(flow,
                  "load: {type: Error, message: Worker_Error_Test}\n"
                  "unload: {type: End, exitCode: 7}\n");
  Fire("WorkflowRun", "Start", nullptr,
       ("{\"url\": \"file://" + flow + "\", \"elevated\": true, \"arguments\": [\"--debug\", \"--skin=" + skin_ + "\"]}")
           .c_str());
  const bool done = Until([&] { return !completions_.empty(); }, 60);
  const std::string logs = test::ReadFile(temp_.path() + "worker.txt") +
                           test::RunCommand("find '" + temp_.path() + "' -name '*.log' | xargs cat").value_or("");
  ASSERT_TRUE(done) << logs;
  // The worker's own report: its run's errors (none: the failed "load" is
  // its workflow's) and the exit code its "unload" set.
  EXPECT_NE(completions_[0].find(R"("isRemote":true)"), std::string::npos) << completions_[0];
  EXPECT_NE(completions_[0].find(R"("exitCode":7)"), std::string::npos) << completions_[0] << logs;
  EXPECT_TRUE(WorkflowApp_GetNotificationEndPoint()->IsConnected());
  EXPECT_EQ(WorkflowApp_GetExitCode(), 7);
  // Nothing of the one-time URL reached the worker's command line.
  EXPECT_NE(logs.find("--wfendpoint=- "), std::string::npos) << logs;
}

}  // namespace
