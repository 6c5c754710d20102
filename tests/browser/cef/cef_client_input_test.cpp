// The CEF client's keyboard, context-menu, drag and cursor handlers against
// the input the runtime plays: the developer-tools chords and the menu's
// "Inspect" only while the security switch is off, dragged file paths
// handed to the window, CEF's cursor changes held back on request.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "core/trust/authenticate-switch.h"
#include "tests/browser/cef/cef_browser_fixture.h"

namespace {

using test::Cef;

constexpr char kOpened[] = "host show_dev_tools title=Skin - DevTools parented=0 size=0x0 settings=264 inspect=";

class CefClientInputTest : public test::CefBrowserTest {
 protected:
  void SetUp() override {
    setenv("TARNEX_CEF_RUNTIME_PAGES", "1", 1);
    window_.title = "Skin";
  }
  void TearDown() override {
    Authenticate_SetEnabled(true);
    unsetenv("TARNEX_CEF_RUNTIME_PAGES");
    unsetenv("TARNEX_CEF_RUNTIME_STYLE");
    CefBrowserTest::TearDown();
  }
  void StartEmbedded() {
    Start();
    Embed();
    Take();
  }
  // What the runtime recorded while it played `url`, without the load
  // itself.
  std::string Play(const std::string& url) {
    EXPECT_TRUE(Cef().Navigate(browser_, url.c_str()));
    EXPECT_TRUE(WaitFor("page done " + url + "\n")) << url;
    std::string record = Take();
    record.erase(0, record.find('\n') + 1);  // "frame load_url <url>"
    return record.substr(0, record.rfind("page done "));
  }
};

TEST_F(CefClientInputTest, DeveloperToolsChordsWorkOnlyOnAFirstPressWithTheSecuritySwitchOff) {
  StartEmbedded();
  constexpr int kShiftControl = 0x2 | 0x4;
  constexpr int kShiftCommand = 0x2 | 0x80;
  const struct {
    bool security;
    int type;
    int modifiers;
    char key;
    std::string record;
  } cases[] = {
      // Shift+Control+I opens them, and closes them when open.
      {false, 0, kShiftControl, 'I', "key pre=0 shortcut=1\n" + std::string(kOpened) + "none\nkey handled=1\n"},
      {false, 0, kShiftCommand, 'I', "key pre=0 shortcut=1\nhost close_dev_tools\nkey handled=1\n"},
      // C inspects under the pointer, which a console run does not have.
      {false, 0, kShiftCommand, 'C', "key pre=0 shortcut=1\n" + std::string(kOpened) + "none\nkey handled=1\n"},
      {false, 0, kShiftControl, 'X', "key pre=0 shortcut=0\nkey handled=0\n"},
      {false, 0, kShiftControl | 0x2000, 'I', "key pre=0 shortcut=0\nkey handled=0\n"},  // a repeat
      {false, 1, kShiftControl, 'I', "key pre=0 shortcut=0\nkey handled=0\n"},           // not the raw key down
      {false, 0, 0x2, 'I', "key pre=0 shortcut=0\nkey handled=0\n"},                      // Shift alone
      {false, 0, 0x4 | 0x80, 'I', "key pre=0 shortcut=0\nkey handled=0\n"},               // no Shift
      {true, 0, kShiftControl, 'I', "key pre=0 shortcut=0\nkey handled=0\n"},
      {true, 0, kShiftCommand, 'C', "key pre=0 shortcut=0\nkey handled=0\n"},
  };
  for (const auto& c : cases) {
    Authenticate_SetEnabled(c.security);
    const std::string url = "runtime:key/" + std::to_string(c.type) + "/" + std::to_string(c.modifiers) + "/" +
                            std::to_string(static_cast<int>(c.key));
    EXPECT_EQ(Play(url), c.record) << url;
  }
  Close();
}

TEST_F(CefClientInputTest, TheContextMenuGetsInspectOnlyWithTheSecuritySwitchOffAndOutsideTheChromeStyle) {
  StartEmbedded();
  // Switch on: no menu at all.
  EXPECT_EQ(Play("runtime:menu/12/34/26500"), "menu cancel\nmenu run=1\n");
  Authenticate_SetEnabled(false);
  EXPECT_EQ(Play("runtime:menu/12/34/26500"), "menu model separator\nmenu model item 26500 Inspect\nmenu run=0\n" +
                                                  std::string(kOpened) + "12,34\nmenu command 26500 handled=1\n");
  // Every other command is taken too, so CEF runs none of its own.
  EXPECT_EQ(Play("runtime:menu/1/2/100"),
            "menu model separator\nmenu model item 26500 Inspect\nmenu run=0\nmenu command 100 handled=1\n");
  setenv("TARNEX_CEF_RUNTIME_STYLE", "1", 1);
  EXPECT_EQ(Play("runtime:menu/1/2/100"), "menu run=0\nmenu command 100 handled=1\n");
  Close();
}

TEST_F(CefClientInputTest, DraggedFilesBecomeTheWindowsDroppedPathsAndEveryDragGoesOn) {
  StartEmbedded();
  EXPECT_EQ(Play("runtime:drag//tmp/a b|/tmp/\xC3\xA9t\xC3\xA9"), "drag refused=0\n");
  EXPECT_EQ(Play("runtime:drag/|/tmp/c|"), "drag refused=0\n");  // empty paths dropped
  EXPECT_EQ(Play("runtime:drag/"), "drag refused=0\n");          // a text: no files
  EXPECT_EQ(window_.drops, (std::vector<std::vector<std::string>>{
                               {"/tmp/a b", "/tmp/\xC3\xA9t\xC3\xA9"}, {"/tmp/c"}, {}}));
  Close();
}

TEST_F(CefClientInputTest, CursorChangesReachTheScreenUnlessDisabled) {
  StartEmbedded();
  EXPECT_EQ(Play("runtime:cursor"), "cursor handled=0\n");
  ASSERT_TRUE(Cef().SetMouseCursorChangeEnabled(browser_, false));
  EXPECT_EQ(Play("runtime:cursor"), "cursor handled=1\n");
  Close();
}

}  // namespace
