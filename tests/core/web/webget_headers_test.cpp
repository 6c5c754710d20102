#include "core/web/webget-headers.h"

#include <gtest/gtest.h>

#include <string>

#include "core/data/dictionary.h"

namespace {

using core::webget::HeaderFind;
using core::webget::HeaderGet;
using core::webget::HeaderGetValue;
using core::webget::HeaderParamGet;

constexpr std::string_view kBlock =
    "HTTP/1.1 206 Partial Content\r\n"
    "Content-Type: text/plain \t\r\n"
    "content-range: bytes 10-99/100\r\n"
    "X-Content-Type: other\r\n"
    "Cookie: a=1; b=\"two\"\r\n"
    "Odd\r\n"
    "\r\n"
    "After: ignored\r\n";

TEST(WebGetHeaders, FindAndValuesIgnoreCaseAndTrim) {
  EXPECT_EQ(HeaderFind(kBlock, "CONTENT-TYPE"), "Content-Type: text/plain \t");
  EXPECT_EQ(HeaderGetValue(kBlock, "content-type").value_or("-"), "text/plain");
  // A name is only found as a whole name.
  EXPECT_FALSE(HeaderGetValue(kBlock, "Type"));
  EXPECT_FALSE(HeaderGetValue(kBlock, "Content"));
  EXPECT_EQ(HeaderFind("", "A"), "");
  std::string_view name;
  std::string_view value;
  EXPECT_FALSE(HeaderGet(":leading", &name, &value));
  ASSERT_TRUE(HeaderGet("::x", &name, &value));
  EXPECT_EQ(name, ":");
  EXPECT_EQ(value, "x");
}

TEST(WebGetHeaders, Parameters) {
  std::string_view rest;
  auto first = HeaderParamGet(" filename=\"a b.zip\"; size=3", &rest, ';');
  ASSERT_TRUE(first);
  EXPECT_EQ(first->key, "filename");
  EXPECT_EQ(first->value, "a b.zip");
  EXPECT_EQ(rest, " size=3");
  EXPECT_EQ(HeaderParamGet("attachment; filename='x.bin'", std::string_view("filename"), ';').value_or("-"), "x.bin");
  EXPECT_FALSE(HeaderParamGet("attachment; FileName=x", std::string_view("filename"), ';'));
  // One quote alone is kept.
  EXPECT_EQ(HeaderParamGet("q=\"", std::string_view("q"), ';').value_or("-"), "\"");
}

TEST(WebGetHeaders, StatusLines) {
  int code = 0;
  EXPECT_TRUE(WebGet_HeaderGetHTTPCode("HTTP/1.1 404 Not Found", &code));
  EXPECT_EQ(code, 404);
  EXPECT_FALSE(WebGet_HeaderGetHTTPCode("HTTP/1.1 99 X", &code));
  EXPECT_FALSE(WebGet_HeaderGetHTTPCode("HTTP/1.1", &code));
  EXPECT_FALSE(WebGet_HeaderGetHTTPCode("HTTP/1.1 99999999999999999999", &code));
  EXPECT_EQ(WebGet_HeaderGetHTTPStatus("HTTP/1.1 404 Not Found\r\n"), "Not Found");
  EXPECT_EQ(WebGet_HeaderGetHTTPStatus("HTTP/2 200"), "");
  EXPECT_EQ(WebGet_HeaderEnum(kBlock), "HTTP/1.1 206 Partial Content\r\n");
  EXPECT_EQ(WebGet_HeaderEnum("\r\nA: b\r\n"), "");
  EXPECT_EQ(WebGet_HeaderEnum("no line end"), "");
}

TEST(WebGetHeaders, ContentRanges) {
  struct Row {
    const char* value;
    bool ok;
    int64_t first, last, total;
  } rows[] = {
      {"bytes 10-99/100", true, 10, 99, 100},
      {"bytes  0-0/*", true, 0, 0, -1},
      {"bytes */100", true, 0, -1, 100},
      {"bytes */*", false, 0, -1, -1},
      {"bytes 9-5/100", false, 9, 5, 100},
      {"bytes -5-9/100", false, 0, -1, 100},
      {"bytes 1-2", false, 0, -1, -1},
      {"items 1-2/3", false, 0, -1, -1},
      {"bytes 1-99999999999999999999/3", false, 0, -1, 3},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.value);
    int64_t first = 7, last = 7, total = 7;
    EXPECT_EQ(WebGet_HeaderValueDecodeContentRange(row.value, &first, &last, &total), row.ok);
    EXPECT_EQ(first, row.first);
    EXPECT_EQ(last, row.last);
    EXPECT_EQ(total, row.total);
  }
  int64_t first = 0, last = 0;
  ASSERT_TRUE(WebGet_HeaderDecodeContentRange(kBlock, &first, &last));
  EXPECT_EQ(first, 10);
  EXPECT_EQ(last, 99);
  EXPECT_FALSE(WebGet_HeaderDecodeContentRange("A: b\r\n\r\n", &first, &last));
}

TEST(WebGetHeaders, Ranges) {
  struct Row {
    const char* value;
    bool ok;
    int64_t first, last;
  } rows[] = {
      {"bytes=100-", true, 100, -1},     {"bytes=5-4", false, 0, -1},   {"bytes=0-9, 20-29", true, 0, 9},
      {"bytes=-500", true, -500, -1},    {"bytes=", false, 0, -1},      {"bytes=a-b", false, 0, -1},
      {"bytes=-", false, 0, -1},         {"lines=1-2", false, 0, -1},   {"bytes=-0", false, 0, -1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.value);
    int64_t first = 7, last = 7;
    EXPECT_EQ(WebGet_HeaderValueDecodeRange(row.value, &first, &last), row.ok);
    if (row.ok) {
      EXPECT_EQ(first, row.first);
      EXPECT_EQ(last, row.last);
    }
  }
}

TEST(WebGetHeaders, DictionaryRoundTrip) {
  void* dictionary = Dictionary_Create();
  ASSERT_TRUE(WebGet_HeaderToDictionary(kBlock, dictionary, true));
  void* list = nullptr;
  void* first = nullptr;
  ASSERT_TRUE(Dictionary_ItemGetFirst(dictionary, &first));
  ASSERT_TRUE(Dictionary_ItemGetDictionaryHandle(dictionary, first, &list));
  EXPECT_EQ(Dictionary_ItemGetCount(list), 3);  // "Partial Content" stays one word
  EXPECT_EQ(Dictionary_GetStringByKey(dictionary, "Content-Type").value_or("-"), "text/plain");
  void* cookie = nullptr;
  ASSERT_TRUE(Dictionary_GetDictionaryByKey(dictionary, "Cookie", &cookie));
  EXPECT_EQ(Dictionary_GetStringByKey(cookie, "b").value_or("-"), "two");
  EXPECT_FALSE(Dictionary_GetStringByKey(dictionary, "After"));
  EXPECT_EQ(WebGet_HeaderFromDictionary(dictionary),
            "HTTP/1.1 206 Partial Content\r\n"
            "Content-Type: text/plain\r\n"
            "content-range: bytes 10-99/100\r\n"
            "X-Content-Type: other\r\n"
            "Cookie: a=1;b=two\r\n"
            "Odd\r\n"
            "\r\n");
  Dictionary_Release(&dictionary);
}

TEST(WebGetHeaders, NoItemStartsALineOfItsOwn) {
  void* dictionary = Dictionary_Create();
  Dictionary_AddString(dictionary, "X-A", "1\r\nSet-Cookie: evil=1");
  Dictionary_AddString(dictionary, "X-B", "2");
  EXPECT_EQ(WebGet_HeaderFromDictionary(dictionary), "X-B: 2\r\n\r\n");
  Dictionary_Release(&dictionary);
}

}  // namespace
