// CEF browsers with windows of their own on a virtual display, against the
// runtime's X11 windows: the window's browser is placed in the window's X11
// window, and popups are top-level windows placed and sized by the page's
// features, titled by the skin window and framed by its popup frame
// (read back with xwininfo and xprop), gone before the owner hears of the
// end.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/ui/native-ui.h"
#include "tests/browser/cef/cef_browser_fixture.h"
#include "tests/support/shell.h"
#include "tests/support/x_display.h"

namespace {

using test::Cef;

struct Events final : core::NativeWindowEvents {
  void OnCloseRequested() override {}
};

// A mapped top-level window as xwininfo shows it.
struct Placed {
  std::string id;
  int width, height, x, y;
};

class CefWindowPeerTest : public test::CefBrowserTest {
 protected:
  void SetUp() override {
    ASSERT_FALSE(display_.name().empty());
    setenv("TARNEX_CEF_RUNTIME_PAGES", "1", 1);
    setenv("TARNEX_CEF_RUNTIME_WINDOWS", "1", 1);
  }
  void TearDown() override {
    if (window_.native != nullptr) NativeWindow_Destroy(&window_.native);
    unsetenv("TARNEX_CEF_RUNTIME_PAGES");
    unsetenv("TARNEX_CEF_RUNTIME_WINDOWS");
    CefBrowserTest::TearDown();
  }
  // CEF up, the browser embedded in a shown 400 × 300 window at 100, 80.
  void StartInWindow() {
    Start();
    window_.native = NativeWindow_Create(&events_, 400, 300, 0);
    ASSERT_NE(window_.native, nullptr);
    NativeWindow_Move(window_.native, 100, 80);
    NativeWindow_Show(window_.native);
    ASSERT_TRUE(test::PumpUntil([&] { return NativeWindow_GetX(window_.native) == 100; }));
    Embed();
  }
  // The windows titled `title`, from the tree of the display's windows.
  static std::vector<Placed> Titled(const std::string& title) {
    const std::string tree = test::RunShell("xwininfo -root -tree").value_or("");
    std::vector<Placed> found;
    const std::string name = "\"" + title + "\":";
    // "  0x400005 "<title>": ("name" "class")  320x240+0+0  +31+60"
    for (size_t at = tree.find(name); at != std::string::npos; at = tree.find(name, at + 1)) {
      const size_t start = tree.rfind('\n', at) + 1;
      const size_t close = tree.find(')', at);
      Placed placed{};
      placed.id = tree.substr(tree.find_first_not_of(' ', start), tree.find(' ', tree.find_first_not_of(' ', start)) -
                                                                     tree.find_first_not_of(' ', start));
      if (close != std::string::npos &&
          std::sscanf(tree.c_str() + close + 1, " %dx%d%*s +%d+%d", &placed.width, &placed.height,
                      &placed.x, &placed.y) == 4)
        found.push_back(placed);
    }
    return found;
  }
  void Open(const std::string& features, const std::string& target) {
    const std::string url = "runtime:popup/" + features + "/" + target;
    ASSERT_TRUE(Cef().Navigate(browser_, url.c_str()));
    ASSERT_TRUE(WaitFor("page done " + target + "\n")) << url;
  }

  test::XDisplay display_;
  Events events_;
};

// One display for both: its start is most of the test's time.
TEST_F(CefWindowPeerTest, TheBrowserFillsTheWindowAndItsPopupsArePlacedTitledAndGoneBeforeTheEnd) {
  window_.title = "Skin Title";
  StartInWindow();
  // The runtime checked that the parent names an X11 window.
  const std::string record = Take();
  EXPECT_NE(record.find(" parented=1 "), std::string::npos) << record;
  EXPECT_NE(record.find("window child\n"), std::string::npos) << record;
  Open("30,40,320,240", "http://p1.test/");
  // Only a width: the height CEF gave it (the runtime's 600), centred on
  // the window.
  Open("-,-,200,-", "http://p2.test/");
  std::vector<Placed> popups;
  ASSERT_TRUE(test::PumpUntil([&] {
    popups = Titled("Skin Title");
    std::sort(popups.begin(), popups.end(), [](const Placed& a, const Placed& b) { return a.width > b.width; });
    return popups.size() == 2 && popups[0].width == 320 && popups[1].width == 200;
  })) << test::RunShell("xwininfo -root -tree").value_or("");
  // The page's own title is never shown; the decoration of the window
  // manager lies between the frame's corner and the content.
  EXPECT_TRUE(Titled("The page's own title").empty());
  EXPECT_EQ(popups[0].height, 240);
  EXPECT_GE(popups[0].x, 30);
  EXPECT_LE(popups[0].x, 30 + 10);
  EXPECT_GE(popups[0].y, 40);
  EXPECT_LE(popups[0].y, 40 + 40);
  EXPECT_EQ(popups[1].height, 600);
  // "Normal" holds the popup at its size.
  const std::string hints = test::RunShell("xprop -id " + popups[0].id + " WM_NORMAL_HINTS").value_or("");
  EXPECT_NE(hints.find("program specified minimum size: 320 by 240"), std::string::npos) << hints;
  EXPECT_NE(hints.find("program specified maximum size: 320 by 240"), std::string::npos) << hints;
  Close();
  EXPECT_TRUE(Titled("Skin Title").empty());
}

}  // namespace
