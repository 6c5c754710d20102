// Key matching and argument parsing shared by the expander's providers.
#include <cstdlib>
#include <string>

#include "core/expand/key-provider.h"
#include "core/text/str.h"

namespace core::expand {

// The size test comes first because compare reads key.size() characters from both views.
bool KeyIs(std::string_view key, std::string_view name) {
  return key.size() == name.size() && CharCaseTraits<char>::compare(key.data(), name.data(), key.size()) == 0;
}

bool KeyStartsWith(std::string_view key, std::string_view prefix) {
  // Keeps compare from reading past a short key. An empty prefix matches any key.
  return key.size() >= prefix.size() &&
         CharCaseTraits<char>::compare(key.data(), prefix.data(), prefix.size()) == 0;
}

std::optional<std::string_view> NextPart(std::string_view* rest) {
  const size_t comma = rest->find(',');
  if (comma == std::string_view::npos) return std::nullopt;
  std::string_view part = rest->substr(0, comma);
  // "a,b,c" yields "a" and leaves "b,c", so a caller's last part may itself contain commas.
  rest->remove_prefix(comma + 1);
  return part;
}

int64_t ReadInt64(std::string_view text) {
  // A view need not end in a terminator, which strtoll requires. "0x1F" reads as 31, "010" as 8,
  // and text without a number as 0.
  const std::string copy(text);
  return std::strtoll(copy.c_str(), nullptr, 0);
}

uint64_t ReadUInt64(std::string_view text) {
  const std::string copy(text);
  return std::strtoull(copy.c_str(), nullptr, 0);
}

}  // namespace core::expand
