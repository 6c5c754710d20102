// Path operations used by the core's start-up and log.
#pragma once

#include <string>
#include <string_view>

// Adds (`add`) or removes the trailing separator, in place / on a copy.
std::string& Path_FixSlash(std::string& path, bool add);
std::string Path_FixSlash(std::string_view path, bool add);
// Whether the path is a directory after following links.
bool Path_DirectoryExists(const char* path);
// Creates the directory with every missing parent (with `names_file` the
// last component is a file name and is left out); `error` (may be null)
// gets errno + 100000 on failure.
bool Path_CreateDirectory(const char* path, bool names_file, int* error);
