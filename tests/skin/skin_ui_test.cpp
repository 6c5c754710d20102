/*
 * Checks the localised message box and the filter for switches to remove. The first test writes a
 * string table into the fixture's skin directory, installs the localising override and compares
 * captured stderr; the second needs no fixture, only lists of names.
 */
#include <gtest/gtest.h>

#include <string>

#include "core/ui/native-ui.h"
#include "skin/l10n/l10n.h"
#include "skin/app/switches.h"
#include "tests/skin/skin_fixture.h"

namespace {

using SkinUiTest = test::SkinTest;

// Localisation's message-box override, on the console (no display here).
TEST_F(SkinUiTest, MessageBoxesAreLocalisedThenAnsweredOnTheConsole) {
  test::ScopedEnv x11("DISPLAY", nullptr);
  test::ScopedEnv wayland("WAYLAND_DISPLAY", nullptr);
  NativeUI_MessageBoxOverride(skin::L10N::MessageBox);
  test::ScopedEnv locale("LC_ALL", "en_US.UTF-8");
  Write("locale/en.json", R"({"Host_ElevationFail": "Could not restart elevated", "Host": "Example"})");
  // Only the low four bits of the style decide the answer here: 0x24 and 0x1034 both end in 4 and
  // answer 7, just as 4 does.
  const struct {
    int style;
    int answer;
  } cases[] = {{0, 0}, {0x10, 0}, {1, 2}, {2, 0}, {3, 2}, {4, 7}, {0x24, 7}, {0x1034, 7}};
  for (const auto& c : cases) {
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(NativeWindow_MessageBox(nullptr, "Host_ElevationFail", "Host", c.style), c.answer) << c.style;
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Example: Could not restart elevated\n");
  }
  ::testing::internal::CaptureStderr();
  // Text that is no key passes through, with \r and \n each becoming a space.
  NativeWindow_MessageBox(nullptr, "Line one\r\nLine two", nullptr, 0);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), ": Line one  Line two\n");
  NativeUI_MessageBoxOverride(nullptr);
}

TEST(SkinSwitches, OnlyTheSkinsOwnSwitchesAreRemoved) {
  for (const char* name : {"cef", "devserver", "ie", "native", "ozone-platform"}) {
    EXPECT_TRUE(skin::ShouldRemoveSwitch(name)) << name;
  }
  // Matching is exact and case-sensitive, so neither "cef-incognito" nor the bare "i" counts.
  for (const char* name : {"CEF", "Native", "skin", "open", "cef-incognito", "", "i"}) {
    EXPECT_FALSE(skin::ShouldRemoveSwitch(name)) << name;
  }
}

}  // namespace
