// The self-update progress dialog's rules (on the console form of the
// window) and the minimum system version.
#include "host/progress-dialog.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "core/data/dictionary.h"
#include "core/notify/notification.h"
#include "host/os-version.h"
#include "tests/support/fake_time.h"

namespace {

class ProgressDialogTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
  }
  ProgressDialogTest() { NotificationCenter_Init(); }
  ~ProgressDialogTest() override {
    host::ProgressDialog::Remove();
    NotificationCenter_Process();
    NotificationCenter_Remove();
  }

  // "Task"/"Status" with the JSON status, a tenth of a second later.
  void Status(const char* json, const char* sender = "some-task") {
    time_.Advance(0.1);
    NotificationCenter_FireWithJSON("Task", "Status", sender, "%s", json);
    NotificationCenter_Process();
  }
  static double Shown() { return host::ProgressDialog::Window()->GetProgress(); }

  test::FakeTime time_;
};

TEST_F(ProgressDialogTest, FollowsOverallProgressOfAnyTaskOnly) {
  ASSERT_TRUE(host::ProgressDialog::Start("Host", "Host_SelfUpdating"));
  ASSERT_NE(host::ProgressDialog::Window(), nullptr);
  const struct {
    const char* status;
    double shown;
  } steps[] = {
      {R"({"overallProgress": 0.3})", 0.3},
      {R"({"overallProgress": -1})", 0.3},
      {R"({"progress": 0.9})", 0.3},
      {R"({"overallProgress": "0.9"})", 0.3},
      {R"({"overallProgress": 0})", 0},
      {R"({"overallProgress": 1})", 1},
  };
  for (const auto& step : steps) {
    Status(step.status);
    EXPECT_EQ(Shown(), step.shown) << step.status;
  }
  Status(R"({"overallProgress": 0.6})", "another-task");
  EXPECT_EQ(Shown(), 0.6);
}

TEST_F(ProgressDialogTest, AnyCompletedRunClosesItAndASecondStartReplacesTheFirst) {
  ASSERT_FALSE(host::ProgressDialog::Start(std::unique_ptr<core::ProgressWindow>()));
  ASSERT_TRUE(host::ProgressDialog::Start("first", "one"));
  const core::ProgressWindow* first = host::ProgressDialog::Window();
  ASSERT_TRUE(host::ProgressDialog::Start(core::ProgressWindow::Start("second", "two")));
  EXPECT_NE(host::ProgressDialog::Window(), first);
  Status(R"({"overallProgress": 0.5})");  // reaches the second window only (the first is gone)
  EXPECT_EQ(Shown(), 0.5);
  NotificationCenter_FireWithJSON("WorkflowRun", "Complete", "any-run", "%s", "{}");
  NotificationCenter_Process();
  EXPECT_EQ(host::ProgressDialog::Window(), nullptr);
  Status(R"({"overallProgress": 0.7})");  // nobody observes any more
  EXPECT_TRUE(host::ProgressDialog::Remove());
}

TEST(MinimumOsVersionTest, KernelReleasesFrom510Pass) {
  const struct {
    const char* release;
    bool passes;
  } cases[] = {
      {"6.1.0-18-amd64", true}, {"5.10.0", true}, {"5.10", true}, {"5.15.0-91-generic", true},
      {"", true},               {"x", true},      {"5.9.16", false}, {"4.19.0", false},
      {"5", false},             {"2.6.32-754.el6.x86_64", false},
  };
  for (const auto& c : cases) EXPECT_EQ(host::CheckOsMinVersion(c.release), c.passes) << c.release;
  EXPECT_TRUE(host::CheckOsMinVersion()) << "the machine running the tests";
}

}  // namespace
