/*
 * Pins the text that goes with each response code, compared exactly. Code 0 is in the table with
 * an empty text, so callers can tell it from an unlisted code, which yields null.
 */
#include "core/web/webserver-status.h"

#include <gtest/gtest.h>

#include <string>

TEST(WebServerStatusTest, EveryCodeOfTheTableHasItsText) {
  const struct {
    int code;
    const char* text;
  } cases[] = {
      {0, ""},
      {200, "OK"},
      {201, "Created"},
      {202, "Accepted"},
      {204, "No Content"},
      {206, "Partial Content"},
      {301, "Moved Permanently"},
      {302, "Moved Temporarily"},
      {304, "Not Modified"},
      {400, "Bad Request"},
      {401, "Authorization Required"},
      {403, "Forbidden"},
      {404, "Object Not Found"},
      {405, "Method Not Allowed"},
      {416, "Requested Range Not Satisfiable"},
      {429, "Too Many Requests"},
      {500, "Internal Server Error"},
      {501, "Not Implemented"},
      {502, "Bad Gateway"},
      {503, "Service Unavailable"},
      {509, "Bandwidth Limit Exceeded"},
  };
  for (const auto& c : cases) {
    const char* text = WebServer_TranslateResponseCode(c.code);
    // Stops the test on null, since building a std::string from a null pointer is undefined.
    ASSERT_NE(text, nullptr) << c.code;
    EXPECT_EQ(std::string(text), c.text) << c.code;
  }
}

TEST(WebServerStatusTest, CodesOutsideTheTableHaveNoText) {
  // Picks gaps between listed codes, such as 203 between 202 and 204, as well as values beyond
  // both ends.
  for (int code : {-1, 1, 100, 203, 303, 307, 408, 410, 504, 505, 510, 999, 100000}) {
    EXPECT_EQ(WebServer_TranslateResponseCode(code), nullptr) << code;
  }
}
