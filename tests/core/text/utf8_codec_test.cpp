// Well-formed UTF-8 as RFC 3629 defines it, and text made well-formed for
// the interfaces that take nothing else.
#include "core/text/utf8-codec.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(Utf8WellFormedTest, SequencesOnTheirBoundaries) {
  const struct {
    const char* bytes;
    size_t size;
    size_t length;
  } rows[] = {
      {"", 0, 0},
      {"a", 1, 1},
      {"\x7f", 1, 1},
      {"\x80", 1, 0},              // a stray continuation byte
      {"\xc1\xbf", 2, 0},          // overlong
      {"\xc2\x80", 2, 2},
      {"\xe0\x9f\xbf", 3, 0},      // overlong
      {"\xe0\xa0\x80", 3, 3},
      {"\xed\x9f\xbf", 3, 3},      // U+D7FF
      {"\xed\xa0\x80", 3, 0},      // U+D800, a lone surrogate
      {"\xed\xbf\xbf", 3, 0},      // U+DFFF
      {"\xef\xbf\xbd", 3, 3},      // U+FFFD
      {"\xf0\x8f\xbf\xbf", 4, 0},  // overlong
      {"\xf4\x8f\xbf\xbf", 4, 4},  // U+10FFFF
      {"\xf4\x90\x80\x80", 4, 0},  // above U+10FFFF
      {"\xf5\x80\x80\x80", 4, 0},
      {"\xe2\x82", 2, 0},          // cut short
      {"\xe2\x41\x41", 3, 0},      // no continuation
  };
  for (const auto& row : rows) {
    EXPECT_EQ(core::utf8::WellFormedLength(std::string_view(row.bytes, row.size)), row.length)
        << testing::PrintToString(std::string(row.bytes, row.size));
  }
}

TEST(Utf8WellFormedTest, EveryByteThatStartsNoSequenceBecomesTheReplacementCharacter) {
  const std::string r = "\xef\xbf\xbd";
  const struct {
    std::string text;
    std::string made;
  } rows[] = {
      {"", ""},
      {"caf\xc3\xa9", "caf\xc3\xa9"},
      {"\xed\xa0\x80", r + r + r},
      {"a\xffz", "a" + r + "z"},
      {"\xe2\x82", r + r},
      {std::string("\0x", 2), std::string("\0x", 2)},
  };
  for (const auto& row : rows)
    EXPECT_EQ(core::utf8::MakeWellFormed(row.text), row.made) << testing::PrintToString(row.text);
}

}  // namespace
