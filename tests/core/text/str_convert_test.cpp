/*
 * Checks the conversions between text and other forms: hex digits, dotted addresses, booleans,
 * version numbers and tables of named values. Most tests walk an array of rows, each holding an
 * input and its expected results, and SCOPED_TRACE names the row in a failure message. Outputs
 * often start with a filler value, so that a result which was written can be told from one which
 * was left alone.
 */
#include "core/text/str.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <string>
#include <vector>

namespace {

// The limit counts hex digits, not bytes, so an odd limit splits a byte: AB 01 with a limit of 3
// gives "AB0".
TEST(StringHex, ToHex) {
  const uint8_t bytes[] = {0xAB, 0x01};
  struct Row {
    bool lower;
    size_t max;
    const char* expected;
  };
  const Row rows[] = {
      {false, SIZE_MAX, "AB01"}, {true, SIZE_MAX, "ab01"}, {false, 3, "AB0"},
      {false, 2, "AB"},          {false, 1, "A"},          {false, 0, ""},
      {false, 100, "AB01"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::to_string(row.max) + (row.lower ? " lower" : " upper"));
    EXPECT_EQ(String_ConvertToHex(bytes, sizeof bytes, row.lower, row.max), row.expected);
    // The iterator form must append: the "0x" already in the string has to survive in front of the
    // digits.
    std::string appended = "0x";
    ToHex(std::back_inserter(appended), bytes, row.lower, row.max);
    EXPECT_EQ(appended, std::string("0x") + row.expected);
  }
  // A null pointer is accepted when the byte count is 0.
  EXPECT_EQ(String_ConvertToHex(nullptr, 0, true), "");
}

// After an optional 0x or 0X the digits are read in pairs, and reading ends at the first bad pair
// while the bytes before it are kept. So "1g23" gives nothing, although "23" alone would be a
// valid pair.
TEST(StringHex, FromHex) {
  using Bytes = std::vector<uint8_t>;
  struct Row {
    const char* text;
    Bytes expected;
  };
  const Row rows[] = {
      {"0x0A1", {0x0A}},  // the odd last digit is ignored
      {"zz01", {}},
      {"0XfF10", {0xFF, 0x10}},
      {"a", {}},
      {"", {}},
      {"0x", {}},
      {"abcdXY12", {0xAB, 0xCD}},  // stops at the first pair that is not hex
      {"1g23", {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    EXPECT_EQ(String_ConvertFromHex(row.text), row.expected);
  }
}

// The result is 64 bits wide so that -1 for a bad text stays distinct from "ffffffff", which is
// 4294967295. Nine digits keep the low 32 bits: 123456789 loses its leading 1. Unlike the byte
// conversion above, a 0x prefix is refused here, while an empty text counts as 0.
TEST(StringHex, NumericFromHex) {
  struct Row {
    const char* text;
    int64_t expected;
  };
  const Row rows[] = {
      {"1G", -1},           {"ffffffff", 4294967295}, {"", 0},
      {"1A", 26},           {"123456789", 0x23456789},  // digits beyond eight wrap
      {"0x10", -1},         {" 1", -1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    EXPECT_EQ(String_NumericFromHex(row.text), row.expected);
  }
}

TEST(StringIP, DottedTexts) {
  struct Row {
    const char* text;
    bool ok;
    uint8_t bytes[4];
    int port;
  };
  // The port is reported apart from the success of the address: "1.2.3:80" fails for want of a
  // fourth number but still gives port 80. "::1" is turned into 127.0.0.1. An octal 010 is 8, and
  // 256 keeps its low byte, 0.
  const Row rows[] = {
      {"192.168.1.10:8080", true, {192, 168, 1, 10}, 8080},
      {"10.0.0.1", true, {10, 0, 0, 1}, 0},
      {"::1", true, {127, 0, 0, 1}, 0},
      {"010.0.0.1", true, {8, 0, 0, 1}, 0},  // a leading 0 is octal
      {"256.1.2.3", true, {0, 1, 2, 3}, 0},  // only the low 8 bits are kept
      {"1.2.3", false, {}, 0},
      {"1.2.3:80", false, {}, 80},
      {"1.2.3.4.5", false, {}, 0},
      {"a.b.c.d", false, {}, 0},
      {"", false, {}, 0},
      {" 1.2.3.4", false, {}, 0},
      {"1.2.3.4x", false, {}, 0},
      {"0x1.2.3.4", false, {}, 0},
      {"1.-2.3.4", false, {}, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    uint8_t out[4] = {9, 9, 9, 9};
    // Starting at -1 shows that the port is written for each row, as 0 when the text names none,
    // even where the conversion fails.
    int port = -1;
    EXPECT_EQ(String_ConvertToIP(row.text, out, &port), row.ok);
    EXPECT_EQ(port, row.port);
    if (row.ok) {
      EXPECT_EQ(std::vector<uint8_t>(out, out + 4), std::vector<uint8_t>(row.bytes, row.bytes + 4));
    } else {
      EXPECT_EQ(std::vector<uint8_t>(out, out + 4), std::vector<uint8_t>(4, 9));  // untouched
    }
  }
}

// A caller that passes no port pointer may still give a text with a port in it.
TEST(StringIP, PortIsOptional) {
  uint8_t out[4] = {};
  EXPECT_TRUE(String_ConvertToIP("1.2.3.4:99", out, nullptr));
  EXPECT_EQ(out[3], 4);
}

// This looks at the form of the text and does not parse a number: several dots, a lone minus and
// an empty text all pass. A minus is accepted only in front; a plus, an exponent or a blank fails.
TEST(StringIsNumeric, Texts) {
  struct Row {
    const char* text;
    bool expected;
  };
  const Row rows[] = {
      {"123", true}, {"-1.5", true}, {"1.2.3", true}, {"", true}, {"-", true},
      {"--1", false}, {"1e5", false}, {"+1", false}, {" 1", false}, {"1-", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    EXPECT_EQ(String_IsNumeric(row.text), row.expected);
  }
}

// The whole text must match one of the known words, in either case and without trimming. An empty
// optional keeps "not a boolean" apart from false.
TEST(StringBoolean, Decode) {
  struct Row {
    const char* text;
    std::optional<bool> expected;
  };
  const Row rows[] = {
      {"YES", true},  {"1", true},      {"On", true},   {"tRUE", true},
      {"Off", false}, {"0", false},     {"no", false},  {"FALSE", false},
      {"2", std::nullopt}, {"", std::nullopt}, {"yes ", std::nullopt}, {"t", std::nullopt},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    EXPECT_EQ(String_DecodeBoolean(row.text), row.expected);
  }
}

// Negative parts are written as they are; nothing is clamped or left out.
TEST(StringVersion, Encode) {
  EXPECT_EQ(String_EncodeVersion(8, 0, 43, -1), "8.0.43.-1");
}

TEST(StringVersion, Decode) {
  struct Row {
    const char* text;
    bool ok;
    int parts[4];
    const char* rest;  // offset into text given as the expected suffix
  };
  // A first number followed directly by other text fails ("1beta"), but after a second number the
  // remaining text is handed back as the rest ("1.2beta" leaves "beta"). On failure the rest is
  // the whole text, including a leading v, while a number already read stays in its output. A
  // number too large for int becomes INT_MAX.
  const Row rows[] = {
      {"v1.2", true, {1, 2, 0, 0}, ""},
      {"1.2beta", true, {1, 2, 0, 0}, "beta"},
      {"1.2.3.4.5", true, {1, 2, 3, 4}, ".5"},
      {"V10,20,30", true, {10, 20, 30, 0}, ""},
      {"1.", true, {1, 0, 0, 0}, ""},
      {"1", true, {1, 0, 0, 0}, ""},
      {"1.2.3.", true, {1, 2, 3, 0}, ""},
      {"1.2.x", true, {1, 2, 0, 0}, "x"},
      {"99999999999.1", true, {INT_MAX, 1, 0, 0}, ""},
      {"1beta", false, {1, 0, 0, 0}, "1beta"},
      {"1..2", false, {1, 0, 0, 0}, "1..2"},
      {"beta", false, {0, 0, 0, 0}, "beta"},
      {"v", false, {0, 0, 0, 0}, "v"},
      {"", false, {0, 0, 0, 0}, ""},
      {"-1.2", false, {0, 0, 0, 0}, "-1.2"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    // The sevens prove that parts which the text does not give are set to 0, on failure too.
    int parts[4] = {7, 7, 7, 7};
    const char* rest = nullptr;
    EXPECT_EQ(String_DecodeVersion(row.text, &parts[0], &parts[1], &parts[2], &parts[3], &rest),
              row.ok);
    EXPECT_EQ(std::vector<int>(parts, parts + 4), std::vector<int>(row.parts, row.parts + 4));
    EXPECT_STREQ(rest, row.rest);
  }
}

// Reading ends at the first null output and still succeeds. In "1.2.3" the separator after the 2
// is already consumed, so the rest is "3"; with no outputs at all, only the v of "v1.2" is
// skipped.
TEST(StringVersion, NullOutputStopsTheReading) {
  int major = 0;
  int minor = 0;
  const char* rest = nullptr;
  EXPECT_TRUE(String_DecodeVersion("1.2.3", &major, &minor, nullptr, nullptr, &rest));
  EXPECT_EQ(major, 1);
  EXPECT_EQ(minor, 2);
  EXPECT_STREQ(rest, "3");
  EXPECT_TRUE(String_DecodeVersion("v1.2", nullptr, nullptr, nullptr, nullptr, &rest));
  EXPECT_STREQ(rest, "1.2");
  EXPECT_TRUE(String_DecodeVersion("1.2", &major, nullptr, nullptr, nullptr, nullptr));
}

TEST(StringVersion, Compare) {
  struct Row {
    const char* a;
    const char* b;
    bool ok;
    int result;
  };
  // The numbers are compared first, with absent ones as 0, and the first difference decides. Only
  // when all are equal do the rests count, as the difference of their first unlike bytes: "-rc"
  // against an empty rest gives '-' minus 0. With signed bytes, 0xff would sort before 'a' instead
  // of after it.
  const Row rows[] = {
      {"1.10", "1.9", true, 1},
      {"1.9", "1.10", true, -1},
      {"1.2", "1.2.0.0", true, 0},
      {"1.2a", "1.2b", true, -1},
      {"v2", "1.99.99.99", true, 1},
      {"1.2.3.4", "1.2.3.5", true, -1},
      {"1.2.3.4-rc", "1.2.3.4", true, '-'},
      {"1.2\xff", "1.2a", true, 0xff - 'a'},  // rests compare as unsigned bytes
      {"x", "1", false, 0},
      {"1", "", false, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.a) + " vs " + row.b);
    // A failed comparison must overwrite the 42 with 0, so callers need the return value to tell
    // failure from equality.
    int result = 42;
    EXPECT_EQ(String_CompareVersion(row.a, row.b, &result), row.ok);
    EXPECT_EQ(result, row.result);
  }
}

// The first row doubles as the fallback of both lookups: its text answers an unknown value and its
// value answers an unknown text. The value 1 appears twice to show which row wins.
constexpr StringTableItem kColors[] = {
    {0, "unknown"},
    {1, "Red"},
    {2, "Green"},
    {-5, "Below"},
    {1, "Duplicate"},
};

TEST(StringTable, FromTable) {
  EXPECT_STREQ(String_FromTable(kColors, 2), "Green");
  EXPECT_STREQ(String_FromTable(kColors, 1), "Red");  // the first matching row
  EXPECT_STREQ(String_FromTable(kColors, -5), "Below");
  EXPECT_STREQ(String_FromTable(kColors, 99), "unknown");
}

// Matching ignores case. A result of 0 is the value of the first row, so it does not tell whether
// the text was found.
TEST(StringTable, ValueFromTable) {
  EXPECT_EQ(String_ValueFromTable(kColors, "green"), 2);
  EXPECT_EQ(String_ValueFromTable(kColors, "BELOW"), -5);
  EXPECT_EQ(String_ValueFromTable(kColors, "Gree"), 0);  // same length required
  EXPECT_EQ(String_ValueFromTable(kColors, "Greens"), 0);
  EXPECT_EQ(String_ValueFromTable(kColors, ""), 0);
}

}  // namespace
