// CEF up beside the runtime with a skin attached and the content address
// fixed: requests are made through the runtime's network layer
// (tests/browser/cef-runtime/fetch.h) as a page's frame would make them,
// the UI thread's loop running until each is answered. Every test ends
// with the runtime's references balanced.
#pragma once

#include <dlfcn.h>
#include <glib.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "browser/cef/cef.h"
#include "browser/web-browser.h"
#include "core/aio/asyncsocket.h"
#include "core/interop/interop.h"
#include "core/notify/notification.h"
#include "core/platform/platform-dirs.h"
#include "core/runtime/cmdline.h"
#include "skin/app/skin-app.h"
#include "skin/files/skin-file.h"
#include "skin/l10n/l10n.h"
#include "tests/browser/cef-runtime/fetch.h"
#include "tests/support/core_environment.h"
#include "tests/support/main_thread.h"
#include "tests/support/temp_dir.h"
#include "workflow/app/workflow-app.h"

namespace test {

// Serves a small skin from a temporary folder and lets tests ask for its entries as a page would.
// The constructor writes the files; a test then calls Start with the folder to attach, which
// brings the services up and looks up the runtime's fetch function. Request fills in a request
// from the content address, and Fetch runs it and blocks until the answer is in. Both need a Start
// that ran to its end. TearDown takes the services down and then reads the record file that the
// runtime wrote meanwhile.
class CefContentTest : public ::testing::Test {
 protected:
  // The text repeats the alphabet, so the byte at offset i is 'a' + i % 26 and a slice cut at a
  // slightly wrong place differs. At 1500, for example, 1500 % 26 is 18 and the byte is 's'.
  CefContentTest() {
    // 3000 bytes, so that reads of 1000 take several turns.
    for (int i = 0; i < 3000; ++i) page_.push_back(char('a' + i % 26));
    std::filesystem::create_directories(dir_ / "skin/pages");
    EXPECT_TRUE(WriteFile(dir_ / "skin/pages/page.html", page_));
    EXPECT_TRUE(WriteFile(dir_ / "skin/app.json", "{}"));
    EXPECT_TRUE(WriteFile(dir_ / "skin/empty.txt", ""));
  }

  // Starts everything with the skin at `source` (below the temporary
  // folder).
  void Start(const std::string& source) {
    // Set before the runtime is loaded further down, so that its record lands in this test's
    // folder, where TearDown reads it.
    setenv("TARNEX_CEF_RUNTIME_RECORD", (dir_ / "record").c_str(), 1);
    setenv("XDG_DATA_HOME", (dir_ / "data").c_str(), 1);
    arguments_ = {"cef_content_test", "--no-sandbox"};
    // argv_ points into the strings of arguments_, so that list must be complete here and stay
    // unchanged afterwards. The closing null is not counted: two arguments are passed with three
    // pointers.
    for (std::string& argument : arguments_) argv_.push_back(argument.data());
    argv_.push_back(nullptr);
    core_ = std::make_unique<ScopedCore>(0);
    CommandLine_Init(static_cast<int>(arguments_.size()), argv_.data());
    main_ = std::make_unique<MainThread>();
    NotificationCenter_Init();
    AsyncSocket_Init();
    Interop_Init();
    WorkflowApp_InitMinimal("");
    SkinFile_Init();
    // A failed ASSERT leaves only Start, not the test that called it; such a test goes on unless
    // it checks HasFatalFailure, and fetch_ may still be null.
    ASSERT_TRUE(SkinFile_Attach((dir_ / source).c_str()));
    SkinApp_Init();
    content_ = SkinApp_GetContentUrl();
    ASSERT_TRUE(WebBrowser_Init(browser::cef::GetInterface()));
    const std::string runtime = Platform_GetModuleDirectory(nullptr) + "/libcef.so";
    // RTLD_NOLOAD finds the library only if it is already in the process, so this both proves that
    // WebBrowser_Init loaded it and gets the same instance, with the same state.
    void* library = dlopen(runtime.c_str(), RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(library, nullptr) << dlerror();
    fetch_ = reinterpret_cast<decltype(&cef_runtime_fetch)>(dlsym(library, "cef_runtime_fetch"));
    dlclose(library);
    ASSERT_NE(fetch_, nullptr);
  }

  void TearDown() override {
    // core_ is the mark that Start was called; without it there is nothing to take down and no
    // record to check.
    if (core_ == nullptr) return;
    // Windows first: each releases its browser handle.
    SkinApp_Remove();
    WebBrowser_Remove();
    skin::L10N::Get().Reset();
    SkinFile_Remove();
    WorkflowApp_RemoveMinimal();
    Interop_Remove();
    while (NotificationCenter_Process()) {
    }
    NotificationCenter_Remove();
    AsyncSocket_Remove();
    CommandLine_Remove();
    main_.reset();
    core_.reset();
    EXPECT_NE(ReadFile(dir_ / "record").find("cef_shutdown held=0 live=0"), std::string::npos);
  }

  // A request from the skin page's main frame unless told otherwise.
  cef_runtime::FetchRequest Request(const std::string& path, const std::string& method = "GET") {
    cef_runtime::FetchRequest request;
    request.url = content_ + path;
    request.method = method;
    request.frame_url = content_ + "pages/page.html";
    request.read_size = 1000;
    return request;
  }

  cef_runtime::FetchAnswer Fetch(const cef_runtime::FetchRequest& request) {
    // Lives on this stack frame and is reached by the callback through `user`, so Fetch must not
    // return before done is set.
    struct Wait {
      bool done = false;
      cef_runtime::FetchAnswer answer;
    } wait;
    EXPECT_TRUE(fetch_(
        &request,
        [](void* user, const cef_runtime::FetchAnswer& answer) {
          auto* wait = static_cast<Wait*>(user);
          wait->answer = answer;
          wait->done = true;
        },
        &wait));
    while (!wait.done) g_main_context_iteration(nullptr, TRUE);
    return wait.answer;
  }

  static std::string Header(const cef_runtime::FetchAnswer& answer, const std::string& name) {
    for (const auto& [key, value] : answer.headers)
      if (g_ascii_strcasecmp(key.c_str(), name.c_str()) == 0) return value;
    // Set apart from a header that is present but empty; of repeated headers the first counts.
    return "<none>";
  }

  // Ranges, methods and refusals of one skin source: each body equals its
  // slice of the entry, each answer's length the body's.
  void ExpectRangesAndMethods() {
    // first and count name the expected slice of page_. A suffix range counts from the end:
    // bytes=-5 starts at 3000 - 5 = 2995, while bytes=-5000 is cut to the whole entry and is still
    // a 206. The last valid offset is 2999, so bytes=3000- gives 416.
    const struct {
      const char* method;
      const char* path;
      const char* range;
      int status;
      size_t first;
      size_t count;
      const char* content_range;
    } cases[] = {
        {"GET", "pages/page.html", nullptr, 200, 0, 3000, "<none>"},
        {"POST", "pages/page.html", nullptr, 200, 0, 3000, "<none>"},
        {"GET", "pages/page.html", "bytes=0-0", 206, 0, 1, "bytes 0-0/3000"},
        {"GET", "pages/page.html", "bytes=1500-2600", 206, 1500, 1101, "bytes 1500-2600/3000"},
        {"GET", "pages/page.html", "bytes=2990-", 206, 2990, 10, "bytes 2990-2999/3000"},
        {"GET", "pages/page.html", "bytes=-5", 206, 2995, 5, "bytes 2995-2999/3000"},
        {"GET", "pages/page.html", "bytes=-5000", 206, 0, 3000, "bytes 0-2999/3000"},
        {"GET", "pages/page.html", "bytes=3000-", 416, 0, 0, "bytes */3000"},
        {"GET", "pages/page.html", "bytes=2999-5000", 206, 2999, 1, "bytes 2999-2999/3000"},
        {"GET", "empty.txt", nullptr, 200, 0, 0, "<none>"},
        {"GET", "app.json", nullptr, 403, 0, 0, "<none>"},
        {"GET", "missing.html", nullptr, 404, 0, 0, "<none>"},
        {"GET", "instances", nullptr, 404, 0, 0, "<none>"},  // no slash: skin content
    };
    for (const auto& c : cases) {
      const std::string label = std::string(c.method) + " " + c.path + " " + (c.range ? c.range : "");
      cef_runtime::FetchRequest request = Request(c.path, c.method);
      if (c.range != nullptr) request.headers.emplace_back("Range", c.range);
      if (std::string(c.method) == "POST") request.body = "a=1";
      const cef_runtime::FetchAnswer answer = Fetch(request);
      ASSERT_TRUE(answer.handled) << label;
      EXPECT_FALSE(answer.failed) << label;
      EXPECT_EQ(answer.status, c.status) << label;
      // first never exceeds the page's size, so substr cannot throw; a count of 0 gives the empty
      // body of refusals.
      EXPECT_EQ(answer.body, page_.substr(c.first, c.count)) << label;
      EXPECT_EQ(answer.length, int64_t(c.count)) << label;
      EXPECT_EQ(Header(answer, "Content-Range"), c.content_range) << label;
      EXPECT_EQ(Header(answer, "Server"), "Daze-Div (0.84)") << label;
      if (c.status == 200 && c.count > 0) {
        EXPECT_EQ(answer.mime, "text/html") << label;
      }
    }
    // HEAD: the length without a body.
    const cef_runtime::FetchAnswer head = Fetch(Request("pages/page.html", "HEAD"));
    EXPECT_EQ(head.status, 200);
    EXPECT_EQ(head.length, 3000);
    EXPECT_EQ(head.body, "");
    EXPECT_EQ(head.mime, "text/html");
  }

  TempDir dir_;
  std::string page_;
  std::vector<std::string> arguments_;
  std::vector<char*> argv_;
  std::unique_ptr<ScopedCore> core_;
  std::unique_ptr<MainThread> main_;
  std::string content_;
  decltype(&cef_runtime_fetch) fetch_ = nullptr;
};

}  // namespace test
