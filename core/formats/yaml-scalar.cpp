/*
 * Decides from the characters alone whether an unquoted YAML text is null, a boolean, a number or
 * a string, without converting it. YamlTypeOfPlain tries the words first and YamlIsNumber second,
 * and whatever neither accepts is a string. Nothing is kept between calls, so the flow flag must
 * match the place the text stands in.
 */
#include "core/formats/yaml-scalar.h"

#include <strings.h>

namespace core::impl {

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

bool IsHexDigit(char c) { return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// One or more digits with at most one point among them.
bool IsDecimal(std::string_view text) {
  bool digit = false;
  bool point = false;
  for (char c : text) {
    if (IsDigit(c)) {
      digit = true;
    } else if (c == '.' && !point) {
      point = true;
    } else {
      return false;
    }
  }
  return digit;
}

bool Equals(std::string_view text, std::string_view word, bool exact) {
  if (text.size() != word.size()) return false;
  return exact ? text == word : strncasecmp(text.data(), word.data(), word.size()) == 0;
}

}  // namespace

bool YamlIsNumber(std::string_view text, bool flow) {
  if (flow) {
    if (!text.empty() && text[0] == '-') text.remove_prefix(1);
    return IsDecimal(text);
  }
  if (!text.empty() && (text[0] == '-' || text[0] == '+')) text.remove_prefix(1);
  // The x must be lower case: "-0x1F" is a number, while "0X1F" goes on to IsDecimal, fails at the
  // X and stays a string.
  if (text.size() >= 2 && text[0] == '0' && text[1] == 'x') {
    if (text.size() == 2) return false;
    for (char c : text.substr(2)) {
      if (!IsHexDigit(c)) return false;
    }
    return true;
  }
  return IsDecimal(text);
}

YamlPlainType YamlTypeOfPlain(std::string_view text, bool flow) {
  if (text.empty() || Equals(text, "null", flow)) return YamlPlainType::kNull;
  if (Equals(text, "true", flow) || Equals(text, "false", flow)) return YamlPlainType::kBoolean;
  return YamlIsNumber(text, flow) ? YamlPlainType::kNumber : YamlPlainType::kString;
}

}  // namespace core::impl
