// The skin window's pump and close protocol over a recording browser back
// end, on the fake clock, without a display (boxes answer on the console).
#include "skin/window/skin-window.h"

#include <gtest/gtest.h>

#include <string>

#include "browser/web-browser.h"
#include "core/data/dictionary.h"
#include "core/formats/json.h"
#include "core/notify/notification.h"
#include "skin/app/skin-app.h"
#include "skin/window/skin-window-object.h"
#include "tests/skin/skin_fixture.h"
#include "tests/support/fake_time.h"
#include "tests/support/recording_browser.h"

namespace {

// Opens skin windows from JSON, pumps them with SkinWindow_Process and reads the outcome from the
// state number, the log of browser calls and captured standard error. A window goes from state 0
// while embedding to 1 once navigated, 2 while closing and 3 at its end, after which Process
// returns false. Tests bring these steps about by setting the back end's embedded flag and
// advancing the clock.
class SkinWindowTest : public test::SkinTest {
 protected:
  SkinWindowTest() {
    back_end_.Reset();
    WebBrowser_Init(test::RecordingBrowser::Table());
    back_end_.calls.clear();
  }
  ~SkinWindowTest() override {
    WebBrowser_Remove();
    if (config_ != nullptr) Dictionary_Release(&config_);
  }

  // A window of this JSON configuration, opened by the skin application
  // (the first one is the main window); the handle stays the app's.
  void* Open(const char* json) {
    // One dictionary is held at a time: a second Open in a test releases the first, and the
    // destructor releases the last.
    if (config_ != nullptr) Dictionary_Release(&config_);
    config_ = Dictionary_Create();
    EXPECT_TRUE(core::JSON(config_).Load(std::string_view(json)));
    return SkinApp_FindWindow(SkinApp_OpenWindowWithConfig(config_).c_str());
  }

  test::ScopedEnv x11_{"DISPLAY", nullptr};
  test::ScopedEnv wayland_{"WAYLAND_DISPLAY", nullptr};
  test::FakeTime time_;
  test::RecordingBrowser& back_end_ = test::RecordingBrowser::Get();
  void* config_ = nullptr;
};

TEST_F(SkinWindowTest, TheConfigurationIsMergedOverTheDefaults) {
  void* window = Open(R"({"title": "Mine", "cef": {"webGl": true}})");
  // Title and webGl come from the JSON, the other values found come from the defaults. webSecurity
  // still reads true beside the given webGl, so the nested cef object is merged key by key and not
  // replaced; MINHEIGHT shows that the case of a path does not matter.
  const struct {
    const char* path;
    const char* value;
  } cases[] = {{"title", "Mine"},        {"windowFrame.style", "Normal"}, {"cef.webSecurity", "true"},
               {"cef.webGl", "true"},    {"minWidth", "600"},            {"loadTimeout", "30"},
               {"MINHEIGHT", "400"},     {"missing", "fallback"}};
  for (const auto& c : cases) EXPECT_EQ(SkinWindow_GetConfig(window, c.path, "fallback"), c.value) << c.path;
  EXPECT_EQ(SkinWindow_GetConfig(window, "missing", nullptr), "");
}

TEST_F(SkinWindowTest, TheBrowserIsNavigatedOnceEmbeddedAndTheMainWindowTimesOutUnlessLoaded) {
  for (bool loaded : {false, true}) {
    SCOPED_TRACE(loaded);
    back_end_.calls.clear();
    back_end_.embedded = false;
    void* window = Open(R"({"url": "http://127.0.0.1:1/index.html", "loadTimeout": 2})");
    EXPECT_TRUE(SkinWindow_Process(window));
    EXPECT_EQ(SkinWindow_GetState(window), 0);
    back_end_.embedded = true;
    EXPECT_TRUE(SkinWindow_Process(window));
    EXPECT_EQ(SkinWindow_GetState(window), 1);
    // The whole log is compared: two Process calls gave one Create and one Navigate, with the
    // instance id added as the window parameter.
    EXPECT_EQ(back_end_.calls, std::string("Create Navigate(b,http://127.0.0.1:1/index.html?window=") +
                                   SkinWindow_GetInstanceId(window) + ") ");
    if (loaded) SkinWindow_Loaded(window);
    time_.Advance(2.5);
    ::testing::internal::CaptureStderr();
    EXPECT_TRUE(SkinWindow_Process(window));
    const std::string box = ::testing::internal::GetCapturedStderr();
    if (loaded) {
      EXPECT_EQ(SkinWindow_GetState(window), 1);
      EXPECT_EQ(box, "");
      continue;
    }
    EXPECT_EQ(box, "Host: Timeout waiting for window to load\n");
    EXPECT_EQ(SkinWindow_GetState(window), 2);
    EXPECT_NE(back_end_.calls.find("Unembed(b)"), std::string::npos);
    // With the browser reported gone, the next Process moves the window from 2 to 3 and still
    // returns true; the false that ends the pumping comes one call later.
    back_end_.embedded = false;
    EXPECT_TRUE(SkinWindow_Process(window));
    EXPECT_EQ(SkinWindow_GetState(window), 3);
    EXPECT_FALSE(SkinWindow_Process(window));
  }
}

TEST_F(SkinWindowTest, AnotherWindowWaitsForItsPageWithoutLimit) {
  back_end_.embedded = true;
  // Takes the place of the main window, so the window under test is a second one and its limit of
  // 1 is not enforced.
  Open(R"({})");
  void* window = Open(R"({"loadTimeout": 1})");
  EXPECT_TRUE(SkinWindow_Process(window));
  time_.Advance(100);
  EXPECT_TRUE(SkinWindow_Process(window));
  EXPECT_EQ(SkinWindow_GetState(window), 1);
}

bool CountClose(void* user, const char*, const char*, const char*, void*) {
  ++*static_cast<int*>(user);
  return true;
}

TEST_F(SkinWindowTest, ALoadedPageDecidesAboutItsClose) {
  int close_events = 0;
  NotificationCenter_AddObserver("SkinWindow", "Close", &close_events, CountClose);
  back_end_.embedded = true;
  void* window = Open(R"({})");
  SkinWindow_Close(window);  // still embedding: nothing
  EXPECT_EQ(SkinWindow_GetState(window), 0);
  SkinWindow_Process(window);
  SkinWindow_Loaded(window);
  SkinWindow_Close(window);
  // Delivers queued notifications until none is left, so the count read next is final.
  while (NotificationCenter_Process()) {
  }
  EXPECT_EQ(close_events, 1);
  EXPECT_EQ(SkinWindow_GetState(window), 1);
  SkinWindow_SetCanClose(window, true);
  SkinWindow_Close(window);
  EXPECT_EQ(SkinWindow_GetState(window), 2);
  EXPECT_NE(back_end_.calls.find("Unembed(b)"), std::string::npos);
  SkinWindow_Close(window);  // closed once
  EXPECT_EQ(close_events, 1);
  // The counter lives on this test's stack, so the observer has to go before the function returns.
  NotificationCenter_RemoveObserver("SkinWindow", "Close", &close_events, CountClose);
}

TEST_F(SkinWindowTest, CallbacksGoOnlyToPagesOfTheContentOrigin) {
  void* window = Open(R"({})");
  const std::string content = SkinApp_GetContentUrl();
  ASSERT_FALSE(content.empty());
  ASSERT_EQ(content.back(), '/');
  std::string lookalike = content;
  // Goes in just before the final slash, hence the assertion on it above: "X/" becomes
  // "X.example.org/". That still starts with X, so a prefix comparison without the slash would
  // accept a foreign host.
  lookalike.insert(lookalike.size() - 1, ".example.org");
  const struct {
    std::string url;
    bool allowed;
  } cases[] = {{content + "index.html", true}, {content, true},           {lookalike + "index.html", false},
               {"https://example.org/", false}, {"about:blank", false}, {"", false}};
  for (const auto& c : cases) EXPECT_EQ(SkinWindow_Object(window)->IsScriptOrigin(c.url.c_str()), c.allowed) << c.url;
  EXPECT_FALSE(SkinWindow_Object(window)->IsScriptOrigin(nullptr));
}

TEST_F(SkinWindowTest, WithoutABackEndTheWindowEndsQuietlyAtItsLoadTimeOut) {
  WebBrowser_Remove();
  void* window = Open(R"({"loadTimeout": 1})");
  EXPECT_TRUE(SkinWindow_Process(window));
  time_.Advance(1.5);
  ::testing::internal::CaptureStderr();
  EXPECT_TRUE(SkinWindow_Process(window));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");  // no box
  EXPECT_EQ(SkinWindow_GetState(window), 2);
  // There is no browser to wait for: one more Process finishes the close and the one after it
  // returns false.
  EXPECT_TRUE(SkinWindow_Process(window));
  EXPECT_FALSE(SkinWindow_Process(window));
}

TEST_F(SkinWindowTest, WithoutANativeWindowThereIsNoDefaultIcon) {
  void* window = Open(R"({"title": "Console"})");
  // Starts out as a non-null value, so the null read below proves that the failing call cleared
  // it.
  void* icon = &icon;
  EXPECT_FALSE(SkinWindow_GetDefaultIcon(window, &icon));
  EXPECT_EQ(icon, nullptr);
}

using SkinWindowIconDeathTest = SkinWindowTest;

// GoogleTest runs suites named *DeathTest before the others; the pattern is matched against what
// the dying child prints to standard error.
TEST_F(SkinWindowIconDeathTest, TheDefaultIconNeedsSomewhereToGo) {
  void* window = Open(R"({"title": "Console"})");
  EXPECT_DEATH(SkinWindow_GetDefaultIcon(window, nullptr), "Pointer is NULL");
}

}  // namespace
