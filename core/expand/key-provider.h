// The key providers of the expander's own keys, and argument helpers they share.
#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <string_view>

namespace core::expand {

// Platform and system values.
bool ExpandPlatform(const char* key, const char* argument, std::ostream& out);
// Text operations.
bool ExpandBasic(const char* key, const char* argument, std::ostream& out);
// Signed 64-bit arithmetic.
bool ExpandMath(const char* key, const char* argument, std::ostream& out);
// Time stamps and the process command line.
bool ExpandCore(const char* key, const char* argument, std::ostream& out);

// Whether `key` equals `name` ignoring case.
bool KeyIs(std::string_view key, std::string_view name);
// Whether `key` begins with `prefix` ignoring case.
bool KeyStartsWith(std::string_view key, std::string_view prefix);

// The text before the first ',' of *rest, which moves past that ','; no
// value (and *rest untouched) when there is no ','.
std::optional<std::string_view> NextPart(std::string_view* rest);

// A number read as strtoll / strtoull with base 0 read it.
int64_t ReadInt64(std::string_view text);
uint64_t ReadUInt64(std::string_view text);

}  // namespace core::expand
