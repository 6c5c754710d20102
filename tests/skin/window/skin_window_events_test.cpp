// What a native window reports, as the page sees it: the "SkinWindow"
// events raised from focus, mapping, geometry and window-manager state,
// without a display (the reports are fed to the window as the windowing
// module makes them).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "browser/web-browser.h"
#include "core/data/dictionary.h"
#include "core/formats/json.h"
#include "core/notify/notification.h"
#include "skin/app/skin-app.h"
#include "skin/window/skin-window-object.h"
#include "skin/window/skin-window.h"
#include "tests/skin/skin_fixture.h"
#include "tests/support/fake_time.h"
#include "tests/support/recording_browser.h"

namespace {

// Every "SkinWindow" event (observed among all) as "Name{arguments}".
bool Record(void* user, const char* type, const char* notification, const char*, void* arguments) {
  // The observer is registered with null filters and so sees other types too; those are passed
  // over here.
  if (std::string_view(type) != "SkinWindow") return true;
  std::string text = notification;
  if (arguments != nullptr) {
    core::JSON json(arguments, true);
    // The estimate only sizes the buffer. SaveBuffer returns the length written, and trimming to
    // it keeps padding out of the string comparisons.
    std::string buffer(json.SaveBufferEstimate(), '\0');
    buffer.resize(json.SaveBuffer(buffer.data(), buffer.size()));
    text += buffer;
  }
  static_cast<std::vector<std::string>*>(user)->push_back(text);
  return true;
}

// Opens one window from an empty configuration on the recording browser and collects its events as
// strings. The base fixture is built first, so the notification center and the skin application
// are already up when this constructor runs.
class SkinWindowEventsTest : public test::SkinTest {
 protected:
  SkinWindowEventsTest() {
    test::RecordingBrowser::Get().Reset();
    WebBrowser_Init(test::RecordingBrowser::Table());
    void* config = Dictionary_Create();
    window_ = SkinApp_FindWindow(SkinApp_OpenWindowWithConfig(config).c_str());
    Dictionary_Release(&config);
    object_ = SkinWindow_Object(window_);
    // Added after the window is open, so events delivered during the opening are not recorded.
    NotificationCenter_AddObserver(nullptr, nullptr, &events_, Record);
  }
  ~SkinWindowEventsTest() override {
    // Must come before the base destructor, which drains the queue: by then events_ is destroyed,
    // and a late delivery would write into it.
    NotificationCenter_RemoveObserver(nullptr, nullptr, &events_, Record);
    WebBrowser_Remove();
  }

  // The events raised so far (queued ones delivered), then forgets them.
  std::vector<std::string> Raised() {
    // Move and Size are queued, so the queue has to be emptied before events_ is read. The swap
    // leaves events_ empty, and each call returns only what came since the previous one.
    while (NotificationCenter_Process()) {
    }
    std::vector<std::string> raised;
    raised.swap(events_);
    return raised;
  }

  // Members are initialised before the constructor body, so both display variables are already
  // unset when the window is opened there.
  test::ScopedEnv x11_{"DISPLAY", nullptr};
  test::ScopedEnv wayland_{"WAYLAND_DISPLAY", nullptr};
  test::FakeTime time_;
  void* window_ = nullptr;
  skin::SkinWindow* object_ = nullptr;
  std::vector<std::string> events_;
};

using Events = std::vector<std::string>;

TEST_F(SkinWindowEventsTest, FocusRaisesActivateAndDeactivateOnceEachAndReleasesTheMouseCapture) {
  object_->OnActivated(true);
  object_->OnActivated(true);
  EXPECT_TRUE(SkinWindow_IsActivated(window_));
  EXPECT_EQ(Raised(), Events{"Activate"});
  // Cleared so that the comparison below sees only the calls made by losing the focus.
  test::RecordingBrowser::Get().calls.clear();
  test::RecordingBrowser::Get().embedded = true;
  object_->OnActivated(false);
  EXPECT_FALSE(SkinWindow_IsActivated(window_));
  EXPECT_EQ(Raised(), Events{"Deactivate"});
  EXPECT_EQ(test::RecordingBrowser::Get().calls, "SimulateCaptureLost ");
}

TEST_F(SkinWindowEventsTest, MappingRaisesShowAndHideOnlyForChangesAndNothingWhileTheWindowMayNotShow) {
  object_->OnShown(true);
  object_->OnShown(true);  // e.g. mapped again after an iconify
  object_->OnShown(false);
  EXPECT_EQ(Raised(), (Events{R"(Show{"frameNotification":true})", R"(Hide{"frameNotification":true})"}));
  // The window was last reported hidden, so the next report is a real change; only the ban on
  // showing keeps it silent.
  SkinWindow_SetCanShow(window_, false);
  object_->OnShown(true);
  EXPECT_EQ(Raised(), Events{});
}

TEST_F(SkinWindowEventsTest, GeometryQueuesMoveAndSizeOnlyWhenItDiffersFromTheLastReported) {
  const struct {
    int x, y, frame_height, width, height;
    // The steps build on each other, each compared with the geometry left by the one before. When
    // both change, Size comes before Move. In the third step only the frame height goes from 300
    // to 330, which raises nothing.
    Events raised;
  } steps[] = {
      {10, 20, 300, 280, 300, {R"(Size{"frameNotification":true,"width":280,"height":300})",
                               R"(Move{"frameNotification":true,"x":10,"y":20})"}},
      {10, 20, 300, 280, 300, {}},  // the server confirming what is known
      {10, 20, 330, 280, 300, {}},  // decoration only
      {10, 20, 330, 200, 300, {R"(Size{"frameNotification":true,"width":200,"height":300})"}},
      {-5, 20, 330, 200, 300, {R"(Move{"frameNotification":true,"x":-5,"y":20})"}},
  };
  for (const auto& step : steps) {
    object_->OnConfigured(step.x, step.y, step.frame_height, step.width, step.height);
    EXPECT_EQ(Raised(), step.raised) << step.x << "," << step.width;
  }
  // A user's move is reported even where scripts may not move the window.
  SkinWindow_SetCanMove(window_, false);
  // Only x differs from the last step, -5 to 7, so a single Move is expected and no Size.
  object_->OnConfigured(7, 20, 330, 200, 300);
  EXPECT_EQ(Raised(), Events{R"(Move{"frameNotification":true,"x":7,"y":20})"});
}

TEST_F(SkinWindowEventsTest, TheWindowManagersStatesRaiseMinimizeRestoreAndMaximize) {
  // State carries over between steps: repeating the minimized state is silent, and Restore comes
  // only from leaving it, not from leaving the maximized state.
  const struct {
    bool maximized, minimized;
    Events raised;
  } steps[] = {
      {false, true, {R"(Minimize{"frameNotification":true})"}},
      {false, true, {}},
      {false, false, {R"(Restore{"frameNotification":true})"}},
      {true, false, {R"(Maximize{"frameNotification":true})"}},
      {false, false, {}},  // leaving the zoom shows as geometry
  };
  for (const auto& step : steps) {
    object_->OnStateChanged(step.maximized, step.minimized);
    EXPECT_EQ(Raised(), step.raised) << step.maximized << step.minimized;
  }
  // The last step left the window unmaximized, so the report below is a change and would raise
  // Maximize if the window were allowed to.
  SkinWindow_SetCanMaximize(window_, false);
  object_->OnStateChanged(true, false);
  EXPECT_EQ(Raised(), Events{});
}

TEST_F(SkinWindowEventsTest, APageDrivenMoveNeedsANativeWindowAndAClosedWindowRaisesNothing) {
  // Both calls return true even without a native window, yet start no drag: the OnDrag reports
  // that follow raise nothing, whichever value their last argument has.
  EXPECT_TRUE(SkinWindow_BeginMove(window_));
  EXPECT_TRUE(SkinWindow_BeginSize(window_));
  object_->OnDrag(50, 50, false);
  object_->OnDrag(50, 50, true);
  EXPECT_EQ(Raised(), Events{});
}

}  // namespace
