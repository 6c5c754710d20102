// Special directories and the log directory.
//
// Directory answers end with "/"; an answer that cannot be produced is empty.
#pragma once

#include <string>

// The special directories the core asks for, by the ids
// Platform_GetSpecialPath takes.
enum PlatformSpecialPath {
  kSpecialPathUserDesktop = 8,
};

// The answer for `id`; any other id is fatal ("Unsupported directory
// [type: %d]").
std::string Platform_GetSpecialPath(int id);
// Null: the directory logs are written to.
std::string Platform_GetModuleLogDirectory(void* module);
