// Brace-macro expansion of configuration texts: "{key}" or "{key:argument}"
// replaced by the value a key provider writes.
#pragma once

#include <ostream>
#include <span>
#include <string>
#include <string_view>

// A built-in key provider: true when it knows the key, after writing its
// value to `out`; false leaves the key to the next provider.
using StringExpandKeyProvider = bool (*)(const char* key, const char* argument, std::ostream& out);

// The caller's own key provider: true when it knows the key, after writing
// its value to `out`.
using StringExpandProvider = bool (*)(void* user, const char* key, const char* argument, std::ostream& out);

// The built-in providers in the order they are asked, before the caller's.
extern const std::span<const StringExpandKeyProvider> kDefaultStringExpanders;

// Nested value re-expansions allowed, and braces open at once in one text.
constexpr int kStringExpandMaxDepth = 32;
constexpr int kStringExpandMaxBraces = 16;
// Growth of the output beyond the text's own length; past it the expansion
// stops and the output is cut there.
constexpr size_t kStringExpandMaxGrowth = size_t{1} << 20;

// The expanded text; what cannot be expanded stays as written. `provider`
// may be null.
std::string String_Expand(std::string_view text, void* user, StringExpandProvider provider);

// Replaces the text of every String item of the tree, depth first, by its
// expansion. Always true.
bool String_ExpandDictionary(void* dictionary, void* user, StringExpandProvider provider);
