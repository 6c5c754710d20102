// Requests of skin pages to another host with header rules, re-issued by
// the resource loader as CEF URL requests to nginx: the body as nginx sent
// it, read in pieces, the headers rewritten; requests without rules, of
// other resource types or of foreign frames stay CEF's own.
#include <gtest/gtest.h>

#include <string>

#include "browser/cef/header-filter.h"
#include "core/data/dictionary.h"
#include "core/formats/json.h"
#include "tests/browser/cef/content_fixture.h"
#include "tests/support/nginx_peer.h"

namespace {

class CefResourceLoaderPeerTest : public test::CefContentTest {};

TEST_F(CefResourceLoaderPeerTest, RuledRequestsToOtherHostsGetTheBodyWithRewrittenHeaders) {
  std::string body;
  for (int i = 0; i < 6000; ++i) body.push_back(char('a' + i % 26));
  ASSERT_TRUE(test::WriteFile(dir_ / "page.txt", body));
  test::NginxPeer nginx({.server = "location /page { alias " + (dir_ / "page.txt") +
                                   "; default_type text/plain; add_header X-Frame-Options DENY always; } "
                                   "location /plain { return 200 plain; }"});
  ASSERT_TRUE(nginx.ok()) << nginx.failure();
  Start("skin");
  void* config = Dictionary_Create();
  core::JSON reader(config);
  ASSERT_TRUE(reader.Load(std::string(R"({"rules": [{"url": "http://127.0.0.1:*/page*", "rules": [
      {"header": "x-frame-options", "pattern": ".*", "replacement": ""},
      {"header": "Access-Control-Allow-Origin", "pattern": "**", "replacement": "*"}]}]})")));
  void* rules = nullptr;
  ASSERT_TRUE(Dictionary_GetListByKey(config, "rules", &rules));
  browser::cef::RegexHeaderFilter::Init(rules);
  Dictionary_Release(&config);

  cef_runtime::FetchRequest page = Request("");
  page.url = nginx.Url("/page");
  const cef_runtime::FetchAnswer answer = Fetch(page);
  ASSERT_TRUE(answer.handled);
  EXPECT_FALSE(answer.failed);
  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(answer.mime, "text/plain");
  EXPECT_EQ(answer.length, -1);
  EXPECT_EQ(answer.body, body);
  EXPECT_EQ(Header(answer, "X-Frame-Options"), "<none>");
  EXPECT_EQ(Header(answer, "Access-Control-Allow-Origin"), "*");
  // Re-issued with stored credentials allowed and redirects stopped.
  EXPECT_NE(test::ReadFile(dir_ / "record").find("urlrequest GET " + page.url + " flags=136 first_party=" + page.url),
            std::string::npos);

  cef_runtime::FetchRequest in_skin_frame = page;
  in_skin_frame.main_frame = false;
  in_skin_frame.parent_url = content_;
  in_skin_frame.resource_type = 13;  // XHR
  EXPECT_EQ(Fetch(in_skin_frame).body, body);

  cef_runtime::FetchRequest no_rules = page;
  no_rules.url = nginx.Url("/plain");
  cef_runtime::FetchRequest stylesheet = page;
  stylesheet.resource_type = 2;
  cef_runtime::FetchRequest foreign_frame = in_skin_frame;
  foreign_frame.parent_url = "https://example.test/";
  cef_runtime::FetchRequest orphan_frame = in_skin_frame;
  orphan_frame.parent_url.reset();
  for (const cef_runtime::FetchRequest* request : {&no_rules, &stylesheet, &foreign_frame, &orphan_frame})
    EXPECT_FALSE(Fetch(*request).handled) << request->url;
}

}  // namespace
