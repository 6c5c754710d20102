// The workflow manager's will-load hook: a workflow in the skin is put into
// the "workflow" response cache under its URL; anything else is left to the
// normal fetch.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "core/notify/notification.h"
#include "host/host-internal.h"
#include "skin/skin-app.h"
#include "skin/skin-file.h"
#include "tests/support/main_thread.h"
#include "tests/support/temp_dir.h"
#include "core/web/webcache.h"

namespace {

class WillLoadTest : public ::testing::Test {
 protected:
  WillLoadTest() {
    NotificationCenter_Init();
    test::WriteFile(dir_ / "app.json", "{\"name\": \"WillLoad\"}");
    test::WriteFile(dir_ / "flow.yaml", kFlow);
    SkinFile_Init();
    SkinFile_Attach(dir_.path().c_str());
  }
  ~WillLoadTest() override {
    SkinFile_Remove();
    core::WebCacheStore::Shutdown();
    NotificationCenter_Remove();
  }
  static constexpr const char* kFlow = "load:\n  type: Log\n  text: hello\n";
  test::MainThread main_;
  test::TempDir dir_;
};

TEST_F(WillLoadTest, ASkinWorkflowIsCachedWithItsHead) {
  const std::string url = SkinApp_GetContentUrl() + "flow.yaml";
  ASSERT_TRUE(host::impl::WorkflowManagerWillLoadCallback(url.c_str(), nullptr));
  core::WebCacheStore* store = core::WebCacheStore::Get("workflow");
  ASSERT_NE(store, nullptr);
  const core::WebCacheStore::Wait wait = store->WaitOne(url);
  ASSERT_FALSE(wait.wait);
  ASSERT_TRUE(wait.item->IsCommitted());
  const std::string data(wait.item->Data().begin(), wait.item->Data().end());
  EXPECT_TRUE(data.starts_with("HTTP/1.1 200 OK\r\n")) << data;
  EXPECT_TRUE(data.ends_with(std::string("\r\n\r\n") + kFlow)) << data;
  EXPECT_NE(data.find("\r\nContent-Length: " + std::to_string(std::string(kFlow).size()) + "\r\n"), std::string::npos)
      << data;
  EXPECT_EQ(data.find("Cache-Control"), std::string::npos) << data;
  // Loaded again: the stored copy answers.
  EXPECT_TRUE(host::impl::WorkflowManagerWillLoadCallback(url.c_str(), nullptr));
}

TEST_F(WillLoadTest, OtherUrlsAndMissingFilesAreFetchedNormally) {
  EXPECT_FALSE(host::impl::WorkflowManagerWillLoadCallback("https://example.invalid/flow.yaml", nullptr));
  EXPECT_FALSE(host::impl::WorkflowManagerWillLoadCallback((SkinApp_GetContentUrl() + "missing.yaml").c_str(), nullptr));
  // The configuration itself is never served.
  EXPECT_FALSE(host::impl::WorkflowManagerWillLoadCallback((SkinApp_GetContentUrl() + "app.json").c_str(), nullptr));
}

TEST_F(WillLoadTest, ReadingStopsWhenTheFileShrinksAfterOpening) {
  SkinFile* file = SkinFile_Create();
  ASSERT_TRUE(SkinFile_Open(file, "flow.yaml"));
  const int64_t size = SkinFile_GetFilesize(file);
  ASSERT_GT(size, 0);
  std::FILE* cut = std::fopen((dir_ / "flow.yaml").c_str(), "w");
  std::fclose(cut);
  EXPECT_EQ(host::impl::ReadSkinFile(file, size), "");
  SkinFile_Delete(&file);
}

}  // namespace
