// The application object's texts: proxy lists, child labels, the switches
// Chromium's children inherit and the default user-data directory.
#include "browser/cef/cef-app.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/aio/asyncfile.h"
#include "core/aio/asyncsocket.h"
#include "core/platform/platform-dirs.h"
#include "core/runtime/cmdline.h"

namespace {

using namespace browser::cef;

// Members of the switch come first, in their order, then the two separate settings. A member with
// a scheme becomes scheme=host:port, one without stays as it is, and null and empty settings both
// add nothing.
TEST(CefAppTest, TheProxyListKeepsPortsAndSkipsMembersWithoutAHost) {
  const struct {
    const char* proxy_switch;
    const char* http;
    const char* https;
    const char* list;
  } cases[] = {
      {"http://h1:81,https://h2:82", nullptr, nullptr, "http=h1:81;https=h2:82"},
      {"http://h1:81;https://h2:82", "s1:3128", "s2:3129", "http=h1:81;https=h2:82;http=s1:3128;https=s2:3129"},
      {"/path", nullptr, nullptr, ""},
      {"/path,http://h1:81", nullptr, nullptr, "http=h1:81"},  // a hostless member wipes nothing
      {"http://h1:81,/x,https://h2:82", nullptr, nullptr, "http=h1:81;https=h2:82"},
      {"h3:8080", nullptr, nullptr, "h3:8080"},
      {"", "s1:3128", nullptr, "http=s1:3128"},
      {"", nullptr, "s2:3129", "https=s2:3129"},
      {"", "", "", ""},
      {"", nullptr, nullptr, ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(BuildProxyServerList(c.proxy_switch, c.http, c.https), c.list) << c.proxy_switch;
}

// Null and empty settings give the loopback names alone. Commas become semicolons, and a trailing
// separator adds no empty member: "a.com;" does not lead to ";;".
TEST(CefAppTest, TheBypassListEndsWithTheLoopbackNames) {
  EXPECT_EQ(BuildProxyBypassList(nullptr), "localhost;127.0.0.1");
  EXPECT_EQ(BuildProxyBypassList(""), "localhost;127.0.0.1");
  EXPECT_EQ(BuildProxyBypassList("a.com,.b.org"), "a.com;.b.org;localhost;127.0.0.1");
  EXPECT_EQ(BuildProxyBypassList("a.com;"), "a.com;localhost;127.0.0.1");
}

// The parent's label is kept in front, so nested launches read as a path: "x.cef.01" with index 3
// gives "x.cef.01.cef.03". Two digits are a minimum, so 100 is written whole, and an empty type
// adds no trailing dot.
TEST(CefAppTest, ChildLabelsCountInLaunchOrderWithAtLeastTwoDigits) {
  const struct {
    const char* parent;
    int index;
    const char* type;
    const char* label;
  } cases[] = {
      {"", 0, "", "--debugfileid=cef.00"},
      {"", 0, "renderer", "--debugfileid=cef.00.renderer"},
      {"x", 11, "", "--debugfileid=x.cef.11"},
      {"x.cef.01", 3, "gpu-process", "--debugfileid=x.cef.01.cef.03.gpu-process"},
      {"", 100, "utility", "--debugfileid=cef.100.utility"},
  };
  for (const auto& c : cases) EXPECT_EQ(ChildProcessLabel(c.parent, c.index, c.type), c.label);
}

// The match is exact and minds case: the refused names include one cut short, one capitalised and
// one with a letter too many.
TEST(CefAppTest, OnlyChromiumsLoggingSwitchesAreForwarded) {
  for (const char* name : {"enable-logging", "log-file", "log-level"}) EXPECT_TRUE(ForwardChromiumSwitchToChild(name));
  for (const char* name : {"", "enable-loggin", "Log-file", "log-levels", "log-severity", "v"})
    EXPECT_FALSE(ForwardChromiumSwitchToChild(name)) << name;
}

TEST(CefAppTest, TheUserDataDirectoryLiesBelowTheApplicationData) {
  std::string base = Platform_GetSpecialPath(kSpecialPathUserAppData);
  ASSERT_FALSE(base.empty());
  // The platform's path may come without its final slash; the expected paths need exactly one.
  if (base.back() != '/') base += '/';
  EXPECT_EQ(GetUserDataDirectory("Korvane Host"), base + "Korvane Host/CEF/User Data");
  // An empty name drops its folder altogether instead of leaving a double slash.
  EXPECT_EQ(GetUserDataDirectory(""), base + "CEF/User Data");
}

TEST(CefAppTest, ARendererStartsTheAsyncServicesUnlessItIsSingleProcess) {
  for (const bool single : {true, false}) {
    std::vector<std::string> arguments = {"renderer", "--type=renderer"};
    if (single) arguments.emplace_back("--single-process");
    std::vector<char*> argv;
    // Pointers into the strings, so they are taken only once `arguments` is complete: a later
    // emplace_back could move the strings and leave them dangling.
    for (std::string& argument : arguments) argv.push_back(argument.data());
    // The command line is the only difference between the two passes, so it has to be up before
    // the handler runs.
    CommandLine_Init(static_cast<int>(argv.size()), argv.data());
    cef_app_t* app = CEFApp::Get();
    cef_render_process_handler_t* handler = app->get_render_process_handler(app);
    handler->on_web_kit_initialized(handler);
    // Starting them twice would be fatal: a single process leaves them to
    // the host.
    if (single) {
      // Starting the services here works only if the handler left them alone.
      AsyncFile_Init();
      AsyncSocket_Init();
      AsyncSocket_Remove();
      AsyncFile_Remove();
    }
    // The handler's reference goes first, then the one from Get. The services have to be stopped
    // by the end of these two releases, since they are started again right below.
    handler->base.release(&handler->base);
    app->base.release(&app->base);
    // The application object stopped what it started.
    AsyncFile_Init();
    AsyncSocket_Init();
    AsyncSocket_Remove();
    AsyncFile_Remove();
    // Lets the next pass set up its own command line.
    CommandLine_Remove();
  }
}

}  // namespace
