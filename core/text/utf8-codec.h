// Decoding and encoding of single UTF-8 characters, shared by the text
// encodings, the JSON escaping and the printf engine; and the strict
// well-formedness that interfaces taking only UTF-8 (GTK, GLib, D-Bus,
// JSON files) require.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace core::utf8 {

// The sequence length announced by a lead byte.
inline constexpr uint8_t kUtf8LengthTable[256] = {
    // 0x00 to 0xBF: single bytes (ASCII, or a stray continuation byte)
    1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
    1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
    1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
    1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
    1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
    1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
    // 0xC0 to 0xDF
    2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2,
    // 0xE0 to 0xEF, 0xF0 to 0xF7, 0xF8 to 0xFB, 0xFC and 0xFD, 0xFE and 0xFF
    3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 4, 4, 4, 4, 4, 4, 4, 4, 5, 5, 5, 5, 6, 6, 1, 1,
};

// The bits of a lead byte that belong to the value, by sequence length.
inline constexpr uint8_t kUtf8Mask[7] = {0, 0x7F, 0x1F, 0x0F, 0x07, 0x03, 0x01};

// The highest Unicode code point; larger values come only from 5- and 6-byte
// forms and keep their low 16 bits where a code point is needed.
inline constexpr uint32_t kMaxCodePoint = 0x10FFFF;

struct Char {
  uint32_t value;  // the decoded value, or the single byte
  int length;      // bytes consumed, at least 1 when room > 0
  bool sequence;   // a complete multi-byte sequence was decoded
};

// Decodes the character at `p`, with `room` bytes available. For
// NUL-terminated input any room of at least 6 is right: a NUL is never a
// continuation byte. Room 0 gives a zero character of length 0.
inline Char Decode(const char* p, size_t room) {
  if (room == 0) return {0, 0, false};
  const auto* s = reinterpret_cast<const unsigned char*>(p);
  unsigned lead = s[0];
  int n = kUtf8LengthTable[lead];
  if (lead < 0xC0 || lead > 0xFD || room < static_cast<size_t>(n)) return {lead, 1, false};
  uint32_t value = lead & kUtf8Mask[n];
  for (int i = 1; i < n; ++i) {
    if ((s[i] & 0xC0) != 0x80) return {lead, 1, false};
    value = (value << 6) | (s[i] & 0x3F);
  }
  return {value, n, true};
}

// The number of UTF-8 bytes of `value` (1 to 6); 0 above 0x7FFFFFFF.
inline constexpr int EncodedLength(uint64_t value) {
  if (value < 0x80) return 1;
  if (value < 0x800) return 2;
  if (value <= 0xFFFF) return 3;
  if (value <= 0x1FFFFF) return 4;
  if (value <= 0x3FFFFFF) return 5;
  if (value <= 0x7FFFFFFF) return 6;
  return 0;
}

// Writes the EncodedLength(value) bytes of `value`, which must be at most
// 0x7FFFFFFF; returns their count.
inline int Encode(uint32_t value, char* out) {
  static constexpr unsigned char kLead[7] = {0, 0, 0xC0, 0xE0, 0xF0, 0xF8, 0xFC};
  int n = EncodedLength(value);
  if (n == 1) {
    out[0] = static_cast<char>(value);
    return 1;
  }
  for (int i = n - 1; i > 0; --i) {
    out[i] = static_cast<char>(0x80 | (value & 0x3F));
    value >>= 6;
  }
  out[0] = static_cast<char>(kLead[n] | value);
  return n;
}

// Whether a decoded multi-byte value is a printable character, judged by its
// low 16 bits: U+0085, and from U+00A0 on except surrogates, U+FFFE, U+FFFF.
inline constexpr bool IsPrintableValue(uint32_t value) {
  value &= 0xFFFF;
  return value == 0x85 || (value >= 0xA0 && !(value >= 0xD800 && value <= 0xDFFF) && value < 0xFFFE);
}

// A decoded value as a code point: values beyond U+10FFFF keep 16 bits.
inline constexpr uint32_t CodePoint(uint32_t value) { return value <= kMaxCodePoint ? value : value & 0xFFFF; }

// The length (1 to 4) of the well-formed UTF-8 sequence (RFC 3629) that
// starts `text`; 0 when none does: a stray continuation byte, an overlong
// form, a surrogate (U+D800 to U+DFFF), a value above U+10FFFF, a sequence
// cut short, or empty text.
size_t WellFormedLength(std::string_view text);

// Whether every byte of `text` belongs to a well-formed sequence.
bool IsWellFormed(std::string_view text);

// `text` made well-formed: every byte that starts no well-formed sequence
// becomes U+FFFD, the rest is kept. Text for GTK, GLib and the desktop's
// D-Bus services passes through it (they refuse anything else).
std::string MakeWellFormed(std::string_view text);

}  // namespace core::utf8
