// Process enumeration and search over the numeric entries of /proc.
#include <dirent.h>
#include <strings.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "core/core.h"
#include "core/linux/platform-linux.h"
#include "core/platform/platform-process.h"
#include "core/text/str.h"

// A search over a snapshot of process ids: `index` is the entry last examined, starting at -1.
// Processes started after the snapshot are not seen, and those that ended since are skipped when
// their turn comes.
struct PlatformProcessFind {
  uint32_t tag;
  int32_t index;
  std::vector<int32_t> ids;
};

namespace core::platform {

std::vector<int32_t> ListProcessIds() {
  std::vector<int32_t> ids;
  DIR* directory = opendir("/proc");
  if (directory == nullptr) return ids;
  while (const dirent* entry = readdir(directory)) {
    char* end = nullptr;
    const long id = strtol(entry->d_name, &end, 10);
    // The whole name must be a number: "42" is kept, while "self" has no digits to convert and
    // "42x" leaves a rest.
    if (end != entry->d_name && *end == '\0' && id > 0) ids.push_back(static_cast<int32_t>(id));
  }
  closedir(directory);
  return ids;
}

}  // namespace core::platform

namespace {

using core::platform::ListProcessIds;

// Fills the record; false when the process is gone or its path is hidden.
bool Describe(int32_t pid, PlatformFind* find) {
  *find = PlatformFind{};
  const std::string base = "/proc/" + std::to_string(pid);
  std::string name = core::platform::ReadFirstLine((base + "/comm").c_str());
  // Both the name and the path must be readable before any field is set, so on false the record
  // stays cleared. Kernel threads, which have no executable link, drop out at the path.
  if (name.empty()) return false;
  std::string path = Platform_ProcessGetPathById(pid);
  if (path.empty()) return false;
  find->process_id = pid;
  find->parent_process_id = Platform_GetParentProcessId(pid);
  find->process_name = name.substr(0, 32);
  find->name = std::move(path);
  return true;
}

bool Advance(PlatformProcessFind* cursor, PlatformFind* find) {
  // The index moves before it is used, so the first call looks at ids[0] and each later one starts
  // after the entry last returned.
  while (++cursor->index < static_cast<int32_t>(cursor->ids.size())) {
    if (Describe(cursor->ids[cursor->index], find)) return true;
  }
  return false;
}

std::string_view FileName(std::string_view path) {
  const size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

}  // namespace

bool Platform_ProcessFindFirst(PlatformFind* find, PlatformProcessFind** cursor) {
  CHECK_POINTER(find);
  CHECK_POINTER(cursor);
  *cursor = nullptr;
  // The vector member needs a real constructor on the raw memory, and therefore an explicit
  // destructor call before each MEMORY_FREE.
  auto* record = new (MEMORY_ALLOC(sizeof(PlatformProcessFind), kMemoryZeroFill)) PlatformProcessFind;
  record->tag = kPlatformProcessFindTag;
  record->index = -1;
  record->ids = ListProcessIds();
  // When nothing can be described the record is released here and the caller's cursor stays null,
  // so there is nothing to close.
  if (!Advance(record, find)) {
    record->~PlatformProcessFind();
    MEMORY_FREE(record);
    return false;
  }
  *cursor = record;
  return true;
}

bool Platform_ProcessFindNext(PlatformProcessFind* cursor, PlatformFind* find) {
  CHECK_RECORD(cursor, kPlatformProcessFindTag);
  CHECK_POINTER(find);
  return Advance(cursor, find);
}

bool Platform_ProcessFindClose(PlatformProcessFind** cursor) {
  CHECK_POINTER(cursor);
  CHECK_RECORD(*cursor, kPlatformProcessFindTag);
  (*cursor)->tag = 0;
  (*cursor)->~PlatformProcessFind();
  MEMORY_FREE(*cursor);
  *cursor = nullptr;
  return true;
}

bool Platform_FindProcess(const char* pattern, int* pid) {
  CHECK_POINTER(pattern);
  CHECK_POINTER(pid);
  *pid = -1;
  for (const int32_t id : ListProcessIds()) {
    const std::string path = Platform_ProcessGetPathById(id);
    if (path.empty()) continue;
    // The pattern is tried as a wildcard on the full path, then as a plain name on the last
    // component: "foo" finds "/usr/bin/Foo". The first match in /proc order wins.
    if (String_CompareWildcardWithoutCase(path, pattern) || strcasecmp(std::string(FileName(path)).c_str(), pattern) == 0) {
      *pid = id;
      return true;
    }
  }
  return false;
}
