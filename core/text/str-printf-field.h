// One parsed conversion specification of the printf engine, shared by its
// integer, text and floating-point converters.
#pragma once

#include <string>

namespace core::impl {

struct PrintField {
  bool space = false;  // ' ': a blank before non-negative numbers
  bool plus = false;   // '+': a plus sign before non-negative numbers
  bool left = false;   // '-': padding after the text
  bool zero = false;   // '0': zero padding
  bool alt = false;    // '#': alternate form; UTF-32 text for 's' and 'c'
  bool bang = false;   // '!': UTF-16 text; trimmed floats; alternate prefix
  bool long_size = false;  // 64-bit integer argument
  bool wide = false;       // "l" or "w": wide text or character
  int width = 0;
  int precision = -1;  // -1: none

  char Sign(bool negative) const { return negative ? '-' : plus ? '+' : space ? ' ' : '\0'; }
};

// Pads the text from `begin` to the end of `out` with blanks to the width.
inline void PadToWidth(std::string& out, size_t begin, const PrintField& field) {
  size_t length = out.size() - begin;
  if (length >= static_cast<size_t>(field.width)) return;
  size_t blanks = field.width - length;
  if (field.left)
    out.append(blanks, ' ');
  else
    out.insert(begin, blanks, ' ');
}

// Formats a floating-point conversion ('f', 'e', 'g', upper-case with
// `upper`; JSON mode with `json`) and appends it to `out`.
void PrintFloat(std::string& out, double value, char conversion, bool upper, bool json, const PrintField& field);

}  // namespace core::impl
