// Request set-up without a server: URLs and their macros, headers, cookies,
// byte ranges and the receive window.
#include "core/web/webrequest.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/aio/asyncfile.h"
#include "core/notify/notification.h"
#include "core/web/webget-errors.h"
#include "core/web/webget.h"
#include "core/web/webpool.h"
#include "tests/support/death_cases.h"
#include "tests/support/fake_time.h"
#include "tests/support/main_thread.h"

namespace {

// The constructor brings the notification center up before WebGet, and the destructor takes things
// down in reverse. main_ is declared first, so it exists before the constructor body creates the
// request and outlives everything else here.
class WebRequestSetup : public ::testing::Test {
 protected:
  WebRequestSetup() {
    NotificationCenter_Init();
    WebGet_Init();
    request_.reset(core::WebRequest::Create("test", nullptr, nullptr));
  }
  ~WebRequestSetup() override {
    // Reset by hand: left to the member's own destructor, the request would go only after this
    // body, when the pool and WebGet are already shut down.
    request_.reset();
    core::WebPool::Get().Shutdown();
    WebGet_Remove();
    NotificationCenter_Remove();
  }

  test::MainThread main_;
  std::unique_ptr<core::WebRequest> request_;
};

TEST_F(WebRequestSetup, UrlMacrosSetHeadersAndCookies) {
  // All three macros are cut out of the URL. The one without a comma has no value to set, yet it
  // must not stay in the address either.
  request_->SetUrl("http://example.test/a{header:X-Test,1}{cookie:a,b}{header:NoComma}");
  EXPECT_EQ(request_->GetUrl(), "http://example.test/a");
  EXPECT_EQ(request_->GetAssignedHeaderValue("x-test"), "1");
  EXPECT_EQ(request_->CookieGetOutput(), "a=b;");
  // Never set here: a request carries this header from the start.
  EXPECT_EQ(request_->GetAssignedHeaderValue("Accept-Language"), "en-us, en;q=0.9");
}

TEST_F(WebRequestSetup, RulesApplyToRequestUrls) {
  // Both kinds of rule act within one SetUrl: {cdn} turns into cdn.test and the leading http: into
  // https:. The result no longer matches ^http:, so the rule cannot apply to it twice.
  ASSERT_TRUE(WebGet_RedirectAdd("secure", 0, true, "^http:", "https:", 0, 0));
  ASSERT_TRUE(WebGet_RedirectAddMacro("cdn", "cdn.test"));
  request_->SetUrl("http://{cdn}/x");
  EXPECT_EQ(request_->GetUrl(), "https://cdn.test/x");
}

TEST_F(WebRequestSetup, ALetterCaseChangeStillChangesTheUrl) {
  // A comparison that ignores case would take the second URL for the first and keep a.json.
  request_->SetUrl("http://example.test/a.json");
  request_->SetUrl("http://example.test/A.json");
  EXPECT_EQ(request_->GetUrl(), "http://example.test/A.json");
}

TEST_F(WebRequestSetup, HeadersReplaceOrStay) {
  // The last argument allows replacing. With false, a name already present in any letter case
  // makes the call fail and leaves the old value, here "1".
  EXPECT_TRUE(request_->SetHeaderValue("X-A", "1", false));
  EXPECT_FALSE(request_->SetHeaderValue("x-a", "2", false));
  EXPECT_EQ(request_->GetAssignedHeaderValue("X-A"), "1");
  EXPECT_TRUE(request_->SetHeaderValue("X-A", "3", true));
  EXPECT_EQ(request_->GetAssignedHeaderValue("X-A"), "3");
  // A longer name that starts like another is another header.
  EXPECT_TRUE(request_->SetHeaderValue("X-AB", "4", false));
  EXPECT_EQ(request_->GetAssignedHeaderValue("X-A"), "3");
}

TEST_F(WebRequestSetup, LineBreaksInHeaderTextsAreRefused) {
  // The rows cover a CR LF and a bare LF in the value, a line break in the name, a colon in the
  // name, and an empty name. Replacing is allowed throughout, so a refusal can only come from the
  // text.
  struct Row {
    const char* name;
    const char* value;
  } rows[] = {{"X-A", "1\r\nX-Evil: 1"}, {"X-A", "1\nX"}, {"X-A\r\nX-Evil", "1"}, {"X:A", "1"}, {"", "1"}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_FALSE(request_->SetHeaderValue(row.name, row.value, true));
  }
  EXPECT_EQ(request_->GetAssignedHeaderValue("X-Evil"), "");
  EXPECT_FALSE(request_->CookieSet("a", "1\r\nX-Evil: 1", ""));
  // A semicolon separates cookies in the header, so this value would read as two cookies, a=1 and
  // b=2.
  EXPECT_FALSE(request_->CookieSet("a", "1; b=2", ""));
  EXPECT_FALSE(request_->SetUserAgent("agent\r\nX-Evil: 1"));
  EXPECT_TRUE(request_->SetUserAgent("agent"));
  // Macros in the URL go the same way.
  request_->SetUrl("http://example.test/{header:X-B,1%0d%0aX-Evil: 1}");
  EXPECT_EQ(request_->GetAssignedHeaderValue("X-Evil"), "");
}

TEST_F(WebRequestSetup, Cookies) {
  request_->SetUrl("http://host.test/");
  // An empty value is still a cookie and is sent as "a=;". Only a null value removes one, as for b
  // further down.
  EXPECT_TRUE(request_->CookieSet("a", "", ""));
  EXPECT_EQ(request_->CookieGetOutput(), "a=;");
  EXPECT_TRUE(request_->CookieSet("a", "1", ""));
  EXPECT_TRUE(request_->CookieSet("b", "2", ""));
  // The third argument is the host a cookie is for, and an empty one fits whatever host is asked.
  // The URL names host.test, so c stays out of the output while d goes in, as hosts compare
  // without regard to case.
  EXPECT_TRUE(request_->CookieSet("c", "3", "other.test"));
  EXPECT_TRUE(request_->CookieSet("d", "4", "HOST.test"));
  EXPECT_EQ(request_->CookieGetOutput(), "a=1; b=2; d=4;");
  EXPECT_TRUE(request_->CookieSet("b", nullptr, ""));
  EXPECT_EQ(request_->CookieGetOutput(), "a=1; d=4;");
}

TEST_F(WebRequestSetup, ByteRanges) {
  // A last byte of 0 leaves the end open, so 100 to 0 is kept as given. An end before the start,
  // or a negative number on either side, stores 0 and 0.
  struct Row {
    int64_t first, last, stored_first, stored_last;
  } rows[] = {{100, 0, 100, 0}, {100, 199, 100, 199}, {100, 50, 0, 0}, {-1, 5, 0, 0}, {5, -1, 0, 0}};
  for (const Row& row : rows) {
    // A valid range goes in first, so a refused one is seen to clear the old range and not just to
    // leave it alone.
    request_->SetByteRange(7, 9);
    request_->SetByteRange(row.first, row.last);
    EXPECT_EQ(request_->GetByteRange(), std::make_pair(row.stored_first, row.stored_last)) << row.first << " " << row.last;
  }
}

// Tests note the count before Enqueue and pump the main thread until it has risen.
struct DoneCounter : core::WebRequest::Observer {
  int done = 0;
  void RequestDone(core::WebRequest*) override { ++done; }
};

// Enqueue accepts a URL that cannot work; the failure arrives later through RequestDone, with the
// transfer library's own code as the sub code.
TEST_F(WebRequestSetup, AnUnusableUrlEndsWithTheLibrarysVerdict) {
  AsyncFile_Init();
  // Declared outside the block because the request keeps its address and must be gone first.
  DoneCounter counter;
  {
    std::unique_ptr<core::WebRequest> request(core::WebRequest::Create("t", &counter, nullptr));
    // One request serves both rounds, so this also covers setting a new URL on a finished request
    // and queueing it again.
    for (const char* url : {"", "gopher://127.0.0.1:1/"}) {
      SCOPED_TRACE(url);
      const int before = counter.done;
      request->SetUrl(url);
      ASSERT_TRUE(request->Enqueue());
      ASSERT_TRUE(main_.PumpUntil([&] { return counter.done > before; }));
      int code = 0;
      int sub_code = 0;
      request->GetErrorCode(&code, &sub_code);
      EXPECT_EQ(code, kWebGetErrorNetwork);
      EXPECT_TRUE(sub_code == CURLE_URL_MALFORMAT || sub_code == CURLE_UNSUPPORTED_PROTOCOL) << sub_code;
    }
    EXPECT_EQ(counter.done, 2);
  }
  AsyncFile_Remove();
}

// Later errors are often mere results of the first, so the first pair stays whole.
TEST_F(WebRequestSetup, TheFirstFileErrorWins) {
  request_->OnFileError(964, 28);
  request_->OnFileError(964, 5);
  int code = 0;
  int sub_code = 0;
  request_->GetErrorCode(&code, &sub_code);
  EXPECT_EQ(code, 964);
  EXPECT_EQ(sub_code, 28);
}

// The counts are static and shared by the whole process, so the test first brings them to a known
// 1. Times are passed in, so nothing waits.
TEST(WebRequestSiblings, CountsRiseAtOnceAndFallSlowly) {
  core::WebRequest::SetSiblingCount(1, 1, 0);
  core::WebRequest::SetSiblingCount(1, 1, 10);  // back to 1
  core::WebRequest::SetSiblingCount(5, 1, 20);
  EXPECT_EQ(core::WebRequest::GetSendingSiblingCount(), 5);
  core::WebRequest::SetSiblingCount(1, 1, 20.5);  // within a second: stays
  EXPECT_EQ(core::WebRequest::GetSendingSiblingCount(), 5);
  core::WebRequest::SetSiblingCount(1, 1, 22);  // later: one lower
  EXPECT_EQ(core::WebRequest::GetSendingSiblingCount(), 4);
  core::WebRequest::SetSiblingCount(0, 0, 30);
  // Five more calls, at 31 to 39, ask for 0. Falling one at a time from 4, the count would pass
  // zero if it did not stop at 1.
  for (double t = 31; t < 40; t += 2) core::WebRequest::SetSiblingCount(0, 0, t);
  EXPECT_EQ(core::WebRequest::GetSendingSiblingCount(), 1);
}

// A null host is fatal, unlike a null cookie value, which removes the cookie. An empty string is
// how to give no host.
TEST(WebRequestDeathTest, BrokenPreconditions) {
  test::ExpectDeaths({
      {[] {
         test::MainThread main;
         std::unique_ptr<core::WebRequest> request(core::WebRequest::Create("t", nullptr, nullptr));
         request->SetUrl(nullptr);
       },
       "Pointer is NULL"},
      {[] {
         test::MainThread main;
         std::unique_ptr<core::WebRequest> request(core::WebRequest::Create("t", nullptr, nullptr));
         request->CookieSet("a", "b", nullptr);
       },
       "Pointer is NULL"},
  });
}

}  // namespace

namespace {

// Every thread reports the same code with its own number, 1 to 8, as sub code. Which comes first
// is open, so only the range is checked.
TEST(WebRequestConcurrency, FileErrorsFromManyThreadsKeepOnePair) {
  test::MainThread main;
  NotificationCenter_Init();
  WebGet_Init();
  {
    std::unique_ptr<core::WebRequest> request(core::WebRequest::Create("t", nullptr, nullptr));
    std::vector<std::thread> threads;
    for (int i = 1; i <= 8; ++i) {
      threads.emplace_back([&request, i] {
        for (int j = 0; j < 100; ++j) request->OnFileError(kWebGetErrorOS, i);
      });
    }
    // Joined before the read, so no writer is left when the pair is fetched.
    for (std::thread& thread : threads) thread.join();
    int code = 0;
    int sub_code = 0;
    request->GetErrorCode(&code, &sub_code);
    EXPECT_EQ(code, kWebGetErrorOS);
    EXPECT_GE(sub_code, 1);
    EXPECT_LE(sub_code, 8);
  }
  core::WebPool::Get().Shutdown();
  WebGet_Remove();
  NotificationCenter_Remove();
}

}  // namespace

namespace {

TEST(WebPoolDeathTest, BrokenPreconditions) {
  test::ExpectDeaths({
      {[] {
         test::MainThread main;
         std::thread([] { core::WebPool::Get().Process(); }).join();
       },
       "Function not on main thread"},
      {[] {
         // A pool that processed requests is shut down before the process ends.
         test::MainThread main;
         NotificationCenter_Init();
         WebGet_Init();
         AsyncFile_Init();
         DoneCounter counter;
         std::unique_ptr<core::WebRequest> request(core::WebRequest::Create("t", &counter, nullptr));
         request->SetUrl("file:///nonexistent/file");
         request->Enqueue();
         main.PumpUntil([&] { return counter.done == 1; });
         // std::exit does not destroy locals, so the request is released by hand. It does run
         // static destructors, and there the pool finds that Shutdown was not called.
         request.reset();
         std::exit(0);
       },
       "WebPool::Shutdown must be called before destruction"},
  });
}

}  // namespace
