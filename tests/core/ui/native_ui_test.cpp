// The native UI layer without a display: console answers, frame names, and
// no windows.
#include "core/ui/native-ui.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "core/core.h"
#include "core/runtime/debug.h"
#include "core/runtime/log.h"
#include "core/ui/native-image.h"
#include "core/ui/ui-module.h"
#include "tests/support/core_environment.h"
#include "tests/support/death_cases.h"
#include "tests/support/temp_dir.h"

namespace {

// Checks what the native UI layer does where it cannot open a window. Message boxes are judged by
// their return value and by the text they leave on stderr, frame styles by translating names and
// codes, and window creation by the null it returns. The owner declared here does nothing;
// creation needs one just to get past the null check that the last test covers. The message box
// override is one hook for the whole process, so the test that installs it also takes it out.
// Misuse ends the process, so those cases run as death tests.
struct NoEvents final : core::NativeWindowEvents {
  void OnCloseRequested() override {}
};

TEST(NativeUiConsole, BoxesAnswerByTheirButtonsAndWriteOneLine) {
  // The low four bits choose the answer and the higher ones do not change it: 0x24 and 0x1034 both
  // end in 4 and answer 7 as plain 4 does, and 0x10 answers 0 as 0 does.
  const struct {
    int type;
    int answer;
  } cases[] = {{0, 0}, {0x10, 0}, {1, 2}, {2, 0}, {3, 2}, {4, 7}, {0x24, 7}, {0x1034, 7}, {5, 0}, {0xf, 0}};
  for (const auto& c : cases) {
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(NativeUI_MessageBoxCmdLine("Could not restart", "Host", c.type), c.answer) << c.type;
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Host: Could not restart\n") << c.type;
  }
  ::testing::internal::CaptureStderr();
  // Carriage return and line feed each become one space, hence the two spaces expected, and a null
  // caption leaves nothing before the colon.
  NativeUI_MessageBoxCmdLine("Line one\r\nLine two", nullptr, 0);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), ": Line one  Line two\n");
}

TEST(NativeUiConsole, TheConsoleLineIsAlsoLoggedUnchanged) {
  std::string log;
  {
    test::ScopedCore core(kDebugFlagConsole);
    // The copy is logged at DEBUG, so that level must be on before the box is shown. It is looked
    // for in stdout, apart from the box's own line on stderr.
    Log_SetLevel(kLogLevelDebug);
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    NativeUI_MessageBoxCmdLine("text", "caption", 4);
    ::testing::internal::GetCapturedStderr();
    log = ::testing::internal::GetCapturedStdout();
  }
  EXPECT_NE(log.find("DEBUG - caption: text\n"), std::string::npos) << log;
}

int g_override_calls = 0;
// Answers 6 where the console gives 7 for type 4, so the result alone tells which of the two
// replied.
int Override(void*, const char* text, const char* caption, int type) {
  ++g_override_calls;
  return std::string(text) == "ask" && type == 4 ? 6 : -1;
}

TEST(NativeUiConsole, WithoutADisplayThereAreNoWindowsAndTheOverrideAnswersFirst) {
  test::ScopedEnv x11("DISPLAY", nullptr);
  test::ScopedEnv wayland("WAYLAND_DISPLAY", nullptr);
  EXPECT_FALSE(NativeUI_IsGraphical());
  EXPECT_STREQ(UiModule_ConsoleReason(), "no display (DISPLAY and WAYLAND_DISPLAY are unset)");
  NoEvents events;
  EXPECT_EQ(NativeWindow_Create(&events, 600, 400, 0), nullptr);
  // A null handle is accepted as long as its address is given; a null address is fatal, as the
  // death cases below show.
  void* none = nullptr;
  NativeWindow_Destroy(&none);  // nothing to destroy

  ::testing::internal::CaptureStderr();
  EXPECT_EQ(NativeWindow_MessageBox(nullptr, "ask", "Host", 4), 7);  // the console's No
  NativeUI_MessageBoxOverride(Override);
  EXPECT_EQ(NativeWindow_MessageBox(nullptr, "ask", "Host", 4), 6);
  EXPECT_EQ(NativeWindow_MessageBoxDefault(nullptr, "ask", "Host", 4), 7);  // the default ignores it
  // Null removes the hook, and the console answers again. Of the four boxes just one reached the
  // override, so the counter ends at 1.
  NativeUI_MessageBoxOverride(nullptr);
  EXPECT_EQ(NativeWindow_MessageBox(nullptr, "ask", "Host", 4), 7);
  ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(g_override_calls, 1);
}

TEST(NativeUiFrames, NamesAndCodesTranslateBothWays) {
  // Lookup by name ignores case; an unknown name, an empty one and null all give 0.
  const struct {
    const char* name;
    int code;
  } names[] = {{"Normal", 0}, {"popup", 2}, {"BORDERLESS", 1}, {"Resizable", 4}, {"round", 0}, {"", 0}};
  for (const auto& n : names) EXPECT_EQ(NativeWindow_TranslateFrameString(n.name), n.code) << n.name;
  EXPECT_EQ(NativeWindow_TranslateFrameString(nullptr), 0);
  EXPECT_STREQ(NativeWindow_TranslateFrame(2), "Popup");
  EXPECT_STREQ(NativeWindow_TranslateFrame(1), "Borderless");
  // Codes outside the known range, on either side, give "Normal" rather than a null pointer.
  EXPECT_STREQ(NativeWindow_TranslateFrame(6), "Normal");
  EXPECT_STREQ(NativeWindow_TranslateFrame(-1), "Normal");
}

// The join keeps the statement running until the worker's abort ends the process.
TEST(NativeUiConsoleDeathTest, AFatalStopOffTheMainThreadShowsItsBoxOnTheConsole) {
  // The stop's box must not call GTK on the thread that stopped.
  EXPECT_DEATH(
      {
        NativeUI_Init();
        std::thread([] { DEBUG_ABORT("worker gave up"); }).join();
      },
      "Internal error...: ABORT - worker gave up");
}

using NativeUiDeathTest = ::testing::Test;

TEST_F(NativeUiDeathTest, WindowOperationsNeedAWindowAndCreationAnOwner) {
  test::ExpectDeaths({
      {[] { NativeWindow_SetTitle(nullptr, "x"); }, "Pointer is NULL"},
      {[] { NativeWindow_Show(nullptr); }, "Pointer is NULL"},
      {[] { NativeWindow_GetSize(nullptr, nullptr, nullptr); }, "Pointer is NULL"},
      {[] { NativeWindow_Destroy(nullptr); }, "Pointer is NULL"},
      {[] { NativeWindow_Create(nullptr, 1, 1, 0); }, "Pointer is NULL"},
      {[] {
         // The output pointer is valid, so the null window is the one argument that can stop the
         // call.
         void* icon = nullptr;
         NativeWindow_GetDefaultIcon(nullptr, &icon);
       },
       "Pointer is NULL"},
  });
}

}  // namespace
