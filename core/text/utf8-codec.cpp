/*
 * Both whole-text functions repeat one step: WellFormedLength judges the front of a view, then
 * that many bytes are dropped, until the view is empty.
 */
#include "core/text/utf8-codec.h"

namespace core::utf8 {

size_t WellFormedLength(std::string_view text) {
  if (text.empty()) return 0;
  const auto byte = [&text](size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char first = byte(0);
  size_t length = 0;
  uint32_t value = 0;
  if (first < 0x80) return 1;
  // 0xC0 and 0xC1 could lead only overlong forms of values below 0x80; excluding them here spares
  // two-byte sequences the range check below.
  if (first >= 0xc2 && first <= 0xdf) {
    length = 2;
    value = first & 0x1f;
  } else if (first >= 0xe0 && first <= 0xef) {
    length = 3;
    value = first & 0x0f;
  } else if (first >= 0xf0 && first <= 0xf4) {
    length = 4;
    value = first & 0x07;
  } else {
    return 0;
  }
  // Must precede the loop, because byte(i) does no bounds check.
  if (text.size() < length) return 0;
  for (size_t i = 1; i < length; ++i) {
    if ((byte(i) & 0xc0) != 0x80) return 0;
    value = (value << 6) | (byte(i) & 0x3f);
  }
  // E0 80 80 gives 0, below 0x800; F4 90 80 80 gives 0x110000, above the maximum.
  if ((length == 3 && (value < 0x800 || (value >= 0xd800 && value <= 0xdfff))) ||
      (length == 4 && (value < 0x10000 || value > kMaxCodePoint))) {
    return 0;
  }
  return length;
}

bool IsWellFormed(std::string_view text) {
  while (!text.empty()) {
    const size_t length = WellFormedLength(text);
    // Removing a prefix of 0 would loop for ever.
    if (length == 0) return false;
    text.remove_prefix(length);
  }
  return true;
}

std::string MakeWellFormed(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  while (!text.empty()) {
    const size_t length = WellFormedLength(text);
    if (length == 0) {
      out += "\xEF\xBF\xBD";
      // Skipping one byte keeps valid text that follows: E2 82 41 becomes two U+FFFD and "A".
      text.remove_prefix(1);
    } else {
      out.append(text.substr(0, length));
      text.remove_prefix(length);
    }
  }
  return out;
}

}  // namespace core::utf8
