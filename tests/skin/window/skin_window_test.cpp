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
#include "tests/skin/skin_fixture.h"
#include "tests/support/fake_time.h"
#include "tests/support/recording_browser.h"

namespace {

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

  // A window of this JSON configuration.
  std::unique_ptr<skin::SkinWindow> Open(const char* json, bool is_main = true) {
    if (config_ != nullptr) Dictionary_Release(&config_);
    config_ = Dictionary_Create();
    EXPECT_TRUE(core::JSON(config_).Load(std::string_view(json)));
    return std::make_unique<skin::SkinWindow>(config_, is_main);
  }

  test::ScopedEnv x11_{"DISPLAY", nullptr};
  test::ScopedEnv wayland_{"WAYLAND_DISPLAY", nullptr};
  test::FakeTime time_;
  test::RecordingBrowser& back_end_ = test::RecordingBrowser::Get();
  void* config_ = nullptr;
};

TEST_F(SkinWindowTest, TheConfigurationIsMergedOverTheDefaults) {
  auto window = Open(R"({"title": "Mine", "cef": {"webGl": true}})");
  const struct {
    const char* path;
    const char* value;
  } cases[] = {{"title", "Mine"},        {"windowFrame.style", "Normal"}, {"cef.webSecurity", "true"},
               {"cef.webGl", "true"},    {"minWidth", "600"},            {"loadTimeout", "30"},
               {"MINHEIGHT", "400"},     {"missing", "fallback"}};
  for (const auto& c : cases) EXPECT_EQ(window->GetConfig(c.path, "fallback"), c.value) << c.path;
  EXPECT_EQ(window->GetConfig("missing", nullptr), "");
}

TEST_F(SkinWindowTest, TheBrowserIsNavigatedOnceEmbeddedAndTheMainWindowTimesOutUnlessLoaded) {
  for (bool loaded : {false, true}) {
    SCOPED_TRACE(loaded);
    back_end_.calls.clear();
    back_end_.embedded = false;
    auto window = Open(R"({"url": "http://127.0.0.1:1/index.html", "loadTimeout": 2})");
    EXPECT_TRUE(window->Process());
    EXPECT_EQ(window->GetState(), 0);
    back_end_.embedded = true;
    EXPECT_TRUE(window->Process());
    EXPECT_EQ(window->GetState(), 1);
    EXPECT_EQ(back_end_.calls, "Create Navigate(b,http://127.0.0.1:1/index.html) ");
    if (loaded) window->Loaded();
    time_.Advance(2.5);
    ::testing::internal::CaptureStderr();
    EXPECT_TRUE(window->Process());
    const std::string box = ::testing::internal::GetCapturedStderr();
    if (loaded) {
      EXPECT_EQ(window->GetState(), 1);
      EXPECT_EQ(box, "");
      continue;
    }
    EXPECT_EQ(box, "Host: Timeout waiting for window to load\n");
    EXPECT_EQ(window->GetState(), 2);
    EXPECT_NE(back_end_.calls.find("Unembed(b)"), std::string::npos);
    back_end_.embedded = false;
    EXPECT_TRUE(window->Process());
    EXPECT_EQ(window->GetState(), 3);
    EXPECT_FALSE(window->Process());
  }
}

TEST_F(SkinWindowTest, AnotherWindowWaitsForItsPageWithoutLimit) {
  back_end_.embedded = true;
  auto window = Open(R"({"loadTimeout": 1})", false);
  EXPECT_TRUE(window->Process());
  time_.Advance(100);
  EXPECT_TRUE(window->Process());
  EXPECT_EQ(window->GetState(), 1);
}

bool CountClose(void* user, const char*, const char*, const char*, void*) {
  ++*static_cast<int*>(user);
  return true;
}

TEST_F(SkinWindowTest, ALoadedPageDecidesAboutItsClose) {
  int close_events = 0;
  NotificationCenter_AddObserver("SkinWindow", "Close", &close_events, CountClose);
  back_end_.embedded = true;
  auto window = Open(R"({})");
  window->Close();  // still embedding: nothing
  EXPECT_EQ(window->GetState(), 0);
  window->Process();
  window->Loaded();
  window->Close();
  while (NotificationCenter_Process()) {
  }
  EXPECT_EQ(close_events, 1);
  EXPECT_EQ(window->GetState(), 1);
  window->SetCanClose(true);
  window->Close();
  EXPECT_EQ(window->GetState(), 2);
  EXPECT_NE(back_end_.calls.find("Unembed(b)"), std::string::npos);
  window->Close();  // closed once
  EXPECT_EQ(close_events, 1);
  NotificationCenter_RemoveObserver("SkinWindow", "Close", &close_events, CountClose);
}

TEST_F(SkinWindowTest, CallbacksGoOnlyToPagesOfTheContentOrigin) {
  auto window = Open(R"({})");
  const std::string content = SkinApp_GetContentUrl();
  ASSERT_FALSE(content.empty());
  ASSERT_EQ(content.back(), '/');
  std::string lookalike = content;
  lookalike.insert(lookalike.size() - 1, ".example.org");
  const struct {
    std::string url;
    bool allowed;
  } cases[] = {{content + "index.html", true}, {content, true},           {lookalike + "index.html", false},
               {"https://example.org/", false}, {"about:blank", false}, {"", false}};
  for (const auto& c : cases) EXPECT_EQ(window->IsScriptOrigin(c.url.c_str()), c.allowed) << c.url;
  EXPECT_FALSE(window->IsScriptOrigin(nullptr));
}

TEST_F(SkinWindowTest, WithoutABackEndTheWindowEndsQuietlyAtItsLoadTimeOut) {
  WebBrowser_Remove();
  auto window = Open(R"({"loadTimeout": 1})");
  EXPECT_TRUE(window->Process());
  time_.Advance(1.5);
  ::testing::internal::CaptureStderr();
  EXPECT_TRUE(window->Process());
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");  // no box
  EXPECT_EQ(window->GetState(), 2);
  EXPECT_TRUE(window->Process());
  EXPECT_FALSE(window->Process());
}

}  // namespace
