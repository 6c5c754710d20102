// The WebKitGTK back end on a virtual display against a python server that
// asks for HTTP authentication: an answer the user already gave is sent,
// for this session only; without one the page's request is refused and no
// dialog shows.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "browser/platform-browser.h"
#include "browser/web-browser-host.h"
#include "browser/web-browser.h"
#include "core/data/dictionary.h"
#include "core/notify/notification.h"
#include "core/trust/challenge.h"
#include "core/ui/native-ui.h"
#include "tests/support/gui_pump.h"
#include "tests/support/main_thread.h"
#include "tests/support/python_http_peer.h"
#include "tests/support/x_display.h"

namespace {

struct Host final : WebBrowserHost, core::NativeWindowEvents {
  void* GetNativeWindow() override { return window; }
  bool IsScriptOrigin(const char*) override { return false; }
  void OnPageLoadFailed() override { ++failures; }
  void OnMainFrameLoadStart() override {}
  void OnCloseRequested() override {}
  void* window = nullptr;
  int failures = 0;
};

class WebKitBrowserPeerTest : public ::testing::Test {
 protected:
  WebKitBrowserPeerTest() {
    NotificationCenter_Init();
    Challenge_Init(false);
  }
  ~WebKitBrowserPeerTest() override {
    Challenge_Remove();
    while (NotificationCenter_Process()) {
    }
    NotificationCenter_Remove();
  }

  bool PumpUntil(const std::function<bool()>& done) { return test::PumpGuiUntil(main_, done); }

  test::XDisplay display_;
  test::MainThread main_;
  test::PythonHttpPeer server_;
};

TEST_F(WebKitBrowserPeerTest, AStoredAnswerIsSentAndWithoutOneThePagesRequestIsRefused) {
  ASSERT_TRUE(server_.ok());
  ASSERT_TRUE(WebBrowser_Init(&kAWKWebBrowserInterface));
  const test::PythonHttpPeer::Response challenge = {401, {{"WWW-Authenticate", "Basic realm=\"tarnex\""}}, "no"};
  const test::PythonHttpPeer::Response page = {200, {{"Content-Type", "text/html"}}, "<html>ok</html>"};
  server_.Answer("/secret", {challenge, page});
  server_.Answer("/closed", {{401, {{"WWW-Authenticate", "Basic realm=\"other\""}}, "no"}, page});
  server_.Answer("/after", {page});
  // The user answered the realm "tarnex" before (a prompt of the broker's).
  void* answer = Dictionary_Create();
  Dictionary_SetStringByKey(answer, "filter", "webgetserver");
  Dictionary_SetIntByKey(answer, "type", 0);
  Dictionary_SetStringByKey(answer, "host", ("127.0.0.1:" + std::to_string(server_.port())).c_str());
  Dictionary_SetStringByKey(answer, "realm", "tarnex");
  Dictionary_SetStringByKey(answer, "username", "user");
  Dictionary_SetStringByKey(answer, "password", "secret");
  NotificationCenter_Fire("Challenge", "PromptResponse", "skin", answer);
  Dictionary_Release(&answer);

  Host host;
  host.window = NativeWindow_Create(&host, 200, 100, 0);
  ASSERT_NE(host.window, nullptr);
  void* browser = WebBrowser_Create();
  ASSERT_TRUE(WebBrowser_Embed(browser, static_cast<WebBrowserHost*>(&host), nullptr));
  NativeWindow_Show(host.window);
  WebBrowser_Navigate(browser, server_.Url("/secret").c_str());
  ASSERT_TRUE(PumpUntil([&] { return server_.Count("/secret") == 2; }));
  const auto requests = server_.Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].headers.count("authorization"), 0u);
  ASSERT_EQ(requests[1].headers.count("authorization"), 1u);
  EXPECT_EQ(requests[1].headers.at("authorization"), "Basic dXNlcjpzZWNyZXQ=");  // user:secret

  // No answer for "other": refused at once, and no dialog asks the user.
  WebBrowser_Navigate(browser, server_.Url("/closed").c_str());
  ASSERT_TRUE(PumpUntil([&] { return server_.Count("/closed") == 1; }));
  WebBrowser_Navigate(browser, server_.Url("/after").c_str());
  ASSERT_TRUE(PumpUntil([&] { return server_.Count("/after") == 1; }));
  EXPECT_EQ(server_.Count("/closed"), 1);
  for (const std::string& title : display_.Titles()) EXPECT_EQ(title.find("Authentication"), std::string::npos);

  WebBrowser_Unembed(browser);
  WebBrowser_Release(&browser);
  NativeWindow_Destroy(&host.window);
  WebBrowser_Remove();
}

}  // namespace
