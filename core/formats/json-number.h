// The JSON form of a number item's text, for the writer.
#pragma once

#include <string>
#include <string_view>

namespace core::impl {

enum class JsonNumberForm {
  kAsIs,       // the text is a JSON number: write it unchanged
  kRewritten,  // `*out` holds a JSON form of the same value
  kNone,       // the text is no number
};

// Accepts what the readers and the Dictionary produce besides JSON numbers: a
// leading "+", leading zeros, a point without digits on one side ("5.", ".5"),
// hexadecimal, octal and binary integers ("0x1F", "0o17", "0b101"), and the
// infinities and not-a-number ("inf", ".inf", "nan"...), which have no JSON
// form and become null.
JsonNumberForm JsonNumberText(std::string_view text, std::string* out);

}  // namespace core::impl
