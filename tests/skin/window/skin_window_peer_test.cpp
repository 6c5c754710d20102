// Skin windows on a virtual X display with a private message bus: icons cut
// from the sprite sheet as xprop reads them, the launcher menu as a dbusmenu
// client (gdbus) sees and clicks it, the launcher tile's signal, the login
// manager's sleep and wake announcements, and page calls whose geometry
// lies past the int range or whose text is not UTF-8.
#include "skin/window/skin-window.h"

#include <glib.h>
#include <gtk/gtk.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "browser/web-browser.h"
#include "core/data/dictionary.h"
#include "core/desktop/bus.h"
#include "core/formats/json.h"
#include "core/interop/interop.h"
#include "core/notify/notification.h"
#include "core/ui/native-image.h"
#include "core/ui/native-menu.h"
#include "core/ui/native-ui.h"
#include "skin/app/skin-app.h"
#include "skin/script/script-invoker.h"
#include "skin/script/skin-interop.h"
#include "tests/skin/skin_fixture.h"
#include "tests/support/dbus_peer.h"
#include "tests/support/fake_desktop.h"
#include "tests/support/fake_time.h"
#include "tests/support/notification_service.h"
#include "tests/support/peer_command.h"
#include "tests/support/recording_browser.h"
#include "tests/support/x_display.h"
#include "workflow/app/workflow-app.h"

namespace {

// Runs a command on a thread of its own while the main context answers
// what it asks of this process.
std::string RunWhilePumping(const std::string& command) {
  std::optional<std::string> output;
  std::atomic<bool> done = false;
  std::thread runner([&] {
    output = test::RunCommand(command);
    done = true;
  });
  test::PumpUntil([&] { return done.load(); });
  runner.join();
  return output.value_or("<failed>");
}

// A 24-bit BMP of 8 × 4 pixels: the left half red, the right half blue.
std::string SpriteSheet() {
  const auto le = [](std::string& out, uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out += static_cast<char>((value >> (8 * i)) & 0xff);
  };
  std::string bmp = "BM";
  le(bmp, 54 + 96, 4);
  le(bmp, 0, 4);
  le(bmp, 54, 4);
  for (uint32_t value : {40u, 8u, 4u}) le(bmp, value, 4);
  le(bmp, 1, 2);
  le(bmp, 24, 2);
  for (uint32_t value : {0u, 96u, 2835u, 2835u, 0u, 0u}) le(bmp, value, 4);
  for (int row = 0; row < 4; ++row) {
    for (int x = 0; x < 8; ++x) bmp += x < 4 ? std::string("\x00\x00\xff", 3) : std::string("\xff\x00\x00", 3);
  }
  return bmp;
}

struct Seen {
  std::vector<std::string> events;
  int64_t last_id = -1;
};

bool Record(void* user, const char*, const char* notification, const char*, void* arguments) {
  auto* seen = static_cast<Seen*>(user);
  seen->events.push_back(notification);
  if (arguments != nullptr) Dictionary_GetInt64ByKey(arguments, "id", &seen->last_id);
  return true;
}

class SkinWindowPeerTest : public test::SkinTest {
 protected:
  // GTK opens one display per process: the tests share it.
  static void SetUpTestSuite() { display_ = &test::SharedXDisplay(); }

  SkinWindowPeerTest() {
    back_end_.Reset();
    WebBrowser_Init(test::RecordingBrowser::Table());
    for (const char* event : {"ContextMenuSelect", "Sleep", "Wake"})
      NotificationCenter_AddObserver("SkinWindow", event, &seen_, Record);
  }
  ~SkinWindowPeerTest() override {
    for (const char* event : {"ContextMenuSelect", "Sleep", "Wake"})
      NotificationCenter_RemoveObserver("SkinWindow", event, &seen_, Record);
    SkinApp_CloseAllWindows();
    WebBrowser_Remove();
    if (config_ != nullptr) Dictionary_Release(&config_);
    NativeUI_Remove();
  }
  void SetUp() override {
    ASSERT_FALSE(display_->name().empty());
    ASSERT_TRUE(bus_.ok());
    Desktop_SetBusAddress(false, bus_.address().c_str());
    GDBusConnection* session = Desktop_GetBus(true);
    ASSERT_NE(session, nullptr);
    name_ = g_dbus_connection_get_unique_name(session);
    g_object_unref(session);
  }
  void TearDown() override { Desktop_SetBusAddress(false, nullptr); }

  // A window of this JSON configuration, opened by the skin application.
  void* Open(const char* json) {
    if (config_ != nullptr) Dictionary_Release(&config_);
    config_ = Dictionary_Create();
    EXPECT_TRUE(core::JSON(config_).Load(std::string_view(json)));
    void* window = SkinApp_FindWindow(SkinApp_OpenWindowWithConfig(config_).c_str());
    EXPECT_NE(SkinWindow_GetNativeHandle(window), nullptr);
    return window;
  }

  // The window's icon as xprop reads it (width, height, then ARGB pixels),
  // once `wanted` holds for it or after 10 s.
  std::string WaitForIcon(const std::string& id, const std::function<bool(const std::string&)>& wanted) {
    std::string icon;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    do {
      for (int i = 0; i < 20 && g_main_context_iteration(nullptr, FALSE); ++i) {
      }
      icon = test::RunCommand("xprop -id " + id + " -notype -f _NET_WM_ICON 32c _NET_WM_ICON").value_or("");
    } while (!wanted(icon) && std::chrono::steady_clock::now() < deadline);
    return icon;
  }
  std::string WaitForIcon(const std::string& id, const std::string& expected) {
    return WaitForIcon(id, [&](const std::string& icon) { return icon == expected; });
  }

  // A dbusmenu method of the launcher menu called by gdbus; a layout's
  // revision is left out.
  std::string CallMenu(const std::string& method, const std::string& arguments) {
    std::string answer = RunWhilePumping("gdbus call --address '" + bus_.address() + "' --dest " + name_ + " --object-path " +
                           kNativeDockMenuPath + " --method com.canonical.dbusmenu." + method + " -- " + arguments);
    if (answer.starts_with("(uint32 ")) answer.replace(1, answer.find(", ") + 2 - 1, "");
    return answer;
  }

  static inline test::XDisplay* display_ = nullptr;
  test::RecordingBrowser& back_end_ = test::RecordingBrowser::Get();
  void* config_ = nullptr;
  Seen seen_;
  // The session bus and the system bus of the system under test.
  test::PrivateBus bus_;
  std::string name_;
};

TEST_F(SkinWindowPeerTest, IconsAreRegionsOfTheSpriteSheet) {
  Write("art/sprites.bmp", SpriteSheet());
  Write("art/broken.bmp", "BM not an image");
  void* window = Open(R"({"title": "Sprites", "spriteSheet": "art/sprites.bmp", "visible": true})");
  ASSERT_TRUE(test::PumpUntil([&] { return display_->HasWindow("Sprites"); }));
  const std::string id = display_->WaitForWindow("Sprites");
  ASSERT_FALSE(id.empty());

  const std::string red = "4294901760";
  const std::string blue = "4278190335";
  std::string blue_icon = "_NET_WM_ICON = 4, 4";
  for (int i = 0; i < 16; ++i) blue_icon += ", " + blue;
  blue_icon += "\n";
  EXPECT_TRUE(SkinWindow_SetBigIcon(window, 4, 0, 4, 4));
  EXPECT_EQ(WaitForIcon(id, blue_icon), blue_icon);
  // The application's icon is the window's.
  void* icon = nullptr;
  EXPECT_TRUE(SkinWindow_GetDefaultIcon(window, &icon));
  ASSERT_NE(icon, nullptr);
  int width = 0, height = 0;
  NativeImage_GetSize(icon, &width, &height);
  EXPECT_EQ(width, 4);
  EXPECT_EQ(height, 4);
  NativeImage_Release(&icon);
  EXPECT_TRUE(SkinWindow_SetBigIcon(window, 3, 0, 1, 1));
  EXPECT_EQ(WaitForIcon(id, "_NET_WM_ICON = 1, 1, " + red + "\n"), "_NET_WM_ICON = 1, 1, " + red + "\n");

  // Refused regions leave the icon as it is.
  const struct {
    int x, y, width, height;
  } refused[] = {
      {5, 0, 4, 4},   // one pixel past the right edge
      {0, 1, 1, 4},   // one past the bottom
      {-1, 0, 1, 1},  // negative
      {0, -1, 0, 0},  // negative, even for no icon
  };
  for (const auto& r : refused) {
    EXPECT_FALSE(SkinWindow_SetBigIcon(window, r.x, r.y, r.width, r.height)) << r.x << "," << r.y;
    EXPECT_FALSE(SkinWindow_SetTaskbarOverlay(window, r.x, r.y, r.width, r.height)) << r.x << "," << r.y;
  }
  EXPECT_TRUE(SkinWindow_SetTaskbarOverlay(window, 0, 0, 8, 4));
  EXPECT_TRUE(SkinWindow_SetTaskbarOverlay(window, 0, 0, 0, 0));
  const auto sheet = [](const std::string& icon) { return icon.starts_with("_NET_WM_ICON = 8, 4, " + std::string("4294901760")); };
  EXPECT_EQ(WaitForIcon(id, "_NET_WM_ICON = 1, 1, " + red + "\n"), "_NET_WM_ICON = 1, 1, " + red + "\n");
  EXPECT_TRUE(SkinWindow_SetBigIcon(window, 0, 0, 8, 4));
  EXPECT_TRUE(sheet(WaitForIcon(id, sheet)));
  // No icon of its own: GTK shows its default one, which is the
  // application's icon too (none unless the process set one).
  EXPECT_TRUE(SkinWindow_SetBigIcon(window, 0, 0, 0, 0));
  EXPECT_FALSE(sheet(WaitForIcon(id, [&](const std::string& icon) { return !sheet(icon); })));
  EXPECT_TRUE(SkinWindow_GetDefaultIcon(window, &icon));
  EXPECT_EQ(icon, nullptr);
  GdkPixbuf* fallback = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, 3, 2);
  gtk_window_set_default_icon(fallback);
  EXPECT_TRUE(SkinWindow_GetDefaultIcon(window, &icon));
  EXPECT_EQ(icon, fallback);
  NativeImage_Release(&icon);
  gtk_window_set_default_icon_list(nullptr);
  g_object_unref(fallback);
  EXPECT_TRUE(SkinWindow_SetSmallIcon(window, 0, 0, 1, 1));
  EXPECT_FALSE(SkinWindow_SetNotificationAreaIcon(window, 0, -1, 1, 1));

  // Without a sheet (none named, or one that does not decode) every region
  // is refused, the empty one too.
  for (const char* json : {R"({"title": "Plain"})", R"({"title": "Broken", "spriteSheet": "art/broken.bmp"})",
                           R"({"title": "Missing", "spriteSheet": "art/missing.png"})"}) {
    void* plain = Open(json);
    EXPECT_FALSE(SkinWindow_SetBigIcon(plain, 0, 0, 0, 0)) << json;
    EXPECT_FALSE(SkinWindow_SetSmallIcon(plain, 0, 0, 1, 1)) << json;
  }
}

// "QVR.SkinWindow" as the page calls it over the script bridge.
class PageCalls {
 public:
  explicit PageCalls(void* window) : window_id_(SkinWindow_GetInstanceId(window)) {
    WorkflowApp_InitMinimal("");
    Interop_Init();
    Interop_Add("skin", SkinInterop_Init, SkinInterop_Remove, SkinInterop_CreateInstance, nullptr, nullptr);
    std::string id;
    EXPECT_TRUE(invoker_.CreateInstance(window_id_.c_str(), "QVR.SkinWindow", &id));
  }
  ~PageCalls() {
    Interop_Remove();
    WorkflowApp_RemoveMinimal();
  }
  // The call's JSON result; "<failed>" when the call fails.
  std::string Call(const std::string& request) {
    std::ostringstream output;
    if (!invoker_.Invoke(window_id_.c_str(), request.c_str(), &output)) return "<failed>";
    return output.str();
  }

 private:
  std::string window_id_;
  skin::ScriptInvoker invoker_;
};

// GLib's, GTK's and Pango's complaints about text that is not UTF-8, while
// it lives.
class Utf8Complaints {
 public:
  Utf8Complaints() { previous_ = g_log_set_default_handler(Record, this); }
  ~Utf8Complaints() { g_log_set_default_handler(previous_, nullptr); }
  std::vector<std::string> messages;

 private:
  static void Record(const gchar* domain, GLogLevelFlags, const gchar* message, gpointer user) {
    const std::string text = std::string(domain != nullptr ? domain : "") + ": " + message;
    if (text.find("utf8") != std::string::npos || text.find("UTF-8") != std::string::npos)
      static_cast<Utf8Complaints*>(user)->messages.push_back(text);
  }
  GLogFunc previous_ = nullptr;
};

TEST_F(SkinWindowPeerTest, TheLauncherMenuIsADbusmenuWhoseClicksReachThePage) {
  test::FakeTime time;
  test::SignalRecorder launcher(bus_.address(), "com.canonical.Unity.LauncherEntry", "Update");
  void* window = Open(R"({"title": "Menu"})");
  EXPECT_TRUE(SkinWindow_SetContextMenu(window, R"([{"id": 7, "text": "Open_it"}, {"id": 8, "text": "-"},
      {"id": 9, "text": "More", "subMenu": [{"id": 10, "text": "Deep", "checked": true}]}])"));
  EXPECT_TRUE(SkinWindow_SetTaskbarProgress(window, 30));
  time.Advance(0.2);
  SkinWindow_Process(window);
  const std::vector<std::string>& updates = launcher.Wait(1);
  ASSERT_EQ(updates.size(), 1u);
  EXPECT_EQ(updates[0],
            "('application://tarnex.desktop', {'progress': <0.29999999999999999>, 'progress-visible': <true>, "
            "'quicklist': <'" + std::string(kNativeDockMenuPath) + "'>})");

  // Menu item ids are unique in the process: the items have the next ones
  // in order, from whichever comes next.
  const std::string layout = CallMenu("GetLayout", "0 -1 '[]'");
  int first = 0;
  ASSERT_EQ(sscanf(layout.c_str(), "((0, {'children-display': <'submenu'>}, [<(%d,", &first), 1) << layout;
  const auto id = [first](int n) { return std::to_string(first + n - 1); };
  EXPECT_EQ(layout, "((0, {'children-display': <'submenu'>}, [<(" + id(1) + ", {'label': <'Open__it'>}, @av [])>, <(" +
                        id(2) + ", {'type': <'separator'>}, @av [])>, <(" + id(3) +
                        ", {'children-display': <'submenu'>, 'label': <'More'>}, [<(" + id(4) +
                        ", {'label': <'Deep'>, 'toggle-type': <'checkmark'>, 'toggle-state': <1>}, @av [])>])>]))\n");
  EXPECT_EQ(CallMenu("Event", id(1) + " clicked '<0>' 0"), "()\n");
  EXPECT_EQ(CallMenu("EventGroup", "'[(" + id(4) + ", \"clicked\", <0>, 0), (" + id(2) +
                                       ", \"clicked\", <0>, 0), (-1, \"clicked\", <0>, 0)]'"),
            "([-1],)\n");
  while (NotificationCenter_Process()) {
  }
  EXPECT_EQ(seen_.events, (std::vector<std::string>{"ContextMenuSelect", "ContextMenuSelect"}));
  EXPECT_EQ(seen_.last_id, 10);

  // Selection reaches items in submenus; a new menu replaces the window's
  // items; malformed ones are refused.
  EXPECT_TRUE(SkinWindow_SetContextMenuSelect(window, 10, false));
  EXPECT_EQ(CallMenu("GetProperty", id(4) + " toggle-state"), "(<0>,)\n");
  EXPECT_TRUE(SkinWindow_SetContextMenu(window, R"([{"id": 1, "text": "Only"}])"));
  EXPECT_EQ(CallMenu("GetLayout", "0 1 \"['label']\""),
            "((0, @a{sv} {}, [<(" + id(5) + ", {'label': <'Only'>}, @av [])>]))\n");
  for (const char* json : {"[]", R"([{"id": "1", "text": "a"}])", R"([{"id": 1}])", "[{", R"({"id": 1})"})
    EXPECT_FALSE(SkinWindow_SetContextMenu(window, json)) << json;
  EXPECT_EQ(CallMenu("GetLayout", "0 1 \"['label']\""), "((0, @a{sv} {}, @av []))\n");
}

TEST_F(SkinWindowPeerTest, SleepAndWakeReachEveryWindow) {
  test::FakeDesktop desktop(bus_.address(), true, false);
  Open(R"({"title": "One"})");
  Open(R"({"title": "Two"})");
  // The windows' watch subscribed on the system bus connection without
  // waiting for the bus: a round trip on that connection has the bus apply
  // the subscription before the signals come.
  GDBusConnection* system = Desktop_GetBus(false);
  ASSERT_NE(system, nullptr);
  GVariant* id = g_dbus_connection_call_sync(system, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                             "org.freedesktop.DBus", "GetId", nullptr, nullptr,
                                             G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, nullptr);
  if (id != nullptr) g_variant_unref(id);
  g_object_unref(system);
  desktop.PrepareForSleep(true);
  desktop.PrepareForSleep(false);
  ASSERT_TRUE(test::PumpUntil([&] { return seen_.events.size() == 4; }));
  EXPECT_EQ(seen_.events, (std::vector<std::string>{"Sleep", "Sleep", "Wake", "Wake"}));
}

TEST_F(SkinWindowPeerTest, PageGeometryPastTheIntegerRangeIsRefused) {
  Write("art/sprites.bmp", SpriteSheet());
  void* window = Open(R"({"title": "Far", "spriteSheet": "art/sprites.bmp", "visible": true})");
  ASSERT_TRUE(test::PumpUntil([&] { return display_->HasWindow("Far"); }));
  PageCalls page(window);
  const struct {
    const char* request;
    const char* result;
  } cases[] = {
      {R"({"method":"setSize","width":200,"height":100})", R"({"returnValue":true})"},
      {R"({"method":"setBigIcon","x":0,"y":2147483647,"width":1,"height":1})", R"({"returnValue":false})"},
      {R"({"method":"setBigIcon","x":2147483647,"y":0,"width":1,"height":1})", R"({"returnValue":false})"},
      {R"({"method":"setTaskbarOverlay","x":0,"y":2147483647,"width":1,"height":1})", R"({"returnValue":false})"},
      {R"({"method":"setBigIcon","x":4,"y":0,"width":4,"height":4})", R"({"returnValue":true})"},
      // The frame would reach past the coordinates a screen can have.
      {R"({"method":"setOrigin","x":0,"y":2147483647})", R"({"returnValue":false})"},
      {R"({"method":"setOrigin","x":2147483647,"y":0})", R"({"returnValue":false})"},
      // Far up and left: the "Move" event's bottom-left y is kept to the
      // int range.
      {R"({"method":"setOrigin","x":-2147483648,"y":-2147483648})", R"({"returnValue":true})"},
      {R"({"method":"setOrigin","x":10,"y":20})", R"({"returnValue":true})"},
  };
  for (const auto& c : cases) EXPECT_EQ(page.Call(c.request), c.result) << c.request;
  while (NotificationCenter_Process()) {
  }
}

TEST_F(SkinWindowPeerTest, PageTextThatIsNotUtf8ReachesTheDesktopReplaced) {
  test::NotificationService service(bus_.address());
  void* window = Open(R"({"title": "Text", "visible": true})");
  ASSERT_TRUE(test::PumpUntil([&] { return display_->HasWindow("Text"); }));
  PageCalls page(window);
  Utf8Complaints complaints;
  // A lone surrogate escape decodes to bytes that are no UTF-8.
  EXPECT_EQ(page.Call(R"({"method":"notify","type":0,"caption":"\ud800","message":"m\udfff"})"),
            R"({"returnValue":true})");
  ASSERT_TRUE(service.Wait(1));
  EXPECT_EQ(service.calls[0].summary, "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");
  EXPECT_EQ(service.calls[0].body, "m\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");
  EXPECT_EQ(page.Call(R"({"method":"setTitle","title":"a\ud800b"})"), R"({"returnValue":true})");
  EXPECT_EQ(SkinWindow_GetTitle(window), std::string("a\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD" "b"));
  EXPECT_EQ(page.Call(R"({"method":"setContextMenu","menu":"[{\"id\": 1, \"text\": \"x\\ud800\"}]"})"),
            R"({"returnValue":true})");
  // Menu item ids are unique in the process: the item has the next one.
  const std::string layout = CallMenu("GetLayout", "0 1 \"['label']\"");
  int id = 0;
  ASSERT_EQ(sscanf(layout.c_str(), "((0, @a{sv} {}, [<(%d,", &id), 1) << layout;
  EXPECT_EQ(layout, "((0, @a{sv} {}, [<(" + std::to_string(id) +
                        ", {'label': <'x\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD'>}, @av [])>]))\n");
  for (int i = 0; i < 20 && g_main_context_iteration(nullptr, FALSE); ++i) {
  }
  EXPECT_TRUE(complaints.messages.empty()) << complaints.messages[0];
}

}  // namespace
