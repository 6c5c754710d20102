// The named character references understood by core::DecodeHtml.
#pragma once

#include <optional>
#include <string_view>

namespace core {

// The value of the reference `name` (without '&' and ';'), compared
// case-sensitively and in full: the names of HTML 4.01 except alefsym, dArr,
// frasl, hArr, image, lArr, lang, rArr, rang, real, uArr and weierp, plus
// "apos", the empty name (a carriage return) and "<br />", "<br/>", "<br>"
// (a line feed).
std::optional<char16_t> HtmlEntity_Find(std::string_view name);

}  // namespace core
