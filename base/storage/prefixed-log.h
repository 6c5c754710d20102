// Log lines of storage helpers: formatted, prefixed with the helper's name
// and handed to the owner's log callback (nothing without one).
#pragma once

#include <cstdarg>
#include <cstdio>

namespace base {

using PrefixedLogCallback = bool (*)(void* user, const char* format, ...);

inline void PrefixedLogV(PrefixedLogCallback log, void* user, const char* prefix, const char* format, va_list args) {
  if (log == nullptr) return;
  char text[512];
  vsnprintf(text, sizeof text, format, args);
  log(user, "%s: %s", prefix, text);
}

}  // namespace base
