// Log lines of handles: "<name>.<id>[.<suffix>] - <indent><text>".
#include "core/runtime/class-print.h"

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "core/runtime/core-class.h"
#include "core/core.h"
#include "core/runtime/log-internal.h"
#include "core/runtime/log.h"
#include "core/text/str-printf.h"

// The default printer of a record. Its address doubles as a marker: ClassPrint_IsTaken compares
// against it to tell the process log from a replaced function.
bool ClassPrint_PrintDebug(void*, const char* format, ...) {
  va_list args;
  va_start(args, format);
  Log_VPrintInt(kLogLevelDebug, __FILE__, __LINE__, 0, true, format, args);
  va_end(args);
  return true;
}

// A non-null `print` marks the record as prepared, so a repeated call changes nothing. The id and
// name pointers are kept, not copied, so both strings must outlive the record.
void ClassPrint_Prepare(ClassPrintStruct* record, const char* id, const char* name, void* user) {
  CHECK_POINTER(record);
  if (record->print != nullptr) return;
  record->id = id;
  record->name = name;
  record->verbose = -1;
  record->print_user = user;
  record->print = ClassPrint_PrintDebug;
}

bool ClassPrint_IsVerboseLevel(ClassPrintStruct* record, int level) {
  CHECK_POINTER(record);
  if (record->verbose == -1) {
    // The lookup runs once per record: -1 means not asked yet, -2 none found. With a found level
    // of 2, levels 0 to 2 pass and 3 does not; with -2, even level 0 fails.
    const std::optional<int> found = core::Log().GetVerboseLevel(record->name);
    record->verbose = found && *found >= 0 ? *found : -2;
  }
  return record->verbose >= level;
}

bool ClassPrint_IsTaken(const ClassPrintStruct* record) {
  CHECK_POINTER(record);
  return record->print != ClassPrint_PrintDebug || Log_IsLevelTaken(kLogLevelDebug);
}

bool ClassPrint_VLog(const ClassPrintStruct* record, int indent, const char* format, va_list args) {
  CHECK_POINTER(record);
  CHECK_POINTER(record->print);
  // Skips the formatting when the line would be dropped; that still counts as success.
  if (!ClassPrint_IsTaken(record)) return true;
  std::string text;
  String_VPrintFormat(format, text, args);

  const char* dot = record->suffix != nullptr ? "." : "";
  const char* suffix = record->suffix != nullptr ? record->suffix : "";
  const bool has_id = record->id != nullptr && record->id[0] != '\0';
  auto print = [&](const std::string& line) {
    if (has_id) {
      // At most eight characters of the id are shown. The empty string padded to 4 * indent makes
      // the indentation, so indent 2 gives 8 spaces.
      record->print(record->print_user, "%s.%.8s%s%s - %*s%s", record->name, record->id, dot, suffix,
                    4 * indent, "", line.c_str());
    } else {
      // Without an id, the low 32 bits of the user pointer tell handles apart.
      record->print(record->print_user, "%s.%08x%s%s - %*s%s", record->name,
                    static_cast<unsigned>(reinterpret_cast<uintptr_t>(record->print_user)), dot, suffix,
                    4 * indent, "", line.c_str());
    }
  };

  // The loop below prints nothing for empty text, so the bare prefix is printed here.
  if (text.empty()) {
    print(text);
    return true;
  }
  const std::string_view breaks = "\r\n";
  size_t start = text.find_first_not_of(breaks);
  // A run of breaks counts as one: "a\r\n\nb" prints two lines, and text of breaks alone prints
  // none.
  while (start != std::string::npos) {
    const size_t end = text.find_first_of(breaks, start);
    print(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
    start = end == std::string::npos ? end : text.find_first_not_of(breaks, end);
  }
  return true;
}

// Text beyond 1023 characters is cut off. The result is passed on as a "%s" argument, so percent
// signs in it are not formatted again.
bool ClassPrint_VForward(ClassLogFunction log, void* user, const char* format, va_list args) {
  char line[1024];
  vsnprintf(line, sizeof line, format, args);
  if (log != nullptr) return log(user, "%s", line);
  return LOG_DEBUG("%s", line);
}
