#include "core/text/number-text.h"

#include <cctype>
#include <charconv>
#include <cmath>

#include "core/core.h"
#include "core/text/str.h"

size_t String_ReadDouble(std::string_view text, double* value) {
  CHECK_POINTER(value);
  *value = 0;
  size_t at = 0;
  while (at < text.size() && std::isspace(static_cast<unsigned char>(text[at]))) ++at;
  const bool negative = at < text.size() && text[at] == '-';
  if (at < text.size() && (text[at] == '-' || text[at] == '+')) ++at;
  std::chars_format format = std::chars_format::general;
  size_t digits = at;
  // "0x" counts only with a hex digit after it (or after its point).
  const auto hex_digit = [&](size_t i) { return i < text.size() && String_HexDigitValue(text[i]) >= 0; };
  if (text.size() - at > 2 && text[at] == '0' && (text[at + 1] == 'x' || text[at + 1] == 'X') &&
      (hex_digit(at + 2) || (text[at + 2] == '.' && hex_digit(at + 3)))) {
    format = std::chars_format::hex;
    digits = at + 2;
  }
  // from_chars reads no sign of its own but '-', and '-' only before the
  // digits, so the sign is applied here.
  if (digits < text.size() && (text[digits] == '-' || text[digits] == '+')) return 0;
  double magnitude = 0;
  const char* begin = text.data() + digits;
  const auto [end, error] = std::from_chars(begin, text.data() + text.size(), magnitude, format);
  if (end == begin) return 0;
  if (error == std::errc::result_out_of_range) {
    // An exponent below zero made it too small; anything else too large.
    const std::string_view read(begin, static_cast<size_t>(end - begin));
    const bool tiny = read.find(format == std::chars_format::hex ? "p-" : "e-") != std::string_view::npos ||
                      read.find(format == std::chars_format::hex ? "P-" : "E-") != std::string_view::npos;
    magnitude = tiny ? 0 : HUGE_VAL;
  }
  *value = negative ? -magnitude : magnitude;
  return static_cast<size_t>(end - text.data());
}
