/*
 * Helpers for script objects that report by notification and take file paths from a page. Log
 * lines and notifications both identify the sender by the object itself, whose memory begins with
 * its instance id text. A page's path is vetted by one function and opened for writing by another:
 * the open does no vetting, so a caller holding a page's path has to resolve it first and pass on
 * the result.
 */
#include "skin/script/script-object.h"

#include <cstdarg>
#include <string_view>

#include "core/core.h"
#include "core/data/dictionary.h"
#include "core/files/file.h"
#include "core/files/path-fs.h"
#include "core/files/path.h"
#include "core/notify/notification.h"
#include "core/platform/platform-file.h"
#include "core/runtime/core-class.h"
#include "core/runtime/log.h"

namespace {

// Compares whole components, split at either slash: "a/../b" and "a\.." are hits, "a..b" is not.
bool HasParentStep(std::string_view path) {
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = path.size();
    if (path.substr(start, end - start) == "..") return true;
    start = end + 1;
  }
  return false;
}

}  // namespace

void SkinScriptObject_InitPrint(ClassPrintStruct* print, void* object, const char* name) {
  CHECK_POINTER(print);
  CHECK_POINTER(object);
  // Points into the object, so the print record must not outlive it.
  print->id = static_cast<const char*>(object);
  print->name = name;
  print->suffix = nullptr;
  print->verbose = -1;
  print->print_user = object;
  print->print = ClassPrint_PrintDebug;
}

bool SkinScriptObject_Log(const ClassPrintStruct* print, const char* format, ...) {
  va_list args;
  va_start(args, format);
  ClassPrint_VLog(print, 0, format, args);
  va_end(args);
  return true;
}

bool SkinScriptObject_Fire(const char* type, const char* event, void* object, void* dictionary) {
  return NotificationCenter_FireAfterDelay(type, event, Class_ConvertToInstanceId(object), 0, dictionary);
}

bool SkinScriptObject_FireComplete(const char* type, void* object, bool successful) {
  void* info = Dictionary_Create();
  Dictionary_AddBoolean(info, "successful", successful);
  const bool fired = SkinScriptObject_Fire(type, "Complete", object, info);
  Dictionary_Release(&info);
  return fired;
}

bool SkinScriptObject_ResolvePagePath(const char* path, std::string* resolved) {
  CHECK_POINTER(path);
  CHECK_POINTER(resolved);
  resolved->clear();
  // Tested on the raw text, since normalising could fold a ".." away before the test.
  if (HasParentStep(path)) {
    LOG_DEBUG("Refused path with a parent step (%s)", path);
    return false;
  }
  std::string full = Path_Resolve(std::string_view(path));
  Path_FixSlash(full, false);
  if (full.empty() || !Path_IsAbsolute(full)) {
    LOG_DEBUG("Refused path that is not absolute (%s)", path);
    return false;
  }
  // The leaf is split off and just the folder resolved: resolving the whole path would follow a
  // link in the last component, and the link check below would then look at its target.
  const std::string_view leaf = Path_RemoveDirectory(full);
  const std::string folder(Path_RemoveFilename(std::string_view(full)));
  const std::string real = folder.empty() ? std::string() : Platform_GetRealPath(folder.c_str());
  if (!real.empty() && !leaf.empty()) full = Path_FixSlash(real, true) + std::string(leaf);
  if (Path_IsSymLink(full.c_str())) {
    LOG_DEBUG("Refused path that is a link (%s)", full.c_str());
    return false;
  }
  *resolved = std::move(full);
  return true;
}

bool SkinScriptObject_OpenForWriting(File* file, const char* path, int mode) {
  CHECK_POINTER(path);
  const std::string resolved = Path_Resolve(std::string_view(path));
  const std::string folder(Path_RemoveFilename(std::string_view(resolved)));
  // A folder that cannot be made shows up as a failed open.
  if (!folder.empty() && !Path_DirectoryExists(folder.c_str())) Path_CreateDirectory(folder.c_str(), false, nullptr);
  return File_Open(file, path, mode | kFileOpenWrite);
}
