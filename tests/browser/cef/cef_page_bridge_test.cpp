// The page bridge's fatal check: native notifications are handed to the
// page from the main thread (CEF's UI thread) only.
#include <gtest/gtest.h>

#include <thread>

#include "browser/cef/client-handler.h"
#include "tests/browser/cef/cef_browser_fixture.h"
#include "tests/support/death_cases.h"

namespace {

struct NoOwner final : browser::cef::ClientHandlerDelegate {
  void OnUnembed() override {}
  void OnViewChange(browser::cef::ClientHandler*, const unsigned char*, int, int, int) override {}
};

TEST(CefPageBridgeDeathTest, ANotificationOffTheMainThreadIsFatal) {
  test::ExpectDeaths({{[] {
                         NoOwner owner;
                         test::FakeWindow window;
                         browser::cef::ClientHandler* client = browser::cef::ClientHandler::Create(&owner, &window);
                         std::thread([client] { client->ExecuteScript("name", "data"); }).join();
                       },
                       "Assertion failed \\(Thread_GetMainId\\(\\) == Thread_GetCurrentId\\(\\)\\) Function not on "
                       "main thread"}});
}

}  // namespace
