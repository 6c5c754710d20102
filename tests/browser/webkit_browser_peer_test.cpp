// The WebKitGTK back end on a virtual display against a python server:
// HTTP authentication (an answer the user already gave is sent, for this
// session only; without one the page's request is refused and no dialog
// shows), the editing commands on a page's text field, the clipboard read
// back by another X client (python's GTK), and the script callbacks a page
// of the window's own origin receives.
#include <gtk/gtk.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "browser/webkitgtk/webkit-browser.h"
#include "browser/web-browser-host.h"
#include "browser/web-browser.h"
#include "core/data/dictionary.h"
#include "core/notify/notification.h"
#include "core/trust/challenge.h"
#include "core/ui/native-ui.h"
#include "core/web/webget.h"
#include "tests/support/gui_pump.h"
#include "tests/support/main_thread.h"
#include "tests/support/peer_command.h"
#include "tests/support/python_http_peer.h"
#include "tests/support/temp_dir.h"
#include "tests/support/x_display.h"
#include "workflow/app/workflow-app.h"

namespace {

struct Host final : WebBrowserHost, core::NativeWindowEvents {
  void* GetNativeWindow() override { return window; }
  bool IsScriptOrigin(const char*) override { return script_origin; }
  void OnPageLoadFailed() override { ++failures; }
  void OnMainFrameLoadStart() override {}
  void OnCloseRequested() override {}
  void* window = nullptr;
  int failures = 0;
  bool script_origin = false;
};

// GTK opens one display per process: the tests share it.
class WebKitBrowserPeerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { display_ = &test::SharedXDisplay(); }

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

  // A browser embedded in a shown window of `host`; null when either fails.
  static void* ShowBrowser(Host& host, int width, int height) {
    host.window = NativeWindow_Create(&host, width, height, 0);
    if (host.window == nullptr) return nullptr;
    void* browser = WebBrowser_Create();
    if (!WebBrowser_Embed(browser, static_cast<WebBrowserHost*>(&host), nullptr)) {
      WebBrowser_Release(&browser);
      return nullptr;
    }
    NativeWindow_Show(host.window);
    return browser;
  }
  // Undoes ShowBrowser and ends the back end.
  static void CloseBrowser(Host& host, void* browser) {
    WebBrowser_Unembed(browser);
    WebBrowser_Release(&browser);
    NativeWindow_Destroy(&host.window);
    WebBrowser_Remove();
  }

  // Types `text` (ASCII) into the focused widget of `widget`'s window as
  // key presses and releases.
  static void Type(GtkWidget* widget, const std::string& text) {
    GdkDisplay* display = gtk_widget_get_display(widget);
    for (const char character : text) {
      for (const GdkEventType type : {GDK_KEY_PRESS, GDK_KEY_RELEASE}) {
        GdkEvent* event = gdk_event_new(type);
        event->key.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(widget)));
        event->key.keyval = gdk_unicode_to_keyval(static_cast<guint32>(character));
        event->key.time = GDK_CURRENT_TIME;
        gdk_event_set_device(event, gdk_seat_get_keyboard(gdk_display_get_default_seat(display)));
        GdkKeymapKey* keys = nullptr;
        gint count = 0;
        if (gdk_keymap_get_entries_for_keyval(gdk_keymap_get_for_display(display), event->key.keyval, &keys,
                                              &count) &&
            count > 0)
          event->key.hardware_keycode = static_cast<guint16>(keys[0].keycode);
        g_free(keys);
        gtk_main_do_event(event);
        gdk_event_free(event);
      }
    }
  }

  // Whether the clipboard comes to hold `expected` as another X client reads
  // it (the page writes it a moment after the command), while this process,
  // which owns the selection, answers. The last text read goes to `seen`.
  bool ClipboardHolds(const std::string& expected, std::string* seen) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    do {
      *seen = ReadClipboard();
      if (*seen == "[" + expected + "]") return true;
    } while (std::chrono::steady_clock::now() < deadline);
    return false;
  }

  std::string ReadClipboard() {
    const std::string script = folder_ / "clipboard.py";
    const std::string answer = folder_ / "clipboard.txt";
    std::remove(answer.c_str());
    std::ofstream(script) << "import os, sys, gi\n"
                             "gi.require_version('Gtk', '3.0')\n"
                             "from gi.repository import Gtk, Gdk\n"
                             "text = Gtk.Clipboard.get(Gdk.SELECTION_CLIPBOARD).wait_for_text()\n"
                             "open(sys.argv[1] + '.tmp', 'w').write('[' + (text or '') + ']')\n"
                             "os.rename(sys.argv[1] + '.tmp', sys.argv[1])\n";
    if (!test::RunCommand("/usr/bin/python3 " + script + " " + answer + " >/dev/null 2>&1 &")) return "not run";
    std::string text;
    const bool read = PumpUntil([&] {
      std::ifstream file(answer);
      if (!file) return false;
      std::stringstream content;
      content << file.rdbuf();
      text = content.str();
      return true;
    });
    return read ? text : "not read";
  }

  static inline test::XDisplay* display_ = nullptr;
  test::MainThread main_;
  test::PythonHttpPeer server_;
  test::TempDir folder_;
};

// Init names the engine in the "host" macros and gives the web client the
// engine's user agent, unless the client has one.
TEST_F(WebKitBrowserPeerTest, InitAddsTheHostMacrosAndTheEnginesUserAgent) {
  const std::optional<std::string> version = test::RunCommand("pkg-config --modversion webkit2gtk-4.1");
  ASSERT_TRUE(version.has_value());
  const std::string engine = version->substr(0, version->find('\n'));
  // The application brings its own credential broker.
  Challenge_Remove();
  WorkflowApp_InitMinimal("");
  WebGet_Init();
  for (const char* given : {"", "Given/1.0"}) {
    SCOPED_TRACE(given);
    WebGet_SetUserAgent(given);
    ASSERT_TRUE(WebBrowser_Init(&kAWKWebBrowserInterface));
    EXPECT_EQ(WorkflowApp_ExpandString("{host} {hostVersion} {hostMajorVersion}"),
              "AWK " + engine + " " + engine.substr(0, engine.find('.')));
    const std::string agent = WebGet_GetUserAgent();
    if (*given != '\0') {
      EXPECT_EQ(agent, given);
    } else {
      EXPECT_NE(agent.find("AppleWebKit/"), std::string::npos) << agent;
    }
    WebBrowser_Remove();
  }
  WebGet_Remove();
  WorkflowApp_RemoveMinimal();
  Challenge_Init(false);
}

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
  void* browser = ShowBrowser(host, 200, 100);
  ASSERT_NE(browser, nullptr);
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
  for (const std::string& title : display_->Titles()) EXPECT_EQ(title.find("Authentication"), std::string::npos);

  CloseBrowser(host, browser);
}

TEST_F(WebKitBrowserPeerTest, EditingCommandsCutCopyPasteUndoAndRedoOnTheFocusedField) {
  ASSERT_TRUE(server_.ok());
  ASSERT_TRUE(WebBrowser_Init(&kAWKWebBrowserInterface));
  // The field reports each value it takes.
  const std::string page =
      "<html><body><input id=field><script>"
      "const field = document.getElementById('field');"
      "field.addEventListener('input', () => fetch('/value?' + encodeURIComponent(field.value)));"
      "window.addEventListener('load', () => { field.focus(); fetch('/ready'); });"
      "</script></body></html>";
  server_.Answer("/edit", {{200, {{"Content-Type", "text/html"}}, page}});
  server_.Answer("/value", {{204, {}, ""}});
  server_.Answer("/ready", {{204, {}, ""}});

  // Without a page there is nothing to edit.
  void* bare = WebBrowser_Create();
  EXPECT_FALSE(WebBrowser_SimulateCopy(bare));
  WebBrowser_Release(&bare);
  Host host;
  void* browser = ShowBrowser(host, 300, 100);
  ASSERT_NE(browser, nullptr);
  GtkWidget* view = gtk_bin_get_child(GTK_BIN(host.window));
  ASSERT_NE(view, nullptr);
  gtk_widget_grab_focus(view);
  WebBrowser_Navigate(browser, server_.Url("/edit").c_str());
  ASSERT_TRUE(PumpUntil([&] { return server_.Count("/ready") == 1; }));

  const auto value_reported = [&](const std::string& value, int times = 1) {
    return PumpUntil([&] { return server_.Count("/value?" + value) == times; });
  };
  Type(view, "tarnex");
  ASSERT_TRUE(value_reported("tarnex"));
  EXPECT_TRUE(WebBrowser_SimulateSelectAll(browser));
  EXPECT_TRUE(WebBrowser_SimulateCut(browser));
  ASSERT_TRUE(value_reported(""));
  std::string clipboard;
  EXPECT_TRUE(ClipboardHolds("tarnex", &clipboard)) << clipboard;
  EXPECT_TRUE(WebBrowser_SimulatePaste(browser));
  ASSERT_TRUE(value_reported("tarnex", 2));
  EXPECT_TRUE(WebBrowser_SimulatePaste(browser));
  ASSERT_TRUE(value_reported("tarnextarnex"));
  EXPECT_TRUE(WebBrowser_SimulateUndo(browser));
  ASSERT_TRUE(value_reported("tarnex", 3));
  EXPECT_TRUE(WebBrowser_SimulateRedo(browser));
  ASSERT_TRUE(value_reported("tarnextarnex", 2));
  EXPECT_TRUE(WebBrowser_SimulateSelectAll(browser));
  EXPECT_TRUE(WebBrowser_SimulateCopy(browser));
  EXPECT_TRUE(ClipboardHolds("tarnextarnex", &clipboard)) << clipboard;

  CloseBrowser(host, browser);
}

// The page's DispatchInteropCallback receives exactly the name and data
// given, whatever quotes, backslashes, line breaks and separators they hold;
// a page the host does not own as its script origin receives nothing.
TEST_F(WebKitBrowserPeerTest, ScriptCallbacksReachTheOwnPageExactlyAndNoOtherPage) {
  ASSERT_TRUE(server_.ok());
  ASSERT_TRUE(WebBrowser_Init(&kAWKWebBrowserInterface));
  const std::string page =
      "<html><body><script>"
      "function DispatchInteropCallback(name, data) {"
      "  fetch('/got', {method: 'POST', body: name + '|' + data}); }"
      "window.addEventListener('load', () => fetch('/ready'));"
      "</script></body></html>";
  server_.Answer("/page", {{200, {{"Content-Type", "text/html"}}, page}});
  server_.Answer("/ready", {{204, {}, ""}});
  server_.Answer("/got", {{204, {}, ""}});

  Host host;
  void* browser = ShowBrowser(host, 200, 100);
  ASSERT_NE(browser, nullptr);
  WebBrowser_Navigate(browser, server_.Url("/page").c_str());
  ASSERT_TRUE(PumpUntil([&] { return server_.Count("/ready") == 1; }));

  EXPECT_FALSE(WebBrowser_ExecuteScript(browser, "withheld", "x")) << "not the window's own origin";
  host.script_origin = true;
  const std::string data =
      "back\\slash 'single' \"double\"\r\nline\xe2\x80\xa8separator\xe2\x80\xa9</script>\t\xc3\xa9\xf0\x9f\x98\x80";
  EXPECT_TRUE(WebBrowser_ExecuteScript(browser, "echo", data.c_str()));
  EXPECT_TRUE(WebBrowser_ExecuteScript(browser, "it's \"named\"\n", ""));
  ASSERT_TRUE(PumpUntil([&] { return server_.Count("/got") == 2; }));
  std::vector<std::string> bodies;
  for (const auto& request : server_.Requests())
    if (request.path == "/got") bodies.push_back(request.body);
  EXPECT_EQ(bodies, (std::vector<std::string>{"echo|" + data, "it's \"named\"\n|"}));

  CloseBrowser(host, browser);
}

}  // namespace
