// Table-driven checks of one string-expansion key provider.
#pragma once

#include <gtest/gtest.h>

#include <ostream>
#include <span>
#include <sstream>
#include <string>

namespace test {

using KeyProvider = bool (*)(const char* key, const char* argument, std::ostream& out);

struct ExpansionCase {
  const char* key;
  const char* argument;  // may be null
  bool handled;
  const char* text;      // what the provider writes
};

// Whether the provider handled the key, and what it wrote.
inline std::pair<bool, std::string> Expand(KeyProvider provider, const char* key, const char* argument) {
  std::ostringstream out;
  bool handled = provider(key, argument, out);
  return {handled, out.str()};
}

inline void ExpectExpansions(KeyProvider provider, std::span<const ExpansionCase> cases) {
  for (const ExpansionCase& c : cases) {
    SCOPED_TRACE(std::string(c.key) + ":" + (c.argument != nullptr ? c.argument : "(null)"));
    auto [handled, text] = Expand(provider, c.key, c.argument);
    EXPECT_EQ(handled, c.handled);
    EXPECT_EQ(text, c.text);
  }
}

}  // namespace test
