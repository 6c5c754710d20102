// The exact decimal digits of a double, for the printf engine's
// floating-point conversions.
#pragma once

namespace core::impl {

struct DecimalDigits {
  // More than any conversion prints (26 significant digits) plus the digit
  // that decides the rounding.
  static constexpr int kMaxDigits = 28;

  // Takes the leading significant digits of `value` (finite, not negative),
  // cut without rounding.
  explicit DecimalDigits(double value);

  int exponent = 0;  // the power of ten of the first significant digit; 0 for zero
  int count = 0;     // digits held; all further digits are zero (0 for zero)
  char digits[kMaxDigits];  // '0' to '9'
};

}  // namespace core::impl
