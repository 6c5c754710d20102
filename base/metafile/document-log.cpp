/*
 * Formats a message into a 1024-byte buffer, cutting longer text, and hands it on with its prefix.
 */
#include "base/metafile/document-log.h"

#include <cstdio>

#include "core/runtime/log.h"

bool base::DocumentLogV(DocumentLogCallback log, void* user, const char* prefix, const char* format, va_list args) {
  char text[1024];
  vsnprintf(text, sizeof text, format, args);
  if (log != nullptr) return log(user, "%s: %s", prefix, text);
  return LOG_INFO("%s: %s", prefix, text);
}
