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
#include "tests/support/main_thread.h"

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
  EXPECT_EQ(WebGetProxy_TextForLog("http://user:secret@p.example:3128/"), "http://user:***@p.example:3128/");
  EXPECT_EQ(WebGetProxy_TextForLog("https://pac.example/wpad.dat?token=abc#x"), "https://pac.example/wpad.dat");
  EXPECT_EQ(WebGetProxy_TextForLog("p.example:3128"), "p.example:3128");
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
