// Entry-name texts of the zip folder: the format's own code page 437 and
// the choice of a name's text (strict UTF-8 is core::utf8::IsWellFormed).
#pragma once

#include <string>
#include <string_view>

namespace core::zip {

// Each byte of code page 437 as UTF-8.
std::string Cp437ToUtf8(std::string_view text);
// The UTF-8 name of an entry: the Unicode Path extra field (0x7075) when its
// check value matches the stored name, else the stored name when it is
// flagged UTF-8 or is valid UTF-8, else the name read as code page 437.
std::string EntryNameToUtf8(std::string_view stored, bool utf8_flag, std::string_view extra);

}  // namespace core::zip
