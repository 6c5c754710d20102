// Typing of YAML plain scalars, shared by the reader (which types what it
// reads) and the writer (which quotes strings that would not read back as
// strings).
#pragma once

#include <string_view>

namespace core::impl {

enum class YamlPlainType { kNull, kBoolean, kNumber, kString };

// Inside a flow collection "null", "true" and "false" are compared exactly
// and only signed decimals are numbers; elsewhere case is ignored, a "+" may
// lead and "0x" hexadecimal is a number too.
YamlPlainType YamlTypeOfPlain(std::string_view text, bool flow);
bool YamlIsNumber(std::string_view text, bool flow);

}  // namespace core::impl
