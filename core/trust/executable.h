// Version information of program files.
//
// Until program files carry their own embedded version information, the
// running program answers its build constants and other files answer nothing.
#pragma once

#include <optional>
#include <ostream>
#include <string>

// Each returns the named value of the executable at `path` (null or empty:
// the running program), or no value when that executable has none.
std::optional<std::string> Executable_GetFileVersion(const char* path);
std::optional<std::string> Executable_GetProductVersion(const char* path);
std::optional<std::string> Executable_GetProductName(const char* path);
std::optional<std::string> Executable_GetCompanyName(const char* path);

// Key provider of the brace-macro expansion for version keys of program
// files. No program file carries such keys yet: always false.
bool Executable_ExpandKey(const char* key, const char* argument, std::ostream& out);
