#include "core/web/webserver-head.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Each row sets one header on the lines the rows before it left.
TEST(WebServerHeadTest, NamesKeepTheirPlaceAndNoTextStartsALineOfItsOwn) {
  const struct {
    const char* name;
    std::string value;
    bool set;
    const char* lines;  // after the row
  } cases[] = {
      {"Server", "a", true, "Server: a\r\n"},
      {"Content-Type", "text/plain", true, "Server: a\r\nContent-Type: text/plain\r\n"},
      {"Content", "x", true, "Server: a\r\nContent-Type: text/plain\r\nContent: x\r\n"},
      // A name set before takes its new value where it stands, longer or shorter.
      {"Content-Type", "application/json; charset=utf-8", true,
       "Server: a\r\nContent-Type: application/json; charset=utf-8\r\nContent: x\r\n"},
      {"Server", "", true, "Server: \r\nContent-Type: application/json; charset=utf-8\r\nContent: x\r\n"},
      // Names match exactly: another case is another header.
      {"content", "y", true,
       "Server: \r\nContent-Type: application/json; charset=utf-8\r\nContent: x\r\ncontent: y\r\n"},
      {"Content", "a: b", true,
       "Server: \r\nContent-Type: application/json; charset=utf-8\r\nContent: a: b\r\ncontent: y\r\n"},
      // Names of one size, first and last byte share the mark that spares
      // new names a search: one found inside another line is new all the same.
      {"Tag", "Tog: 1", true,
       "Server: \r\nContent-Type: application/json; charset=utf-8\r\nContent: a: b\r\ncontent: y\r\n"
       "Tag: Tog: 1\r\n"},
      {"Tog", "2", true,
       "Server: \r\nContent-Type: application/json; charset=utf-8\r\nContent: a: b\r\ncontent: y\r\n"
       "Tag: Tog: 1\r\nTog: 2\r\n"},
      {"Tog", "3", true,
       "Server: \r\nContent-Type: application/json; charset=utf-8\r\nContent: a: b\r\ncontent: y\r\n"
       "Tag: Tog: 1\r\nTog: 3\r\n"},
      {"X", "1\r\nSet-Cookie: x=1", false, nullptr},
      {"X", "1\nY: 2", false, nullptr},
      {"X", "1\r", false, nullptr},
      {"X", std::string("1\0", 2), false, nullptr},
      {"X\r\nY", "1", false, nullptr},
      {"Server: x", "1", false, nullptr},
      {"", "1", false, nullptr},
  };
  core::WebServerHeadLines lines;
  std::string expected;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(core::WebServerHead_Set(&lines, c.name, c.value), c.set);
    if (c.lines != nullptr) expected = c.lines;
    EXPECT_EQ(lines.text, expected);
  }
}

}  // namespace
