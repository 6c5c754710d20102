// Popups a page of the CEF client's window opens, against the runtime: the
// popup gets a client of its own that routes its requests through the
// window's, refused URLs open no popup, the popup's first request opens the
// developer tools when allowed, and closing the window closes its popups
// before the owner hears of the end.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "core/data/dictionary.h"
#include "tests/browser/cef/cef_browser_fixture.h"
#include "workflow/app/workflow-app.h"

namespace {

using test::Cef;

class CefPopupTest : public test::CefBrowserTest {
 protected:
  void SetUp() override { setenv("TARNEX_CEF_RUNTIME_PAGES", "1", 1); }
  void TearDown() override {
    unsetenv("TARNEX_CEF_RUNTIME_PAGES");
    CefBrowserTest::TearDown();
  }
  // The record of the page's popup to `target`, once the popup's own page
  // is through.
  std::string Open(const std::string& features, const std::string& target) {
    const std::string url = "runtime:popup/" + features + "/" + target;
    EXPECT_TRUE(Cef().Navigate(browser_, url.c_str()));
    EXPECT_TRUE(WaitFor("page done " + url + "\n")) << url;
    if (target.starts_with("http://p")) {
      EXPECT_TRUE(WaitFor("page done " + target + "\n")) << target;
    }
    return Take();
  }
};

constexpr char kPopupBrowser[] =
    "create_browser url=http://p1.test/ name= bounds=0x0 windowless=0 parented=0 close_windows=0 dom_paste=0 "
    "text_area_resize=0 local_storage=0 webgl=0\n";

TEST_F(CefPopupTest, APopupGetsItsOwnClientAndItsRequestsGoThroughTheWindows) {
  Start();
  Dictionary_SetBooleanByPath(WorkflowApp_GetConfigHandle(), "showDeveloperTools", true);
  Embed();
  Take();
  const std::string record = Open("10,20,300,200", "http://p1.test/");
  EXPECT_NE(record.find("popup cancelled=0 client=own\n" + std::string(kPopupBrowser) + "popup title_change\n"),
            std::string::npos)
      << record;
  // The window's language rule, and developer tools opened for the popup
  // on its first request.
  EXPECT_NE(record.find("request http://p1.test/ accept-language="), std::string::npos) << record;
  EXPECT_NE(record.find("host show_dev_tools title=http://p1.test/ - DevTools"), std::string::npos) << record;
  Close();
}

TEST_F(CefPopupTest, APopupToARefusedUrlIsCancelled) {
  Start();
  void* cef = nullptr;
  ASSERT_TRUE(Dictionary_EnsureDictionaryByPath(WorkflowApp_GetConfigHandle(), "cef", &cef));
  // A pattern the system browser never gets (the scheme is not http(s)).
  ASSERT_TRUE(Dictionary_AddStringList(cef, "externalUrls", {"refused.test/*"}));
  Embed();
  Take();
  const std::string record = Open("-,-,-,-", "ftp://refused.test/x");
  EXPECT_NE(record.find("popup cancelled=1 client=none\n"), std::string::npos) << record;
  EXPECT_EQ(record.find("create_browser"), std::string::npos) << record;
  Close();
}

TEST_F(CefPopupTest, ClosingTheWindowClosesEveryPopupBeforeTheOwnerHearsOfIt) {
  Start();
  Embed();
  Take();
  Open("-,-,-,-", "http://p1.test/");
  Open("-,-,-,-", "http://p2.test/");
  Close();
  // Both popups close (forced) while the window's browser closes; the end
  // reaches the owner (which clears its scheme handlers) after the second.
  EXPECT_EQ(Take(),
            "host close_dev_tools\nhost close_browser 1\ndo_close 0\nhost close_browser 1\nhost close_browser 1\n"
            "on_before_close\ndo_close 0\non_before_close\ndo_close 0\ncef_clear_scheme_handler_factories\n"
            "on_before_close\n");
}

// Under ThreadSanitizer: the resource hooks of the window and of its popups
// run on CEF's I/O thread while the UI thread opens, loads and closes.
using CefPopupConcurrencyTest = CefPopupTest;

TEST_F(CefPopupConcurrencyTest, IoThreadHooksAndUiThreadCallbacksOfWindowAndPopupsShareNoUnguardedState) {
  Start();
  Dictionary_SetBooleanByPath(WorkflowApp_GetConfigHandle(), "showDeveloperTools", true);
  Embed();
  Take();
  std::vector<std::string> done;
  for (int round = 0; round < 3; ++round) {
    const std::string page = "http://w" + std::to_string(round) + ".test/";
    const std::string popup = "http://p" + std::to_string(round) + ".test/";
    ASSERT_TRUE(Cef().Navigate(browser_, page.c_str()));
    ASSERT_TRUE(Cef().Navigate(browser_, ("runtime:popup/-,-,-,-/" + popup).c_str()));
    done.insert(done.end(), {page, popup});
  }
  for (const std::string& url : done) EXPECT_TRUE(WaitFor("page done " + url + "\n")) << url;
  Close();
}

}  // namespace
