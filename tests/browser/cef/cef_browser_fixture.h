// CEF up against the runtime beside the test program for one test, with one
// browser handle of the CEF back end and a fake window to embed it in; the
// runtime's record read line by line.
#pragma once

#include <glib.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "browser/cef/cef.h"
#include "browser/web-browser-host.h"
#include "browser/web-browser.h"
#include "core/interop/interop.h"
#include "core/notify/notification.h"
#include "core/runtime/cmdline.h"
#include "core/runtime/debug.h"
#include "tests/support/core_environment.h"
#include "tests/support/main_thread.h"
#include "tests/support/temp_dir.h"
#include "workflow/app/workflow-app.h"

namespace test {

inline const WebBrowserInterface& Cef() { return *browser::cef::GetInterface(); }

class FakeWindow final : public WebBrowserHost {
 public:
  // A native window when one is made (a display's tests), else a stand-in.
  void* GetNativeWindow() override { return native != nullptr ? native : this; }
  bool IsScriptOrigin(const char*) override { return true; }
  void OnPageLoadFailed() override { ++load_failures; }
  void OnMainFrameLoadStart() override { ++load_starts; }
  bool SizesToContent() override { return sizes_to_content; }
  bool GetGeometry(WebBrowserHostGeometry* out) override {
    *out = geometry;
    return true;
  }
  void SetSize(int width, int height) override { sizes.emplace_back(width, height); }
  std::string GetWindowTitle() override { return title; }
  std::string GetPopupFrame() override { return popup_frame; }
  void OnFilesDragged(std::vector<std::string> paths) override { drops.push_back(std::move(paths)); }
  int load_failures = 0;
  int load_starts = 0;
  std::string title;
  std::string popup_frame = "Normal";
  std::vector<std::vector<std::string>> drops;
  void* native = nullptr;
  bool sizes_to_content = false;
  WebBrowserHostGeometry geometry;
  std::vector<std::pair<int, int>> sizes;
};

// CEF up for one test, one browser handle made; the record since the last
// Take, without the start-up lines.
class CefBrowserTest : public ::testing::Test {
 protected:
  void Start(const std::vector<std::string>& switches = {}) {
    setenv("TARNEX_CEF_RUNTIME_RECORD", (dir_ / "record").c_str(), 1);
    setenv("XDG_DATA_HOME", (dir_ / "data").c_str(), 1);
    arguments_ = {"cef_browser_test", "--no-sandbox"};
    arguments_.insert(arguments_.end(), switches.begin(), switches.end());
    for (std::string& argument : arguments_) argv_.push_back(argument.data());
    argv_.push_back(nullptr);
    core_ = std::make_unique<ScopedCore>(0);
    CommandLine_Init(static_cast<int>(arguments_.size()), argv_.data());
    main_ = std::make_unique<MainThread>();
    NotificationCenter_Init();
    Interop_Init();
    WorkflowApp_InitMinimal("");
    ASSERT_TRUE(WebBrowser_Init(browser::cef::GetInterface()));
    Take();
    browser_ = Cef().Create();
  }

  void TearDown() override {
    if (core_ == nullptr) return;
    if (browser_ != nullptr) Cef().Release(&browser_);
    WebBrowser_Remove();
    WorkflowApp_RemoveMinimal();
    Interop_Remove();
    NotificationCenter_Remove();
    CommandLine_Remove();
    main_.reset();
    core_.reset();
    EXPECT_NE(ReadFile(dir_ / "record").find("cef_shutdown held=0 live=0"), std::string::npos);
  }

  // The runtime's lines since the last call, without the process ids.
  std::string Take() {
    const std::string text = ReadFile(dir_ / "record");
    std::string lines;
    size_t start = taken_;
    while (start < text.size()) {
      size_t end = text.find('\n', start);
      if (end == std::string::npos) end = text.size();
      const size_t space = text.find(' ', start);
      lines += text.substr(space + 1, end - space - 1) + "\n";
      start = end + 1;
    }
    taken_ = text.size();
    return lines;
  }

  // Runs the UI thread's loop until the record since the last Take holds
  // `line` (a bounded number of turns, each waiting for the next event).
  bool WaitFor(const std::string& line) {
    for (int turns = 0; turns < 1000; ++turns) {
      if (ReadFile(dir_ / "record").find(line, taken_) != std::string::npos) return true;
      g_main_context_iteration(nullptr, TRUE);
    }
    return false;
  }

  void Embed() {
    ASSERT_TRUE(Cef().Embed(browser_, &window_, nullptr));
    ASSERT_TRUE(Cef().CheckEmbed(browser_));
  }

  // Unembeds and runs the UI thread's loop until CEF closed the browser.
  void Close() {
    ASSERT_TRUE(Cef().Unembed(browser_));
    for (int turns = 0; turns < 100 && Cef().CheckEmbed(browser_); ++turns) g_main_context_iteration(nullptr, FALSE);
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    EXPECT_FALSE(Cef().CheckEmbed(browser_));
  }

  TempDir dir_;
  std::vector<std::string> arguments_;
  std::vector<char*> argv_;
  std::unique_ptr<ScopedCore> core_;
  std::unique_ptr<MainThread> main_;
  size_t taken_ = 0;
  FakeWindow window_;
  void* browser_ = nullptr;
};

}  // namespace test
