// Escaping of UTF-8 text for the inside of a JSON string literal.
//
// Usable with an output iterator (Copy), a standard output stream (<<) and
// the formatting library ("{}"). The quotes around the literal are not
// written.
//
//  - backspace, tab, line feed, form feed, carriage return: "\b" "\t" "\n"
//    "\f" "\r"; the double quote and the backslash: a backslash before them
//    ("/" is not escaped);
//  - printable characters (CharUtf8_IsPrintable) in well-formed UTF-8:
//    copied unchanged;
//  - every other well-formed character (shortest form, no surrogate, at most
//    U+10FFFF): "\uXXXX" of its value, a surrogate pair of escapes for a value
//    above U+FFFF;
//  - every other byte (control characters, 127, stray bytes and each byte of
//    a malformed sequence: overlong forms such as "\xC0\xAF", encoded
//    surrogates, values beyond U+10FFFF, truncated sequences): "\u00XX" with
//    the byte's value.
//
// The output is always valid JSON. Well-formed UTF-8 reads back unchanged;
// any other byte reads back as the character U+00XX (two bytes in UTF-8),
// never as the character a malformed sequence would spell, so a check made
// on the original text still holds for what is read back.
#pragma once

#include <cstddef>
#include <ostream>
#include <string_view>

#include <fmt/format.h>

namespace core {

class JsonEscape {
 public:
  // A null text is empty. The text must outlive the object.
  explicit JsonEscape(const char* text) : text_(text ? text : "") {}
  explicit JsonEscape(std::string_view text) : text_(text) {}

  template <typename OutputIt>
  OutputIt Copy(OutputIt out) const {
    const char* p = text_.data();
    const char* end = p + text_.size();
    while (p < end) {
      const char* plain = p;
      while (plain < end && IsPlain(static_cast<unsigned char>(*plain))) ++plain;
      for (; p < plain; ++p) *out++ = *p;
      if (p == end) break;
      char buffer[kMaxEscape];
      size_t used = 0;
      size_t written = EscapeOne(p, static_cast<size_t>(end - p), buffer, &used);
      for (size_t i = 0; i < written; ++i) *out++ = buffer[i];
      p += used;
    }
    return out;
  }

 private:
  // The longest output of one escaped step: a surrogate pair of escapes, or
  // the bytes of one copied character.
  static constexpr size_t kMaxEscape = 12;

  // ASCII that is copied unchanged.
  static constexpr bool IsPlain(unsigned char c) { return c >= 0x20 && c < 0x7F && c != '"' && c != '\\'; }

  // Converts the character at `p` (of `room` bytes left): writes its output to
  // `buffer` and returns the output length; `*used` is the bytes consumed.
  static size_t EscapeOne(const char* p, size_t room, char* buffer, size_t* used);

  std::string_view text_;
};

std::ostream& operator<<(std::ostream& stream, const JsonEscape& text);

}  // namespace core

template <>
struct fmt::formatter<core::JsonEscape> {
  constexpr auto parse(fmt::format_parse_context& ctx) { return ctx.begin(); }
  template <typename FormatContext>
  auto format(const core::JsonEscape& text, FormatContext& ctx) const {
    return text.Copy(ctx.out());
  }
};
