/*
 * Checks wildcard matching, where a star stands for any run of characters, even none, and the
 * whole text has to match. One table runs each pair through the exact and the caseless comparison;
 * another gives the caseless list form several patterns parted by semicolons.
 */
#include "core/text/str.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(StringWildcard, SinglePattern) {
  struct Row {
    const char* text;
    const char* pattern;
    bool exact;
    bool without_case;
  };
  // In "aaab" against "*aab" the star has to take one 'a': if it took none, the third 'a' would
  // meet the 'b' and a matcher that never moved the star on would fail.
  const Row rows[] = {
      {"", "*", true, true},
      {"anything", "*", true, true},
      {"a", "a*", true, true},
      {"abc", "a*", true, true},
      {"", "*b", false, false},
      {"ab", "*b", true, true},
      {"abc", "*b", false, false},
      {"", "", true, true},
      {"a", "", false, false},
      {"", "a", false, false},
      {"abc", "abc", true, true},
      {"abc", "ab", false, false},
      {"ab", "abc", false, false},
      {"ABC", "abc", false, true},
      {"Lib.DYLIB", "*.dylib", false, true},
      {"a.b.c", "*.*", true, true},
      {"abcbd", "a*b*d", true, true},
      {"abcbe", "a*b*d", false, false},
      {"aaab", "*aab", true, true},
      {"ab", "a**b", true, true},
      {"abc", "a**", true, true},
      {"?", "?", true, true},  // '?' is an ordinary character
      {"x", "?", false, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string("[") + row.text + "] ~ [" + row.pattern + "]");
    EXPECT_EQ(String_CompareWildcard(row.text, row.pattern), row.exact);
    EXPECT_EQ(String_CompareWildcardWithoutCase(row.text, row.pattern), row.without_case);
  }
}

TEST(StringWildcard, TextMayHoldNul) {
  const std::string text("a\0b", 3);
  EXPECT_TRUE(String_CompareWildcard(text, "a*b"));
  // A matcher that stopped at the NUL would see just "a" here and wrongly succeed.
  EXPECT_FALSE(String_CompareWildcard(text, "a"));
}

TEST(StringWildcard, PathologicalPatternStaysFast) {
  // Backtracking over every star would take exponential time here.
  const std::string text(2000, 'a');
  std::string pattern;
  for (int i = 0; i < 200; ++i) pattern += "*a";
  // The text has no 'b', so a mismatch shows only at this last piece, after all 200 stars have
  // found a place.
  pattern += "*b";
  EXPECT_FALSE(String_CompareWildcard(text, pattern.c_str()));
  EXPECT_TRUE(String_CompareWildcard(text + "b", pattern.c_str()));
}

TEST(StringWildcard, PatternList) {
  struct Row {
    const char* text;
    const char* list;
    bool expected;
  };
  // An empty list matches nothing, not even the empty text, whereas the empty entry inside "a;;b"
  // does match it.
  const Row rows[] = {
      {"Lib.DYLIB", "*.so; *.dylib", true},
      {"lib.so", "*.so; *.dylib", true},
      {"lib.a", "*.so; *.dylib", false},
      {"anything", "", false},
      {"", "", false},
      {"anything", "*", true},
      {"", "*", true},
      {"abc", "ab*;x", true},  // a star at the end of an entry matches the rest
      {"x", "ab*;x", true},
      {"xy", "ab*;x", false},
      {"abc", "abc;", true},
      {"b", "a;   b", true},  // blanks after ';' are skipped
      {"b", "a;\tb", false},  // only blanks
      {"", "a;;b", true},     // an empty entry matches the empty text
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string("[") + row.text + "] ~ [" + row.list + "]");
    EXPECT_EQ(String_CompareWildcardListWithoutCase(row.text, row.list), row.expected);
  }
}

}  // namespace
