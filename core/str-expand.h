// Brace-macro expansion of configuration texts: "{key}" or "{key:argument}"
// replaced by the value a key provider writes.
#pragma once

#include <ostream>
#include <string>
#include <string_view>

// The caller's own key provider: true when it knows the key, after writing
// its value to `out`.
using StringExpandProvider = bool (*)(void* user, const char* key, const char* argument, std::ostream& out);

// The expanded text; what cannot be expanded stays as written. `provider`
// may be null.
std::string String_Expand(std::string_view text, void* user, StringExpandProvider provider);
