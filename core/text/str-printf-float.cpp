// Floating-point conversions of the printf engine. Digits come from the exact
// decimal expansion of the value, rounded half away from zero at the last
// printed place, so the text is the correctly rounded value.

#include <algorithm>
#include <cmath>

#include "core/core.h"
#include "core/text/decimal-digits.h"
#include "core/text/str-printf-field.h"

namespace core::impl {
namespace {

constexpr int kDefaultPrecision = 12;
constexpr int kSignificantDigits = 16;
constexpr int kSignificantDigitsBang = 26;
// JSON has no infinity: it is written as this power of ten, beyond any double.
constexpr int kJsonInfinityExponent = 310;

// Keeps `keep` significant digits, rounding half up; a carry out of the first
// digit raises the exponent.
void Round(DecimalDigits& d, int keep) {
  if (keep < 0) {
    d.count = 0;
    return;
  }
  if (keep >= d.count) return;
  bool up = d.digits[keep] >= '5';
  d.count = keep;
  if (!up) return;
  int i = keep - 1;
  while (i >= 0 && d.digits[i] == '9') --i;
  if (i >= 0) {
    ++d.digits[i];
    d.count = i + 1;
    return;
  }
  d.digits[0] = '1';
  d.count = 1;
  ++d.exponent;
}

void AppendExponent(std::string& result, int exponent, bool upper) {
  result += upper ? 'E' : 'e';
  result += exponent < 0 ? '-' : '+';
  int magnitude = std::abs(exponent);
  if (magnitude >= 100) result += static_cast<char>('0' + magnitude / 100);
  result += static_cast<char>('0' + magnitude / 10 % 10);
  result += static_cast<char>('0' + magnitude % 10);
}

}  // namespace

void PrintFloat(std::string& result, double value, char conversion, bool upper, bool json, const PrintField& field) {
  const size_t begin = result.size();
  if (std::isnan(value)) {
    result += json ? "null" : "NaN";
    if (!json) PadToWidth(result, begin, field);
    return;
  }
  const char sign = field.Sign(value < 0);
  if (sign) result += sign;
  const size_t digits_begin = result.size();
  if (std::isinf(value) && !json) {
    result += "Inf";
    PadToWidth(result, begin, field);
    return;
  }

  DecimalDigits d(std::isinf(value) ? 0.0 : std::fabs(value));
  if (std::isinf(value)) {
    d.digits[0] = '1';
    d.count = 1;
    d.exponent = kJsonInfinityExponent;
  }
  int precision = field.precision < 0 ? kDefaultPrecision : field.precision;
  int keep;
  switch (conversion) {
    case 'e':
      keep = precision + 1;
      break;
    case 'g':
      precision = std::max(precision, 1);
      CHECK_ASSERT(precision > 0, "Precision underrun when converting double");
      keep = precision;
      break;
    default:
      keep = d.exponent + 1 + precision;
      break;
  }
  Round(d, std::min(keep, field.bang ? kSignificantDigitsBang : kSignificantDigits));

  bool exponent_form = conversion == 'e';
  int decimals = precision;
  if (conversion == 'g') {
    exponent_form = d.exponent < -4 || d.exponent >= precision;
    decimals = exponent_form ? precision - 1 : precision - 1 - d.exponent;
  }
  auto digit = [&d](int i) { return i >= 0 && i < d.count ? d.digits[i] : '0'; };
  // The power of ten of the first printed digit.
  const int first = exponent_form ? 0 : std::max(d.exponent, 0);
  const int shift = exponent_form ? 0 : d.exponent;
  for (int place = first; place >= 0; --place) result += digit(shift - place);
  const bool point = decimals > 0 || field.alt || field.bang;
  if (point) result += '.';
  for (int j = 1; j <= decimals; ++j) result += digit(shift + j);

  if (point && ((conversion == 'g' && !field.alt) || field.bang)) {
    while (result.back() == '0') {
      result.pop_back();
      CHECK_ASSERT(result.size() > begin, "Buffer underflow while converting float");
    }
    if (result.back() == '.') {
      if (field.bang)
        result += '0';
      else
        result.pop_back();
    }
  }
  if (exponent_form) AppendExponent(result, d.exponent, upper);

  if (json) return;
  if (field.zero && !field.left && result.size() - begin < static_cast<size_t>(field.width))
    result.insert(digits_begin, field.width - (result.size() - begin), '0');
  PadToWidth(result, begin, field);
}

}  // namespace core::impl
