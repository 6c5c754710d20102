// The progress window on a virtual X server, looked at by xprop.
#include "core/ui/progress-window.h"

#include <glib.h>

#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

#include "tests/support/peer_command.h"
#include "tests/support/temp_dir.h"
#include "tests/support/x_display.h"

namespace {

class ProgressWindowOnX : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { display_ = &test::SharedXDisplay(); }
  void SetUp() override {
    if (display_->name().empty() || !test::HaveProgram("xprop")) GTEST_SKIP() << "no Xvfb or xprop";
  }

  // xprop's answer about the window of that name once the main context
  // has run its events, or nothing when there is no such window.
  static std::optional<std::string> Properties(const std::string& title, bool expect_window) {
    std::optional<std::string> answer;
    for (int attempt = 0; attempt < 200; ++attempt) {
      while (g_main_context_iteration(nullptr, FALSE)) {
      }
      answer = test::RunCommand("xprop -name '" + title + "' WM_NAME WM_NORMAL_HINTS 2>/dev/null");
      if (answer.has_value() == expect_window) break;
    }
    return answer;
  }

  static inline test::XDisplay* display_ = nullptr;
};

TEST_F(ProgressWindowOnX, ATitledWindowOfItsSizeThatGoesWithTheObject) {
  test::ScopedEnv language("LC_ALL", "C.UTF-8");  // what GTK would set
  // The locale as the process has it ("C" in a process of its own; the
  // windowing module may have started GTK before in a longer run).
  const std::string locale = setlocale(LC_NUMERIC, nullptr);
  auto window = core::ProgressWindow::Start("Updating tarnex", "Applying the update");
  ASSERT_TRUE(window->IsOnDisplay());
  EXPECT_EQ(setlocale(LC_NUMERIC, nullptr), locale) << "GTK left the process's locale alone";
  const std::optional<std::string> shown = Properties("Updating tarnex", true);
  ASSERT_TRUE(shown.has_value());
  EXPECT_NE(shown->find("WM_NAME(STRING) = \"Updating tarnex\""), std::string::npos) << *shown;
  EXPECT_NE(shown->find("minimum size: 400 by 114"), std::string::npos) << *shown;
  EXPECT_NE(shown->find("maximum size: 400 by 114"), std::string::npos) << *shown;
  window->SetProgress(0.5);
  window->SetProgress(1.0);
  EXPECT_EQ(window->GetProgress(), 1.0);
  window.reset();
  EXPECT_FALSE(Properties("Updating tarnex", false).has_value()) << "closed with its object";
}

TEST_F(ProgressWindowOnX, ASecondWindowStandsBesideTheFirst) {
  auto first = core::ProgressWindow::Start("First window", "one");
  auto second = core::ProgressWindow::Start("Second window", "two");
  EXPECT_TRUE(Properties("First window", true).has_value());
  EXPECT_TRUE(Properties("Second window", true).has_value());
  first.reset();
  EXPECT_FALSE(Properties("First window", false).has_value());
  EXPECT_TRUE(Properties("Second window", true).has_value());
}

}  // namespace
