/*
 * Sorts a number's text into valid JSON, rewritable or not a number. JsonNumberText tries the
 * strict grammar first, then takes off the sign and tests the special words, the radix prefixes
 * and finally the loose decimal form. The helpers get the sign as `negative`, which is how a
 * leading "+" disappears. Decimals are rearranged as text and so keep their digits; only radix
 * integers beyond 64 bits go through floating point. `*out` is written only when the result is
 * kRewritten.
 */
#include "core/formats/json-number.h"

#include <cctype>
#include <cmath>
#include <charconv>
#include <cstdint>
#include <cstdio>

namespace core::impl {

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Returns the index of the first non-digit from `at` on. Getting `at` back means there was no
// digit, which the callers test for.
size_t Digits(std::string_view text, size_t at) {
  while (at < text.size() && IsDigit(text[at])) ++at;
  return at;
}

// -?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][+-]?[0-9]+)?
bool IsJsonNumber(std::string_view text) {
  size_t at = 0;
  if (at < text.size() && text[at] == '-') ++at;
  if (at >= text.size() || !IsDigit(text[at])) return false;
  // A leading zero ends the integer part, so "012" stops at index 1 and fails the length check at
  // the end.
  at = text[at] == '0' ? at + 1 : Digits(text, at);
  if (at < text.size() && text[at] == '.') {
    const size_t end = Digits(text, at + 1);
    if (end == at + 1) return false;
    at = end;
  }
  if (at < text.size() && (text[at] == 'e' || text[at] == 'E')) {
    ++at;
    if (at < text.size() && (text[at] == '+' || text[at] == '-')) ++at;
    const size_t end = Digits(text, at);
    if (end == at) return false;
    at = end;
  }
  return at == text.size();
}

// Only `text` is folded, so `lower` must already be in lower case.
bool EqualsLower(std::string_view text, std::string_view lower) {
  if (text.size() != lower.size()) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(text[i])) != lower[i]) return false;
  }
  return true;
}

// An integer written in base 16, 8 or 2 ("1F" of "0x1F").
int DigitValue(char c) {
  if (IsDigit(c)) return c - '0';
  const int lower = std::tolower(static_cast<unsigned char>(c));
  // 99 is above every base used here, so the caller's range check also rejects characters that are
  // neither digit nor letter.
  return lower >= 'a' && lower <= 'z' ? lower - 'a' + 10 : 99;
}

bool RewriteRadix(std::string_view digits, int base, bool negative, std::string* out) {
  if (digits.empty()) return false;
  for (char c : digits) {
    if (DigitValue(c) >= base) return false;
  }
  uint64_t value = 0;
  // The digits were checked above, so running out of range is the only error left to handle.
  const auto error = std::from_chars(digits.data(), digits.data() + digits.size(), value, base).ec;
  out->assign(negative ? "-" : "");
  if (error == std::errc::result_out_of_range) {
    // Beyond 64 bits: the nearest double, which JSON readers take anyway.
    long double approximate = 0;
    // "0x10000000000000000" is 2^64, one past the range, and comes out as 1.8446744073709552e+19.
    for (char c : digits) approximate = approximate * base + DigitValue(c);
    // With enough digits the sum reaches infinity, which JSON cannot express; assign also drops a
    // minus sign already written.
    if (!std::isfinite(approximate)) {
      out->assign("null");
      return true;
    }
    char text[48];
    const int n = std::snprintf(text, sizeof text, "%.17Lg", approximate);
    out->append(text, static_cast<size_t>(n));
    return true;
  }
  // The largest 64-bit value has 20 decimal digits, so to_chars always has room.
  char text[24];
  const auto written = std::to_chars(text, text + sizeof text, value);
  out->append(text, written.ptr);
  return true;
}

// Splits the unsigned text into whole, fraction and exponent, then joins them again in JSON form:
// "007.50e+3" becomes "7.50e+3", "5." becomes "5" and ".5" becomes "0.5".
bool RewriteDecimal(std::string_view text, bool negative, std::string* out) {
  const size_t int_end = Digits(text, 0);
  std::string_view whole = text.substr(0, int_end);
  std::string_view fraction;
  size_t at = int_end;
  if (at < text.size() && text[at] == '.') {
    const size_t end = Digits(text, at + 1);
    fraction = text.substr(at + 1, end - at - 1);
    at = end;
  }
  // Rejects "." and ".e5", which have no digit before the exponent.
  if (whole.empty() && fraction.empty()) return false;
  std::string_view exponent;
  if (at < text.size() && (text[at] == 'e' || text[at] == 'E')) {
    size_t start = at + 1;
    if (start < text.size() && (text[start] == '+' || text[start] == '-')) ++start;
    const size_t end = Digits(text, start);
    if (end == start) return false;
    // Starts right after the "e" so that the exponent keeps its own sign.
    exponent = text.substr(at + 1, end - at - 1);
    at = end;
  }
  if (at != text.size()) return false;
  while (whole.size() > 1 && whole.front() == '0') whole.remove_prefix(1);
  out->assign(negative ? "-" : "");
  out->append(whole.empty() ? std::string_view("0") : whole);
  if (!fraction.empty()) out->append(".").append(fraction);
  if (!exponent.empty()) out->append("e").append(exponent);
  return true;
}

}  // namespace

JsonNumberForm JsonNumberText(std::string_view text, std::string* out) {
  if (IsJsonNumber(text)) return JsonNumberForm::kAsIs;
  std::string_view rest = text;
  bool negative = false;
  if (!rest.empty() && (rest.front() == '+' || rest.front() == '-')) {
    negative = rest.front() == '-';
    rest.remove_prefix(1);
  }
  for (std::string_view special : {"inf", "infinity", ".inf", "nan", ".nan"}) {
    if (EqualsLower(rest, special)) {
      out->assign("null");
      return JsonNumberForm::kRewritten;
    }
  }
  bool rewritten;
  // A bare "0x" is too short for this branch and falls to RewriteDecimal, which stops at the "x"
  // and rejects it. "-0x1F" arrives here without its sign and becomes "-31".
  if (rest.size() > 2 && rest[0] == '0' && (rest[1] == 'x' || rest[1] == 'X')) {
    rewritten = RewriteRadix(rest.substr(2), 16, negative, out);
  } else if (rest.size() > 2 && rest[0] == '0' && (rest[1] == 'o' || rest[1] == 'O')) {
    rewritten = RewriteRadix(rest.substr(2), 8, negative, out);
  } else if (rest.size() > 2 && rest[0] == '0' && (rest[1] == 'b' || rest[1] == 'B')) {
    rewritten = RewriteRadix(rest.substr(2), 2, negative, out);
  } else {
    rewritten = RewriteDecimal(rest, negative, out);
  }
  return rewritten ? JsonNumberForm::kRewritten : JsonNumberForm::kNone;
}

}  // namespace core::impl
