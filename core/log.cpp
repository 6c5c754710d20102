/*
 * Formatted messages go to standard output, followed by a newline, while the console bit of the
 * debug flags is set. Without that bit the text is dropped, and the call still returns true.
 */
#include "core/log.h"

#include <cstdio>

#include "core/core.h"

const char* const kLogLevels[4] = {"ERROR", "WARNING", "INFO", "DEBUG"};

bool Log_PrintInt(int level, const char* file, int line, int indent, const char* format, ...) {
  va_list args;
  va_start(args, format);
  Log_VPrintInt(level, file, line, indent, true, format, args);
  va_end(args);
  return true;
}

bool Log_VPrintInt(int level, const char* file, int line, int indent, bool prefix, const char* format,
                   va_list args) {
  if (Debug_Flags() & kDebugFlagConsole) {
    vprintf(format, args);
    printf("\n");
  }
  return true;
}

bool Log_PrintString(const char* text) { return Log_PrintInt(kLogLevelNone, __FILE__, __LINE__, 0, "%s", text); }

bool Log_IsVerboseLevel(const char* name, int level) { return false; }

// A level outside 0 to 3, such as 4 or -1, reads as "ERROR".
const char* Log_TranslateLevel(int level) { return level >= 0 && level <= 3 ? kLogLevels[level] : kLogLevels[0]; }
