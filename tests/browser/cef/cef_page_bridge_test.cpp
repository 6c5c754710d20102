// The page bridge: the renderer's messages as the browser process reads
// them, and its fatal check: native notifications are handed to the page
// from the main thread (CEF's UI thread) only.
#include "browser/cef/page-bridge.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "browser/cef/cef-library.h"
#include "browser/cef/cef-string.h"
#include "browser/cef/client-handler.h"
#include "browser/cef/scoped-ref.h"
#include "tests/browser/cef/cef_browser_fixture.h"
#include "tests/support/death_cases.h"

namespace {

// The least a ClientHandler needs as its owner: both callbacks do nothing, as the death test has
// no use for them.
struct NoOwner final : browser::cef::ClientHandlerDelegate {
  void OnUnembed() override {}
  void OnViewChange(browser::cef::ClientHandler*, const unsigned char*, int, int, int) override {}
};

using browser::cef::RendererMessage;

// A name is the whole text CEF hands over, NULs included.
TEST(CefPageBridgeTest, RendererMessagesAreReadByTheirWholeName) {
  // The CEF functions come from the loaded library, so loading must precede the API table and
  // every string conversion below.
  ASSERT_TRUE(browser::cef::CefLibrary_Loader().Load());
  const browser::cef::CefLibraryApi& api = browser::cef::CefLibrary_Api();
  // The explicit length keeps the NUL; built from the literal alone, the string would end after
  // "a".
  const std::string nul("a\0b", 3);
  EXPECT_EQ(browser::cef::CefString_ToUtf8(browser::cef::ScopedCefString(nul).get()), nul);
  struct Case {
    std::string name;
    bool integers;  // two integers, else one string
    RendererMessage::Kind kind;
  };
  // A comparison that stopped at the first NUL would take the 11 bytes of "UserAgent", NUL, "x"
  // for "UserAgent". Even a single trailing NUL makes a different name.
  const Case cases[] = {
      {"UserAgent", false, RendererMessage::kUserAgent},
      {std::string("UserAgent\0x", 11), false, RendererMessage::kIgnored},
      {std::string("UserAgent\0", 10), false, RendererMessage::kIgnored},
      {"ContentSize", true, RendererMessage::kContentSize},
      {std::string("ContentSize\0x", 13), true, RendererMessage::kIgnored},
  };
  for (const Case& c : cases) {
    // The trace prints the name up to its first NUL, so the UserAgent cases look alike in a
    // failure message.
    SCOPED_TRACE(c.name.c_str());
    browser::cef::ScopedRefPtr<cef_process_message_t> message(
        api.process_message_create(browser::cef::ScopedCefString(c.name).get()));
    const browser::cef::ScopedRefPtr<cef_list_value_t> list(message->get_argument_list(message.get()));
    // The arguments always fit the name before the NUL, so a kIgnored result can come only from
    // the name.
    if (c.integers) {
      list->set_int(list.get(), 0, 640);
      list->set_int(list.get(), 1, 480);
    } else {
      list->set_string(list.get(), 0, browser::cef::ScopedCefString("agent").get());
    }
    EXPECT_EQ(browser::cef::PageBridge_ReadRendererMessage(message.get()).kind, c.kind);
  }
}

TEST(CefPageBridgeDeathTest, ANotificationOffTheMainThreadIsFatal) {
  // The body runs in a process that is expected to die, and the assertion's text must match the
  // pattern, in which the parentheses are escaped.
  test::ExpectDeaths({{[] {
                         NoOwner owner;
                         test::FakeWindow window;
                         browser::cef::ClientHandler* client = browser::cef::ClientHandler::Create(&owner, &window);
                         // The client is made on the main thread and only the call moves to
                         // another. Joining keeps owner and window alive during the call. No
                         // browser was created, so the thread check has to fire even without one.
                         std::thread([client] { client->ExecuteScript("name", "data"); }).join();
                       },
                       "Assertion failed \\(Thread_GetMainId\\(\\) == Thread_GetCurrentId\\(\\)\\) Function not on "
                       "main thread"}});
}

}  // namespace
