#include "browser/web-browser.h"

#include <gtest/gtest.h>

#include <string>

#include "browser/cef.h"
#include "browser/platform-browser.h"
#include "core/runtime/debug.h"
#include "core/runtime/log.h"
#include "tests/support/core_environment.h"

namespace {

// A back end that records which process-wide entries were called.
std::string g_calls;
bool g_init_answer = true;

WebBrowserInterface RecordingTable(const char* name) {
  WebBrowserInterface table = kAWKWebBrowserInterface;
  table.IsSync = reinterpret_cast<uintptr_t>(name);
  table.Init = [] { return g_calls += "init ", g_init_answer; };
  table.Remove = [] { return g_calls += "remove ", false; };
  table.RunMessagePump = [] { return g_calls += "run ", true; };
  table.QuitMessagePump = [] { return g_calls += "quit ", false; };
  return table;
}

class WebBrowserTest : public ::testing::Test {
 protected:
  WebBrowserTest() {
    g_calls.clear();
    g_init_answer = true;
  }
  ~WebBrowserTest() override { WebBrowser_Remove(); }
};

TEST_F(WebBrowserTest, TheFacadeForwardsToTheInstalledTable) {
  const WebBrowserInterface first = RecordingTable("first");
  EXPECT_TRUE(WebBrowser_Init(&first));
  EXPECT_TRUE(WebBrowser_RunMessagePump());
  EXPECT_FALSE(WebBrowser_QuitMessagePump());  // the back end's answer
  EXPECT_TRUE(WebBrowser_Remove());            // whatever Remove answers
  EXPECT_EQ(g_calls, "init run quit remove ");

  g_calls.clear();
  EXPECT_TRUE(WebBrowser_QuitMessagePump());  // no table
  EXPECT_TRUE(WebBrowser_Remove());
  EXPECT_EQ(g_calls, "");
}

TEST_F(WebBrowserTest, ASecondInitReplacesTheTableWithoutRemovingIt) {
  const WebBrowserInterface first = RecordingTable("first");
  const WebBrowserInterface second = RecordingTable("second");
  g_init_answer = false;
  EXPECT_FALSE(WebBrowser_Init(&first));  // the table's Init answer, installed all the same
  g_init_answer = true;
  EXPECT_TRUE(WebBrowser_Init(&second));
  EXPECT_EQ(g_calls, "init init ");
  WebBrowser_Remove();
  EXPECT_EQ(g_calls, "init init remove ");
}

TEST_F(WebBrowserTest, TheStandInBackEndsMakeNoBrowsers) {
  for (const WebBrowserInterface* table : {&kAWKWebBrowserInterface, browser::cef::GetInterface()}) {
    void* browser = table->Create();
    EXPECT_EQ(browser, nullptr);
    EXPECT_EQ(table->IsSync & 0xff, 0u);
    EXPECT_FALSE(table->CheckEmbed(nullptr));
    EXPECT_FALSE(table->Embed(nullptr, nullptr, nullptr));
    EXPECT_FALSE(table->Navigate(nullptr, "https://example.skin/"));
    EXPECT_TRUE(table->Unembed(nullptr));
    browser = reinterpret_cast<void*>(1);
    EXPECT_TRUE(table->Release(&browser));
    EXPECT_EQ(browser, nullptr);
    EXPECT_TRUE(table->Remove());
  }
  EXPECT_TRUE(WebBrowser_Init(&kAWKWebBrowserInterface));
  EXPECT_FALSE(WebBrowser_Init(browser::cef::GetInterface()));  // no CEF here
}

TEST_F(WebBrowserTest, TheCefBackEndFailsWithOneErrorSayingWhy) {
  std::string log;
  {
    test::ScopedCore core(kDebugFlagConsole);
    ::testing::internal::CaptureStdout();
    EXPECT_FALSE(WebBrowser_Init(browser::cef::GetInterface()));
    log = ::testing::internal::GetCapturedStdout();
  }
  EXPECT_NE(log.find("ERROR - CEF back end unavailable"), std::string::npos) << log;
  EXPECT_EQ(log.find('\n'), log.size() - 1) << log;  // one line
}

using WebBrowserDeathTest = WebBrowserTest;

TEST_F(WebBrowserDeathTest, ANullTableOrAPumpWithoutTableIsFatal) {
  EXPECT_DEATH(WebBrowser_Init(nullptr), "Pointer is NULL");
  EXPECT_DEATH(WebBrowser_RunMessagePump(), "Pointer is NULL");
}

}  // namespace
