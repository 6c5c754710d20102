/*
 * Feeds whole request heads, as raw text, to the parser and checks what comes out.
 * WebServer_ParseRequestHead fills a WebServerRequestHead with the request line, the length and
 * the connection wishes, and on request a header table that WebServerRequestHeaders_Find then
 * searches. Its return value says only whether the request can be served; the refusal field tells
 * an answerable error from a malformed head. Passing null for the table parses the head without
 * collecting headers.
 */
#include "core/web/webserver-request.h"

#include <gtest/gtest.h>

#include <string>


namespace {

struct HeadCase {
  const char* name;
  std::string head;
  int refusal;            // 0 served, 400/501 answered, -1 malformed
  int64_t length;         // when served
};

TEST(WebServerRequestTest, HeadsAreFramedOnlyByDecimalLengths) {
  // A served head without Content-Length reports -1, which keeps it apart from a length of 0.
  // Digits are read as decimal whatever their prefix, so 010 gives 10 and not 8, and twenty nines
  // don't fit in 64 bits, so they are refused instead of wrapping. The NUL row passes its size,
  // 29, because a std::string built from the bare literal would end at the NUL.
  const HeadCase cases[] = {
      {"plain GET", "GET /a HTTP/1.1\r\nHost: x\r\n\r\n", 0, -1},
      {"POST with length", "POST /a HTTP/1.1\r\nContent-Length: 12\r\n\r\n", 0, 12},
      {"GET with length", "GET /a HTTP/1.1\r\ncontent-length: 3\r\n\r\n", 0, 3},
      {"equal duplicates", "PUT /a HTTP/1.1\r\nContent-Length: 5\r\nContent-Length: 5\r\n\r\n", 0, 5},
      {"hexadecimal", "POST /a HTTP/1.1\r\nContent-Length: 0x10\r\n\r\n", 400, -1},
      {"octal-looking is decimal", "POST /a HTTP/1.1\r\nContent-Length: 010\r\n\r\n", 0, 10},
      {"signed", "POST /a HTTP/1.1\r\nContent-Length: +5\r\n\r\n", 400, -1},
      {"negative", "POST /a HTTP/1.1\r\nContent-Length: -1\r\n\r\n", 400, -1},
      {"overflow", "POST /a HTTP/1.1\r\nContent-Length: 99999999999999999999\r\n\r\n", 400, -1},
      {"empty", "POST /a HTTP/1.1\r\nContent-Length:\r\n\r\n", 400, -1},
      {"list", "POST /a HTTP/1.1\r\nContent-Length: 5, 5\r\n\r\n", 400, -1},
      {"unequal duplicates", "POST /a HTTP/1.1\r\nContent-Length: 5\r\nContent-Length: 6\r\n\r\n", 400, -1},
      {"chunked", "POST /a HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n", 501, -1},
      {"chunked with length",
       "POST /a HTTP/1.1\r\nContent-Length: 4\r\nTransfer-Encoding: chunked\r\n\r\n", 501, -1},
      {"folded line", "GET /a HTTP/1.1\r\nX: a\r\n b\r\n\r\n", 400, -1},
      {"bare LF", "GET /a HTTP/1.1\nHost: x\r\n\r\n", -1, -1},
      {"bare CR", "GET /a HTTP/1.1\r\nHost:\rx\r\n\r\n", -1, -1},
      {"NUL", std::string("GET /a HTTP/1.1\r\nHost: \0x\r\n\r\n", 29), -1, -1},
      {"no version", "GET /a\r\n\r\n", -1, -1},
      {"no URL", "GET  HTTP/1.1\r\n\r\n", -1, -1},
      {"no slash in protocol", "GET /a HTTP\r\n\r\n", -1, -1},
      {"extra word", "GET /a b HTTP/1.1\r\n\r\n", -1, -1},
  };
  for (const HeadCase& c : cases) {
    core::WebServerRequestHead head;
    const bool served = core::WebServer_ParseRequestHead(c.head, nullptr, &head);
    EXPECT_EQ(served, c.refusal == 0) << c.name;
    EXPECT_EQ(head.refusal, c.refusal) << c.name;
    // The length is compared for served heads alone; the -1 in the refused rows is never checked.
    if (c.refusal == 0) {
      EXPECT_EQ(head.content_length, c.length) << c.name;
    }
  }
}

TEST(WebServerRequestTest, TheRequestLineAndConnectionWishesAreRead) {
  core::WebServerRequestHeaders headers;
  core::WebServerRequestHead head;
  ASSERT_TRUE(core::WebServer_ParseRequestHead(
      "POST http://h:1/x/y?q=1 HTTP/1.0\r\nConnection: Keep-Alive, Upgrade\r\nExpect: 100-continue\r\n"
      "User-Agent: t\r\n\r\n",
      &headers, &head));
  EXPECT_EQ(head.method, "POST");
  // An absolute URL stays whole, with scheme, host and query, and isn't cut down to its path.
  EXPECT_EQ(head.url, "http://h:1/x/y?q=1");
  EXPECT_EQ(head.version, "1.0");
  // Connection is read as a comma-separated list without regard to case, so Keep-Alive is found
  // beside Upgrade.
  EXPECT_TRUE(head.connection_keep_alive);
  EXPECT_FALSE(head.connection_close);
  EXPECT_TRUE(head.expect_continue);
  const char* agent = nullptr;
  ASSERT_TRUE(core::WebServerRequestHeaders_Find(&headers, "User-Agent", &agent));
  EXPECT_STREQ(agent, "t");
  // The header lines alone, each under its name: the request line, colon
  // and all, is no header.
  EXPECT_EQ(headers.entries.size(), 3u);

  // The head filled by the earlier parse is used again here, with no reset by the caller.
  ASSERT_TRUE(core::WebServer_ParseRequestHead("GET / HTTP/1.1\r\nconnection: close\r\n\r\n", nullptr, &head));
  EXPECT_TRUE(head.connection_close);
  const std::string long_version = "GET / HTTP/" + std::string(80, '1') + "\r\n\r\n";
  EXPECT_FALSE(core::WebServer_ParseRequestHead(long_version, nullptr, &head));
}

// Look-ups give the first line of a name, whatever case either side
// writes it in; a header loaded again forgets the request before.
TEST(WebServerRequestTest, HeaderLookUpsFollowTheLineRules) {
  core::WebServerRequestHeaders headers;
  core::WebServerRequestHead head;
  ASSERT_TRUE(core::WebServer_ParseRequestHead("GET /x HTTP/1.1\r\nHost: h:1\r\n\r\n", &headers, &head));
  // Parsing into the table that already holds Host must empty it first; the Host row below expects
  // a miss.
  ASSERT_TRUE(core::WebServer_ParseRequestHead(
      "GET / HTTP/1.1\r\nx-tag: first\r\nX-TAG: second\r\nBlank \t:  \t v a \t\r\nEmpty:\r\n"
      "Cookie: a=1\r\nNo colon\r\n:\r\n:lead: x\r\nUrl: http://a:1/\r\n\r\n",
      &headers, &head));
  // Blanks around a name and its value are trimmed but inner ones stay, so the Blank line yields
  // "v a". A colon that opens a line belongs to the name, which makes ":lead" findable, while a
  // line of one colon gives no header. X-Ta shows that a prefix of a name is no match.
  const struct {
    const char* name;
    const char* value;  // null: absent
  } cases[] = {
      {"X-Tag", "first"},  {"x-tag", "first"}, {"Blank", "v a"},  {"Empty", ""},
      {"Cookie", nullptr}, {"No colon", nullptr}, {":", nullptr}, {":lead", "x"},
      {"Url", "http://a:1/"}, {"Host", nullptr},  {"X-Ta", nullptr}, {"", nullptr},
  };
  for (const auto& c : cases) {
    // Starting from a non-null text proves that a failed look-up writes null itself.
    const char* value = "unset";
    EXPECT_EQ(core::WebServerRequestHeaders_Find(&headers, c.name, &value), c.value != nullptr) << c.name;
    if (c.value != nullptr) {
      EXPECT_STREQ(value, c.value) << c.name;
    } else {
      EXPECT_EQ(value, nullptr) << c.name;
    }
  }
}

}  // namespace
