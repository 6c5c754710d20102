// Skin content under CEF from a directory skin: the router's decisions, the
// skin loader's ranges, methods and refusals, the thread of every step and
// a request given up after its headers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/browser/cef/content_fixture.h"

namespace {

using test::CefContentTest;

TEST_F(CefContentTest, DirectorySkinServesRangesMethodsAndRefusals) {
  Start("skin");
  ExpectRangesAndMethods();
}

TEST_F(CefContentTest, OnlyContentRequestsWithAFrameAndAKnownMethodReachTheSkinLoader) {
  Start("skin");
  std::vector<cef_runtime::FetchRequest> left_to_cef;
  left_to_cef.push_back(Request("pages/page.html", "PUT"));
  left_to_cef.push_back(Request("pages/page.html", "DELETE"));
  cef_runtime::FetchRequest other_host = Request("");
  other_host.url = "https://example.test/pages/page.html";
  left_to_cef.push_back(other_host);
  cef_runtime::FetchRequest frameless = Request("pages/page.html");
  frameless.frame = false;
  left_to_cef.push_back(frameless);
  // An iframe of another site may load skin files but not reach the
  // script interface, even inside a skin page.
  cef_runtime::FetchRequest foreign = Request("instances/abc", "HEAD");
  foreign.frame_url = "https://example.test/";
  foreign.main_frame = false;
  foreign.parent_url = content_;
  left_to_cef.push_back(foreign);
  for (const cef_runtime::FetchRequest& request : left_to_cef) {
    const cef_runtime::FetchAnswer answer = Fetch(request);
    EXPECT_FALSE(answer.handled) << request.method << " " << request.url << " from " << request.frame_url;
    EXPECT_EQ(answer.calls, (std::vector<std::string>{"create@io"})) << request.url;
  }
  cef_runtime::FetchRequest iframe_file = foreign;
  iframe_file.url = content_ + "pages/page.html";
  iframe_file.method = "GET";
  EXPECT_EQ(Fetch(iframe_file).body, page_);
}

TEST_F(CefContentTest, TheSkinIsReadOnTheMainThreadWhileCefWaitsOnItsIoThread) {
  Start("skin");
  cef_runtime::FetchRequest request = Request("pages/page.html");
  request.headers.emplace_back("Range", "bytes=1000-2999");
  const cef_runtime::FetchAnswer answer = Fetch(request);
  EXPECT_EQ(answer.body, page_.substr(1000));
  // Skipping to the range's start, where the loader already stands, needs
  // no main-thread turn; the two reads do.
  EXPECT_EQ(answer.calls, (std::vector<std::string>{"create@io", "open@io", "open-cont@ui", "skip 1000@io",
                                                    "get_response_headers@io", "read@io", "read-cont 1000@ui",
                                                    "read@io", "read-cont 1000@ui", "read@io"}));
}

TEST_F(CefContentTest, ARequestCancelledAfterItsHeadersKeepsReferencesBalanced) {
  Start("skin");
  cef_runtime::FetchRequest request = Request("pages/page.html");
  request.cancel_after_headers = true;
  const cef_runtime::FetchAnswer answer = Fetch(request);
  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(answer.body, "");
  EXPECT_EQ(answer.calls.back(), "cancel@io");
}

}  // namespace
