// The progress window without a display: the shown values and the console
// lines that stand for the window.
#include "core/ui/progress-window.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "tests/support/fake_time.h"

namespace {

class ConsoleProgressTest : public ::testing::Test {
 protected:
  // No display for this process: the first Start loads the window system
  // and finds none.
  static void SetUpTestSuite() {
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
  }
  test::FakeTime time_;
};

TEST_F(ConsoleProgressTest, ValuesBelowOneWaitTheirTurnAndOneIsShownAtOnce) {
  auto window = core::ProgressWindow::Start("Title", "Text");
  ASSERT_NE(window, nullptr);
  EXPECT_FALSE(window->IsOnDisplay());
  struct Step {
    double advance;
    double value;
    double shown;
  };
  const std::vector<Step> steps = {
      {0.01, 0.5, 0},      // within 0.04 s of the start
      {0.04, 0.5, 0.5},    // 0.05 s after it
      {0.02, 0.7, 0.5},    // 0.02 s after the last shown value
      {0.0, 1.0, 1.0},     // 1 is never held back
      {0.0, 0.2, 1.0},     // nor does it open the gate for the next
      {0.05, 0.2, 0.2},
  };
  for (const Step& step : steps) {
    time_.Advance(step.advance);
    window->SetProgress(step.value);
    EXPECT_EQ(window->GetProgress(), step.shown) << step.value << " after " << step.advance;
  }
}

TEST_F(ConsoleProgressTest, TheConsoleGetsTheTextsThenPercentLinesASecondApart) {
  ::testing::internal::CaptureStderr();
  {
    auto window = core::ProgressWindow::Start("Updating", "Applying the update");
    for (const double value : {0.1, 0.25, 0.5}) {  // 0.5 s apart: every other one is written
      time_.Advance(0.5);
      window->SetProgress(value);
    }
    time_.Advance(0.1);
    window->SetProgress(1.0);
    time_.Advance(0.1);
    window->SetProgress(1.0);  // 100% once
  }
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Updating: Applying the update\n25%\n100%\n");
}

TEST_F(ConsoleProgressTest, NullTextsAreEmpty) {
  ::testing::internal::CaptureStderr();
  core::ProgressWindow::Start(nullptr, nullptr);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), ": \n");
}

}  // namespace
