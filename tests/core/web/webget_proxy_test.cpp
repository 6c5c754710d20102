// The proxy seam: list entries, the texts the transfer library is given,
// log texts, and a request's use of a registered resolver.
#include "core/web/webget-proxy.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "core/notify/notification.h"
#include "core/web/webget.h"
#include "core/web/webpool.h"
#include "core/web/webrequest.h"
#include "tests/support/core_environment.h"
#include "tests/support/main_thread.h"
#include "tests/support/temp_dir.h"

namespace {

TEST(WebGetProxyTest, ListEntriesAndCurlTexts) {
  std::string entry;
  const std::string list = "https://h:1, direct:// ,socks://s:1080";
  ASSERT_TRUE(core::webget::ProxyListEntry(list, 0, &entry));
  EXPECT_EQ(entry, "https://h:1");
  ASSERT_TRUE(core::webget::ProxyListEntry(list, 1, &entry));
  EXPECT_EQ(entry, "direct://");
  ASSERT_TRUE(core::webget::ProxyListEntry(list, 2, &entry));
  EXPECT_EQ(entry, "socks://s:1080");
  EXPECT_FALSE(core::webget::ProxyListEntry(list, 3, &entry));
  EXPECT_FALSE(core::webget::ProxyListEntry(list, -1, &entry));

  EXPECT_EQ(core::webget::ProxyForCurl("DIRECT://", true), "");
  EXPECT_EQ(core::webget::ProxyForCurl("socks://s:1080", true), "socks5h://s:1080");
  EXPECT_EQ(core::webget::ProxyForCurl("https://h:1", true), "https://h:1");
  EXPECT_EQ(core::webget::ProxyForCurl("HTTPS://h:1", false), "http://h:1");
  EXPECT_EQ(core::webget::ProxyForCurl("http://h:1", false), "http://h:1");
}

TEST(WebGetProxyTest, LogTextsHaveNoSecrets) {
  const struct {
    const char* text;
    const char* logged;
  } rows[] = {
      {"http://user:secret@p.example:3128/", "http://user:***@p.example:3128/"},
      {"https://pac.example/wpad.dat?token=abc#x", "https://pac.example/wpad.dat"},
      {"p.example:3128", "p.example:3128"},
      // Every entry of a list.
      {"http://a:1,http://v:PW@b:2", "http://a:1,http://v:***@b:2"},
      {"http://u:p1@a:1, socks://s:1080 ,v:p2@b:2", "http://u:***@a:1, socks://s:1080 ,v:***@b:2"},
      // The password runs to the last "@" before the path.
      {"http://user:pa@ss@h:1", "http://user:***@h:1"},
      {"http://u:p@w@h:1/pac?x=a@b", "http://u:***@h:1/pac"},
      // "?" and "#" inside a password do not end it early.
      {"http://u:p?w#x@h:1/", "http://u:***@h:1/"},
      {"http://user@h:1", "http://user@h:1"},
      {"http://u:@h:1", "http://u:@h:1"},
      {"", ""},
      {",", ","},
  };
  for (const auto& row : rows) EXPECT_EQ(WebGetProxy_TextForLog(row.text), row.logged) << row.text;
}

// A resolver whose answer the test gives.
struct Fake {
  bool answered = false;
  const char* list = nullptr;
  int error = 0;
  int created = 0;
  int destroyed = 0;
  std::string url;
} g_fake;

void* FakeCreate() {
  ++g_fake.created;
  return &g_fake;
}
bool FakeStart(void*, const char* url) {
  g_fake.url = url;
  return true;
}
bool FakeWait(void*, int) { return g_fake.answered; }
const char* FakeList(void*) { return g_fake.list; }
int FakeError(void*) { return g_fake.error; }
bool FakeDestroy(void** handle) {
  ++g_fake.destroyed;
  *handle = nullptr;
  return true;
}
constexpr WebGetProxyResolver kFake = {FakeCreate, FakeStart, FakeWait, FakeList, FakeError, FakeDestroy};

class WebRequestProxy : public ::testing::Test {
 protected:
  WebRequestProxy() {
    NotificationCenter_Init();
    WebGet_Init();
    g_fake = Fake{};
    WebGetProxy_SetResolver(&kFake);
    request_.reset(core::WebRequest::Create("proxy", nullptr, nullptr));
    request_->SetUrl("http://example.test/a");
  }
  ~WebRequestProxy() override {
    request_.reset();
    WebGetProxy_SetResolver(nullptr);
    core::WebPool::Get().Shutdown();
    WebGet_Remove();
    NotificationCenter_Remove();
  }

  test::MainThread main_;
  test::TempDir directory_;
  std::unique_ptr<core::WebRequest> request_;
};

TEST_F(WebRequestProxy, TheListIsWalkedEntryByEntry) {
  EXPECT_TRUE(request_->ShouldWaitForProxy());  // pending
  EXPECT_TRUE(request_->ShouldWaitForProxy());
  EXPECT_EQ(g_fake.created, 1);
  EXPECT_EQ(g_fake.url, "http://example.test/a");
  g_fake.answered = true;
  g_fake.list = "http://p:1,direct://";
  EXPECT_FALSE(request_->ShouldWaitForProxy());
  EXPECT_EQ(g_fake.destroyed, 1);
  EXPECT_TRUE(request_->ProxyMaybeNext());   // direct
  EXPECT_FALSE(request_->ProxyMaybeNext());  // exhausted
  EXPECT_EQ(g_fake.created, 1);
}

TEST_F(WebRequestProxy, TheDebugLogShowsNoPasswordOfTheList) {
  const std::string log = directory_ / "proxy.log";
  {
    test::ScopedCore core("--debug", log.c_str());
    request_->printable().SetVerboseLevel(11);
    g_fake.answered = true;
    g_fake.list = "http://a:1,http://v:PW@b:2";
    EXPECT_FALSE(request_->ShouldWaitForProxy());
    EXPECT_TRUE(request_->ProxyMaybeNext());
    request_.reset();
    core.Remove();
  }
  const std::string text = test::ReadFile(log);
  EXPECT_NE(text.find("Proxy list retrieved: http://a:1,http://v:***@b:2"), std::string::npos) << text;
  EXPECT_NE(text.find("Next proxy http://v:***@b:2"), std::string::npos) << text;
  EXPECT_EQ(text.find("PW"), std::string::npos) << text;
}

TEST_F(WebRequestProxy, AFailedResolutionGoesDirect) {
  g_fake.answered = true;
  g_fake.error = 5;
  EXPECT_FALSE(request_->ShouldWaitForProxy());
  EXPECT_FALSE(request_->ProxyMaybeNext());
  EXPECT_EQ(g_fake.destroyed, 1);
}

TEST_F(WebRequestProxy, ARunningResolutionIsFreedWithItsRequest) {
  EXPECT_TRUE(request_->ShouldWaitForProxy());
  request_->SetUrl("http://other.test/");  // another address: another answer
  EXPECT_EQ(g_fake.destroyed, 1);
  EXPECT_TRUE(request_->ShouldWaitForProxy());
  request_.reset();
  EXPECT_EQ(g_fake.destroyed, 2);
}

TEST_F(WebRequestProxy, NoProxiesAllowedNeverAsks) {
  request_->allow_proxy_ = false;
  EXPECT_FALSE(request_->ShouldWaitForProxy());
  EXPECT_FALSE(request_->ProxyMaybeNext());  // a failed transfer asks for no next proxy either
  EXPECT_EQ(g_fake.created, 0);
}

}  // namespace
