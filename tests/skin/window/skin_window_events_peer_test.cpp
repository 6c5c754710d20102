// Skin windows on a virtual X display under a window manager (openbox),
// with a recording browser back end: what the X server and the window
// manager report reaches the page as "SkinWindow" events, and a page-driven
// move or resize follows a pointer driven through XTest; the window
// manager keeps a user's resize to the window's size hints.
#include <glib.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "browser/web-browser.h"
#include "core/data/dictionary.h"
#include "core/formats/json.h"
#include "core/notify/notification.h"
#include "core/ui/native-ui.h"
#include "skin/app/skin-app.h"
#include "skin/window/skin-window-object.h"
#include "skin/window/skin-window.h"
#include "tests/skin/skin_fixture.h"
#include "tests/support/gui_pump.h"
#include "tests/support/peer_command.h"
#include "tests/support/recording_browser.h"
#include "tests/support/x_display.h"
#include "tests/support/x_pointer.h"

namespace {

struct Raised {
  std::string name;
  std::string arguments;
};

bool Record(void* user, const char* type, const char* notification, const char*, void* arguments) {
  if (std::string_view(type) != "SkinWindow") return true;
  std::string text;
  if (arguments != nullptr) {
    core::JSON json(arguments, true);
    text.resize(json.SaveBufferEstimate());
    text.resize(json.SaveBuffer(text.data(), text.size()));
  }
  static_cast<std::vector<Raised>*>(user)->push_back({notification, text});
  return true;
}

// GTK opens one display per process: the tests share it.
class SkinWindowEventsPeerTest : public test::SkinTest {
 protected:
  static void SetUpTestSuite() { display_ = &test::SharedXDisplay(); }

  SkinWindowEventsPeerTest() {
    test::RecordingBrowser::Get().Reset();
    WebBrowser_Init(test::RecordingBrowser::Table());
    NotificationCenter_AddObserver(nullptr, nullptr, &events_, Record);
  }
  ~SkinWindowEventsPeerTest() override {
    NotificationCenter_RemoveObserver(nullptr, nullptr, &events_, Record);
    WebBrowser_Remove();
  }

  void* Open(const std::string& json) {
    void* config = Dictionary_Create();
    EXPECT_TRUE(core::JSON(config).Load(std::string_view(json)));
    void* window = SkinApp_FindWindow(SkinApp_OpenWindowWithConfig(config).c_str());
    Dictionary_Release(&config);
    return window;
  }

  bool PumpUntil(const std::function<bool()>& done) {
    if (test::PumpGuiUntil(main_, done)) return true;
    ADD_FAILURE() << "not reached; raised: " << Dump();
    return false;
  }

  // Whether an event of that name whose arguments hold `part` was raised.
  bool Saw(const std::string& name, const std::string& part = "") const {
    for (const Raised& event : events_)
      if (event.name == name && event.arguments.find(part) != std::string::npos) return true;
    return false;
  }
  std::string Dump() const {
    std::string all;
    for (const Raised& event : events_) all += event.name + event.arguments + " ";
    return all;
  }
  int Count(const std::string& name) const {
    int count = 0;
    for (const Raised& event : events_) count += event.name == name;
    return count;
  }

  void PointerTo(int x, int y) { pointer_.MoveTo(x, y); }
  void Button(bool down) { pointer_.Button(1, down); }

  static inline test::XDisplay* display_ = nullptr;
  std::vector<Raised> events_;
  test::XPointer pointer_{display_->name()};
};

TEST_F(SkinWindowEventsPeerTest, ShowingMovingFocusAndIconifyingReachThePageOnceEach) {
  void* window = Open(R"({"title": "Events", "minWidth": 300, "minHeight": 200, "visible": true})");
  ASSERT_NE(SkinWindow_GetNativeHandle(window), nullptr);
  ASSERT_TRUE(PumpUntil([&] { return Saw("Activate"); }));
  EXPECT_EQ(Count("Show"), 1);  // the script's show; the map confirms it
  EXPECT_TRUE(Saw("Show", R"("frameNotification":false)"));

  // A script's move is reported from what it asked for; the user's move
  // through the window manager afterwards is the only other one.
  events_.clear();
  SkinWindow_SetOrigin(window, 100, 80);
  ASSERT_TRUE(test::RunCommand("wmctrl -r Events -e 0,240,160,-1,-1").has_value());
  ASSERT_TRUE(PumpUntil([&] { return Saw("Move", R"("x":240)"); }));
  ASSERT_EQ(Count("Move"), 2);
  EXPECT_NE(events_[0].arguments.find(R"({"frameNotification":false,"x":100,"y":)"), std::string::npos);
  EXPECT_TRUE(Saw("Move", R"({"frameNotification":true,"x":240,"y":)"));
  EXPECT_EQ(SkinWindow_GetX(window), 240);
  EXPECT_EQ(Count("Size"), 0);

  // Another window takes the focus, the window manager gives it back.
  struct NoEvents final : core::NativeWindowEvents {
    void OnCloseRequested() override {}
  } other_events;
  void* other = NativeWindow_Create(&other_events, 200, 100, 0);
  NativeWindow_SetTitle(other, "Other");
  NativeWindow_Show(other);
  ASSERT_TRUE(PumpUntil([&] { return Saw("Deactivate"); }));
  EXPECT_FALSE(SkinWindow_IsActivated(window));
  ASSERT_TRUE(test::RunCommand("wmctrl -a Events").has_value());
  ASSERT_TRUE(PumpUntil([&] { return Count("Activate") == 1; }));
  NativeWindow_Destroy(&other);

  events_.clear();
  SkinWindow_Minimize(window);
  ASSERT_TRUE(PumpUntil([&] { return Saw("Minimize"); }));
  EXPECT_TRUE(SkinWindow_Restore(window));
  ASSERT_TRUE(PumpUntil([&] { return Saw("Restore"); }));
  EXPECT_EQ(Count("Hide"), 0);  // iconified is not hidden
  EXPECT_EQ(Count("Show"), 0);

  SkinWindow_Hide(window);
  EXPECT_FALSE(SkinWindow_IsVisible(window));
  EXPECT_EQ(Count("Hide"), 1);
}

TEST_F(SkinWindowEventsPeerTest, APageDrivenMoveAndResizeFollowThePointerUntilTheButtonGoesUp) {
  ASSERT_TRUE(pointer_.ok());
  void* window = Open(R"({"title": "Drag", "windowFrame": "Borderless", "minWidth": 300, "minHeight": 200,
                          "maxWidth": 330, "visible": true})");
  ASSERT_TRUE(PumpUntil([&] { return Saw("Activate"); }));
  SkinWindow_SetOrigin(window, 100, 100);
  ASSERT_TRUE(PumpUntil([&] { return SkinWindow_GetX(window) == 100 && Saw("Move", R"("x":100)"); }));

  // Move: the page calls beginMove from its mouse-down, once the window
  // manager has passed the press on (until then the pointer is its).
  events_.clear();
  PointerTo(150, 150);
  Button(true);
  ASSERT_TRUE(PumpUntil([&] { return SkinWindow_BeginMove(window) && Saw("BeginMove"); }));
  EXPECT_TRUE(Saw("BeginMove", R"({"x":150,"y":874})")) << Dump();  // 1024 - 150, bottom-left
  PointerTo(180, 170);
  ASSERT_TRUE(PumpUntil([&] { return Saw("Move", R"("x":130)"); }));
  // An undecorated frame: its bottom-left origin is 1024 - (120 + 200).
  EXPECT_TRUE(Saw("Move", R"({"frameNotification":true,"x":130,"y":704})"));
  Button(false);
  ASSERT_TRUE(PumpUntil([&] { return Saw("EndMove"); }));
  EXPECT_TRUE(Saw("EndMove", R"({"x":150,"y":874,"deltaX":30,"deltaY":-20})"));
  ASSERT_TRUE(PumpUntil([&] { return SkinWindow_GetX(window) == 130; }));
  PointerTo(400, 400);  // released: the window stays
  PumpUntil([&] { return true; });
  EXPECT_EQ(SkinWindow_GetX(window), 130);

  // Resize: the width stops at its maximum.
  events_.clear();
  PointerTo(200, 200);
  Button(true);
  ASSERT_TRUE(PumpUntil([&] { return SkinWindow_BeginSize(window) && SkinWindow_Object(window)->IsDragging(); }));
  PointerTo(260, 240);
  ASSERT_TRUE(PumpUntil([&] { return Saw("Size"); }));
  EXPECT_TRUE(Saw("Size", R"({"frameNotification":true,"width":330,"height":240})")) << Dump();
  Button(false);
  ASSERT_TRUE(PumpUntil([&] { return SkinWindow_GetHeight(window) == 240; }));
  EXPECT_EQ(SkinWindow_GetWidth(window), 330);
  EXPECT_EQ(Count("Size"), 1) << Dump();
  EXPECT_EQ(Count("EndMove"), 0);
}

TEST_F(SkinWindowEventsPeerTest, TheWindowManagerKeepsAUsersResizeToTheSizeLimitsAndTheAspectRatio) {
  void* window = Open(R"({"title": "Hints", "windowFrame": "Resizable", "minWidth": 300, "minHeight": 100,
                          "maxWidth": 800, "maxHeight": 600, "aspectRatio": {"width": 2, "height": 1},
                          "visible": true})");
  ASSERT_TRUE(PumpUntil([&] { return Saw("Activate"); }));
  std::string hints;
  const auto hints_hold = [&](const std::string& title, const std::vector<std::string>& lines) {
    return PumpUntil([&] {
      // GTK's layout (which writes the hints) runs at idle priority: it
      // must not starve behind the pump's timer while xprop runs.
      while (g_main_context_iteration(nullptr, FALSE)) {
      }
      hints = test::RunCommand("xprop -name " + title + " WM_NORMAL_HINTS 2>/dev/null").value_or("");
      for (const std::string& line : lines)
        if (hints.find(line) == std::string::npos) return false;
      return true;
    });
  };
  // X keeps a ratio as a fraction.
  EXPECT_TRUE(hints_hold("Hints", {"minimum size: 300 by 100", "maximum size: 800 by 600",
                          "minimum aspect ratio: 65536/32768", "maximum aspect ratio: 65536/32768"}))
      << hints;

  // The user asks for more than the limits allow: the window manager gives
  // the largest size of the ratio within them.
  events_.clear();
  ASSERT_TRUE(test::RunCommand("wmctrl -r Hints -e 0,-1,-1,1000,900").has_value());
  ASSERT_TRUE(PumpUntil([&] { return Saw("Size"); }));
  ASSERT_TRUE(PumpUntil([&] { return SkinWindow_GetWidth(window) == 800; })) << Dump();
  EXPECT_EQ(SkinWindow_GetHeight(window), 400);

  // A page's new maximum reaches the window manager, which keeps the
  // window to it; a dimension without a maximum is not limited.
  EXPECT_TRUE(SkinWindow_SetMaxSize(window, 500, 400));
  EXPECT_TRUE(hints_hold("Hints", {"maximum size: 500 by 400", "base size: 0 by 0"})) << hints;
  ASSERT_TRUE(PumpUntil([&] { return SkinWindow_GetWidth(window) == 500; })) << Dump();
  EXPECT_EQ(SkinWindow_GetHeight(window), 250);
  Open(R"({"title": "Tall", "windowFrame": "Resizable", "minWidth": 300, "minHeight": 100, "maxWidth": 700,
          "visible": true})");
  EXPECT_TRUE(hints_hold("Tall", {"maximum size: 700 by 32767"})) << hints;
  EXPECT_EQ(hints.find("aspect"), std::string::npos) << hints;
}

}  // namespace
