/*
 * Checks how the skin's configuration is found and loaded: app.json first, and app.yaml when there
 * is no app.json. A load parses the file and passes the document to the registered callback, which
 * merges it into the fixture's dictionary, where the tests read the result. A missing, broken or
 * empty file fails the load before the callback is reached. The last test follows a setting that
 * makes the load fail and asks for an elevated restart instead.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/data/dictionary.h"
#include "core/platform/platform-info.h"
#include "skin/app/skin-app.h"
#include "tests/skin/skin_fixture.h"
#include "workflow/app/workflow-app.h"

namespace {

class SkinConfigTest : public test::SkinTest {
 protected:
  SkinConfigTest() : config_(Dictionary_Create()) {
    // No configuration file here has this entry, so finding it after a load proves that the
    // document is merged in and does not replace the dictionary.
    Dictionary_SetStringByKey(config_, "kept", "yes");
    SkinApp_SetConfigLoadedCallback(this, [](void* user, void* document) {
      auto* self = static_cast<SkinConfigTest*>(user);
      ++self->calls_;
      return Dictionary_Merge(self->config_, document, kDictionaryMergeOverwrite);
    });
  }
  ~SkinConfigTest() override {
    // Comes first because the callback holds this object and writes to config_.
    SkinApp_Remove();
    Dictionary_Release(&config_);
  }

  std::string String(const char* path) { return Dictionary_GetStringByPath(config_, path).value_or("<none>"); }
  bool Boolean(const char* path) {
    // A missing value and a stored false both give false, so EXPECT_FALSE does not tell them
    // apart.
    bool value = false;
    return Dictionary_GetBooleanByPath(config_, path, &value) && value;
  }

  void* config_;
  int calls_ = 0;
};

TEST_F(SkinConfigTest, TheSkinsAppJsonIsMergedOverTheDefaults) {
  Write("app.json", R"({"name": "Example", "cef": {"enabled": true, "nativeFallback": true},
                        "selfUpdateWorkflow": "update.yaml"})");
  Write("app.yaml", "name: Ignored\n");
  ASSERT_TRUE(skin::SkinApp::Get().LoadConfig(config_));
  EXPECT_EQ(calls_, 1);
  EXPECT_EQ(String("name"), "Example");
  // The app.json above does not set this, so the value comes from the defaults.
  EXPECT_EQ(String("startupWindowConfig"), "main.json");
  EXPECT_FALSE(Boolean("allowMultipleInstances"));
  EXPECT_EQ(String("selfUpdateWorkflow"), "update.yaml");
  EXPECT_EQ(String("kept"), "yes");
  EXPECT_TRUE(SkinApp_GetCEFEnabled());
  EXPECT_TRUE(SkinApp_GetCEFNativeFallback());
}

TEST_F(SkinConfigTest, AppYamlIsReadWhenThereIsNoAppJson) {
  Write("app.yaml", "name: From YAML\nstartupWindowConfig: start.yaml\n");
  ASSERT_TRUE(skin::SkinApp::Get().LoadConfig(config_));
  EXPECT_EQ(String("name"), "From YAML");
  EXPECT_EQ(String("startupWindowConfig"), "start.yaml");
  EXPECT_FALSE(SkinApp_GetCEFEnabled());
}

TEST_F(SkinConfigTest, AMissingOrBrokenConfigurationFailsWithoutTheCallback) {
  EXPECT_FALSE(skin::SkinApp::Get().LoadConfig(config_));
  Write("app.json", "{\"name\": @}");
  Write("app.yaml", "name: Fallback\n");  // a broken app.json does not fall back
  EXPECT_FALSE(skin::SkinApp::Get().LoadConfig(config_));
  EXPECT_EQ(calls_, 0);
  // The fixture sets no name and the callback did not run, so the defaults are in the dictionary
  // even after a failed load.
  EXPECT_EQ(String("name"), "Korvane Host");
}

// The ERROR line with line and column is checked against the program
// (tests/host/tarnex_peer_test.cpp).
TEST_F(SkinConfigTest, AnEmptyAppJsonFailsTheLoad) {
  // An empty object fails just like blank text: being valid JSON is not enough.
  for (const char* text : {"", "{}", "  \n"}) {
    Write("app.json", text);
    EXPECT_FALSE(skin::SkinApp::Get().LoadConfig(config_)) << text;
  }
  EXPECT_EQ(calls_, 0);
}

bool NotElevated() { return false; }

TEST_F(SkinConfigTest, RequiresElevatedAsksForAnElevatedRestart) {
  WorkflowApp_InitMinimal("");
  // Fixes the answer to "not elevated", so the outcome is the same when the tests run as root.
  const PlatformElevatedHook previous = Platform_SetElevatedOverride(NotElevated);
  Write("app.json", R"({"requiresElevated": true})");
  EXPECT_FALSE(skin::SkinApp::Get().LoadConfig(config_));
  EXPECT_TRUE(WorkflowApp_GetRestart());
  EXPECT_TRUE(WorkflowApp_GetRestartElevated());
  Platform_SetElevatedOverride(previous);
  WorkflowApp_RemoveMinimal();
}

}  // namespace
