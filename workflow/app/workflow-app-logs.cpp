// Expiry of old per-day logs beside the current one.
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <string>

#include "core/files/directory-list.h"
#include "core/platform/platform-file.h"
#include "core/runtime/debug.h"
#include "core/runtime/log.h"
#include "core/runtime/time.h"
#include "workflow/app/workflow-app.h"

namespace {

constexpr double kSecondsPerDay = 86400.0;

// Decimal, or hexadecimal after "0x"; false for anything else or a negative
// number (a negative age would put every log, the live one too, in the past).
bool ParseDays(const std::string& text, long long* days) {
  if (text.empty()) return false;
  const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
  const char* start = text.c_str() + (hex ? 2 : 0);
  if (*start < '0' || *start > '9') {
    if (!hex || !std::isxdigit(static_cast<unsigned char>(*start))) return false;
  }
  char* end = nullptr;
  errno = 0;
  const long long value = std::strtoll(start, &end, hex ? 16 : 10);
  if (errno != 0 || *end != '\0' || value < 0) return false;
  *days = value;
  return true;
}

void ExpireMatching(const std::string& pattern, double cutoff) {
  DirectoryList list;
  for (bool more = DirectoryList_Start(&list, true, pattern.c_str()); more; more = DirectoryList_GetNext(&list)) {
    // Only regular files: a link named like a log may point anywhere.
    if (DirectoryList_IsDirectory(&list) || DirectoryList_IsSymLink(&list) || DirectoryList_IsDots(&list)) continue;
    if (DirectoryList_GetCreationTime(&list) >= cutoff) continue;
    const std::string path = list.directory + DirectoryList_GetName(&list);
    LOG_DEBUG("Removing expired log - %s", path.c_str());
    Platform_DeleteFile(nullptr, path.c_str());
  }
  DirectoryList_Stop(&list);
}

}  // namespace

bool WorkflowApp_ExpireLogs() {
  if ((Debug_Flags() & kDebugFlagPerDay) == 0) return false;
  long long days = 0;
  if (!ParseDays(WorkflowApp_GetCommandFieldByName("maxdays"), &days)) return false;
  const std::string log = Log_GetFilename();
  const size_t slash = log.rfind('/');
  if (log.empty() || slash == std::string::npos) return false;
  const std::string directory = log.substr(0, slash + 1);
  // The name up to its first dot: a per-day log's name carries its date
  // (and maybe a process label) before the extension, and the logs of
  // other days must match too.
  std::string base = log.substr(slash + 1);
  if (const size_t dot = base.find('.'); dot != std::string::npos) base.resize(dot);
  const double cutoff = Time_GetCurrentEncodedGMT() - static_cast<double>(days) * kSecondsPerDay - 1.0;
  for (const char* extension : {".log", ".har"}) ExpireMatching(directory + base + "*" + extension, cutoff);
  return true;
}
