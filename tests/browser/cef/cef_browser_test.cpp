// CEF browser operations against the CEF runtime beside this program: the
// browser CEF is asked to create, the host and frame calls each table entry
// makes, the asynchronous close through the client, and references
// balanced at cef_shutdown (the runtime stops the process otherwise).
#include "browser/cef/cef-browser.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/browser/cef/cef_browser_fixture.h"
#include "tests/support/death_cases.h"

namespace {

using test::Cef;
using test::CefBrowserTest;

// Without a display the window has no X11 id to place the browser in (the
// peer tests embed in a real window).
TEST_F(CefBrowserTest, EmbedCreatesABrowserAndUnembedClosesItThroughTheClient) {
  Start();
  Embed();
  EXPECT_EQ(Take(),
            "create_browser url=about:blank name=CefBrowserWindow bounds=0x0 windowless=0 parented=0 "
            "close_windows=1 dom_paste=2 text_area_resize=2 local_storage=2 webgl=0\n");
  EXPECT_TRUE(Cef().Navigate(browser_, "https://example.test/page?a=\xC3\xA9"));
  // A browser with its own window is sized by it: nothing reaches CEF.
  EXPECT_TRUE(Cef().SetSize(browser_, 640, 480));
  EXPECT_TRUE(Cef().Hide(browser_));
  EXPECT_EQ(Take(), "frame load_url https://example.test/page?a=\xC3\xA9\n");
  Close();
  EXPECT_EQ(Take(),
            "host close_dev_tools\nhost close_browser 1\ndo_close 0\ncef_clear_scheme_handler_factories\n"
            "on_before_close\n");
  // Gone: every entry answers its default without CEF.
  EXPECT_FALSE(Cef().Unembed(browser_));
  EXPECT_FALSE(Cef().Navigate(browser_, "https://example.test/"));
  EXPECT_EQ(Take(), "");
}

TEST_F(CefBrowserTest, ReleasingAnEmbeddedBrowserClosesItWithoutReachingTheFreedHandle) {
  Start();
  Embed();
  Take();
  Cef().Release(&browser_);
  EXPECT_EQ(browser_, nullptr);
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
  EXPECT_EQ(Take(), "host close_browser 1\ndo_close 0\non_before_close\n");
}

TEST_F(CefBrowserTest, EntriesBeforeEmbedAnswerTheirDefaults) {
  Start();
  EXPECT_FALSE(Cef().CheckEmbed(browser_));
  EXPECT_FALSE(Cef().Navigate(browser_, "https://example.test/"));
  EXPECT_FALSE(Cef().Unembed(browser_));
  EXPECT_FALSE(Cef().SimulateCopy(browser_));
  EXPECT_FALSE(Cef().ExecuteScript(browser_, "name", "{}"));
  EXPECT_TRUE(Cef().IsMouseCursorChangeEnabled(browser_));
  EXPECT_TRUE(Cef().SetSize(browser_, 10, 10));
  EXPECT_TRUE(Cef().SimulateKeyDown(browser_, 1, 2, false, 0));
  EXPECT_EQ(Take(), "");
}

TEST_F(CefBrowserTest, WindowlessSizeAndVisibilityReachCefOnlyOnChange) {
  Start({"--cef-windowless"});
  Embed();
  EXPECT_NE(Take().find(" windowless=1 "), std::string::npos);
  Cef().SetSize(browser_, 800, 600);
  Cef().SetSize(browser_, 800, 600);  // same size: suppressed
  Cef().SetSize(browser_, 0, 600);
  Cef().SetSize(browser_, 0, 600);  // a zero width always goes through
  Cef().SetSize(browser_, 800, 600);
  Cef().Hide(browser_);
  Cef().Hide(browser_);                   // already hidden: focus only
  Cef().SimulateFocus(browser_, true);    // hidden: nothing
  Cef().SetSize(browser_, 800, 600);      // after Hide: goes through
  Cef().Show(browser_);
  Cef().SimulateFocus(browser_, true);
  Cef().Invalidate(browser_);
  Cef().SetDPI(browser_, 192, 0);
  EXPECT_EQ(Take(),
            "host was_resized\nhost was_resized\nhost was_resized\nhost was_resized\n"
            "host set_focus 0\nhost was_hidden 1\nhost set_focus 0\n"
            "host was_resized\nhost was_hidden 0\nhost set_focus 1\nhost set_focus 1\n"
            "host invalidate 0\nhost notify_screen_info_changed\n");
  Close();
}

TEST_F(CefBrowserTest, InputIsTranslatedIntoCefEvents) {
  Start({"--cef-windowless"});
  Embed();
  Take();
  Cef().SetDPI(browser_, 192, 192);
  const std::vector<std::pair<bool, std::string>> cases = {
      // shift, alt, control, command and caps lock on a key down; the
      // keyval's virtual-key code (CEF drops a key without one)
      {Cef().SimulateKeyDown(browser_, 0x61, 'a', true, 0x8 | 0x10 | 0x20 | 0x40 | 0x200),
       "host send_key_event size=40 type=1 modifiers=143 native=97 character=97 unmodified=1 windows=65"},
      // buttons never reach key events; 256 is ignored
      {Cef().SimulateKeyUp(browser_, 0xFF51, 0, false, 0x1 | 0x100), "host send_key_event size=40 type=2 modifiers=0 "
                                                                     "native=65361 character=0 unmodified=0 windows=37"},
      {Cef().SimulateCharacter(browser_, 0, 0x20ac, false, 0),
       "host send_key_event size=40 type=3 modifiers=0 native=0 character=8364 unmodified=0 windows=0"},
      // left and right together: only left; device pixels halved at 192 dpi
      {Cef().SimulateMouseDown(browser_, 101, 40, 0x1 | 0x4 | 0x8),
       "host send_mouse_click_event 50,20 modifiers=18 button=0 up=0 count=1"},
      {Cef().SimulateMouseUp(browser_, 10, 10, 0x4 | 0x2),
       "host send_mouse_click_event 5,5 modifiers=64 button=2 up=1 count=1"},
      {Cef().SimulateMouseDown(browser_, 10, 10, 0x2), "host send_mouse_click_event 5,5 modifiers=32 button=1 up=0 count=1"},
      // caps lock is not a mouse modifier
      {Cef().SimulateMouseMove(browser_, 4, 6, 0x200 | 0x20, true), "host send_mouse_move_event 2,3 modifiers=4 leave=1"},
      {Cef().SimulateMouseWheel(browser_, 4, 6, -120), "host send_mouse_wheel_event 2,3 modifiers=0 delta=0,-120"},
      {Cef().SimulateCaptureLost(browser_), "host send_capture_lost_event"},
      {Cef().NotifyMoveOrResizeStarted(browser_), "host notify_move_or_resize_started"},
      {Cef().SimulateUndo(browser_), "frame undo"},
      {Cef().SimulateRedo(browser_), "frame redo"},
      {Cef().SimulateCut(browser_), "frame cut"},
      {Cef().SimulateCopy(browser_), "frame copy"},
      {Cef().SimulatePaste(browser_), "frame paste"},
      {Cef().SimulateSelectAll(browser_), "frame select_all"},
  };
  std::string expected;
  for (const auto& [sent, line] : cases) {
    EXPECT_TRUE(sent) << line;
    expected += line + "\n";
  }
  // Modifier bits without a button send nothing.
  EXPECT_FALSE(Cef().SimulateMouseDown(browser_, 1, 1, 0x8 | 0x10));
  EXPECT_FALSE(Cef().SimulateMouseUp(browser_, 1, 1, 0));
  EXPECT_EQ(Take(), "host notify_screen_info_changed\n" + expected);
  EXPECT_TRUE(Cef().SetMouseCursorChangeEnabled(browser_, false));
  EXPECT_FALSE(Cef().IsMouseCursorChangeEnabled(browser_));
  Close();
}

struct Frames {
  std::vector<std::string> seen;  // "WxH bytes=N first=..."
  std::string last;
};

bool OnFrame(void* context, const void* pixels, int byte_count, int width, int height) {
  auto* frames = static_cast<Frames*>(context);
  frames->last.assign(static_cast<const char*>(pixels), byte_count);
  frames->seen.push_back(std::to_string(width) + "x" + std::to_string(height) + " bytes=" + std::to_string(byte_count));
  return true;
}

TEST_F(CefBrowserTest, AWindowlessPaintReachesTheViewChangeCallbackUntilUnembed) {
  Start({"--cef-windowless"});
  Frames frames;
  ASSERT_TRUE(Cef().SetViewChangeCallback(browser_, &frames, OnFrame));
  Embed();
  Cef().SetSize(browser_, 4, 3);
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
  ASSERT_EQ(frames.seen, std::vector<std::string>{"4x3 bytes=48"});
  std::string expected(48, '\0');
  for (size_t i = 0; i < expected.size(); ++i) expected[i] = static_cast<char>(i);
  EXPECT_EQ(frames.last, expected);
  // A view of no width is painted at 1 pixel wide.
  Cef().SetSize(browser_, 0, 2);
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
  EXPECT_EQ(frames.seen.back(), "1x2 bytes=8");
  EXPECT_NE(Take().find("paint 4x3\n"), std::string::npos);
  // Unembed clears the callback: a paint racing the close reaches nobody.
  Cef().SetSize(browser_, 5, 5);
  Close();
  EXPECT_EQ(frames.seen.size(), 2u);
}

TEST(CefBrowserDeathTest, AForeignOrNullHandleIsFatal) {
  test::ExpectDeaths({{[] {
                         int foreign[32] = {};
                         Cef().CheckEmbed(foreign);
                       },
                       "Class mismatch pointer \\(0x.*: expected 0x5dcec48a but was 0x00000000\\)"},
                      {[] { Cef().SetSize(nullptr, 1, 1); }, "Pointer is NULL"}});
}

}  // namespace
