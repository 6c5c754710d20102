// The process log: one per process, written to standard output, a log file
// or both as the debug flags say (see core/runtime/debug.h).
//
// Levels: 0 ERROR, 1 WARNING, 2 INFO, 3 DEBUG; -1 writes a line without a
// level name that no level filters.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <string>
#include <string_view>

// The one list of log levels; the constants below are its numbers.
enum class LogLevel : int { kNone = -1, kError = 0, kWarning = 1, kInfo = 2, kDebug = 3 };
constexpr int kLogLevelNone = static_cast<int>(LogLevel::kNone);
constexpr int kLogLevelError = static_cast<int>(LogLevel::kError);
constexpr int kLogLevelWarning = static_cast<int>(LogLevel::kWarning);
constexpr int kLogLevelInfo = static_cast<int>(LogLevel::kInfo);
constexpr int kLogLevelDebug = static_cast<int>(LogLevel::kDebug);

// Level names, indexed by level.
extern const char* const kLogLevels[4];

// Writes one line (timestamp prefix, level name, indent, message) when
// logging is on and `level` passes the log level; true.
bool Log_PrintInt(int level, const char* file, int line, int indent, const char* format, ...);
bool Log_VPrintInt(int level, const char* file, int line, int indent, bool prefix, const char* format,
                   va_list args);
// Writes `text` as a line without level; true.
bool Log_PrintString(const char* text);
// Whether `name` has a verbose level of at least `level`.
bool Log_IsVerboseLevel(const char* name, int level);
// Whether a line at `level` is taken now (logging is on and the level
// passes); callers may skip building a line that would not be.
bool Log_IsLevelTaken(int level);
// The level's name; "ERROR" for a value that is no level.
const char* Log_TranslateLevel(int level);
// Hex dump of `data` in lines of 16 positions, each handed to
// print(user, "%s", line); with `characters` a character column follows.
// Returns whether a print function was given.
bool Log_PrintBinaryInt(void* user, bool (*print)(void* user, const char* format, ...), bool characters,
                        int start_offset, const uint8_t* data, int length);

#define LOG_ERROR(format, ...) Log_PrintInt(kLogLevelError, __FILE__, __LINE__, 0, format __VA_OPT__(, ) __VA_ARGS__)
#define LOG_WARNING(format, ...) \
  Log_PrintInt(kLogLevelWarning, __FILE__, __LINE__, 0, format __VA_OPT__(, ) __VA_ARGS__)
#define LOG_INFO(format, ...) Log_PrintInt(kLogLevelInfo, __FILE__, __LINE__, 0, format __VA_OPT__(, ) __VA_ARGS__)
#define LOG_DEBUG(format, ...) Log_PrintInt(kLogLevelDebug, __FILE__, __LINE__, 0, format __VA_OPT__(, ) __VA_ARGS__)

// The log level lines must reach to be written.
int Log_GetLevel();
void Log_SetLevel(int level);
// The current log file name; with a suffix, its extension replaced by
// "." + suffix.
std::string Log_GetFilename(const char* suffix = nullptr);
// Writes `text` as one line at `level` without level filter or indent.
void Log_Write(int level, std::string_view text);
// Keeps the lines in memory until the first error line, which writes them
// all (a browser child's log stays empty unless something fails).
void Log_CacheUntilError();
// Back to the state of a new log (file closed, no cache, no items); for
// programs that run the core more than once, such as tests.
void Log_Reset();
