// Text utilities.
#pragma once

#include <string_view>

// Whether `text` matches `pattern`, where '*' stands for any run of
// characters (no other wildcard, no escape); letters compare without case.
bool String_CompareWildcardWithoutCase(std::string_view text, const char* pattern);
