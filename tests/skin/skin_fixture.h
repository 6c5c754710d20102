// A skin directory in a temporary folder, attached, with the skin
// application initialised around each test: the main thread's queue and the
// notification center are up, and everything is taken down again after.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "core/aio/asyncsocket.h"
#include "core/notify/notification.h"
#include "skin/l10n/l10n.h"
#include "skin/app/skin-app.h"
#include "skin/files/skin-file.h"
#include "tests/support/main_thread.h"
#include "tests/support/temp_dir.h"

namespace test {

class SkinTest : public ::testing::Test {
 protected:
  SkinTest() {
    NotificationCenter_Init();
    AsyncSocket_Init();
    SkinFile_Init();
    EXPECT_TRUE(SkinFile_Attach(skin_.path().c_str()));
    SkinApp_Init();
  }
  ~SkinTest() override {
    SkinApp_Remove();
    skin::L10N::Get().Reset();
    SkinFile_Remove();
    while (NotificationCenter_Process()) {
    }
    NotificationCenter_Remove();
    AsyncSocket_Remove();
  }

  // Writes a file of the skin (directories are made as needed).
  void Write(const std::string& name, const std::string& content) {
    const std::string path = skin_ / name;
    const size_t slash = path.rfind('/');
    std::filesystem::create_directories(path.substr(0, slash));
    ASSERT_TRUE(WriteFile(path, content)) << name;
  }

  MainThread main_;
  TempDir skin_;
};

}  // namespace test
