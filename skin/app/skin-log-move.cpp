/*
 * Moves the live log file by switching file logging off, moving the file and switching logging on
 * again under the new base name. The flags and the base name are read before anything changes, so
 * after a failed move logging resumes at the old place.
 */
#include "skin/app/skin-log-move.h"

#include <stdlib.h>

#include "core/files/path-fs.h"
#include "core/platform/platform-dirs.h"
#include "core/runtime/debug.h"
#include "core/runtime/log-file.h"
#include "core/runtime/log.h"
#include "core/text/str.h"

namespace skin {

namespace {

std::string FileName(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The log may cross to another file system: the copy needs a progress
// callback to be allowed.
bool KeepGoing(void*, int64_t, int64_t) { return true; }

}  // namespace

bool MoveLogOutOf(const std::string& directory, std::string* moved_to) {
  const int flags = Debug_Flags();
  if ((flags & kDebugFlagLog) == 0 || directory.empty()) return true;
  const std::string file = Log_GetFilename();
  if (!String_CompareBeginningWithoutCase(file.c_str(), directory.c_str())) return true;
  // mkdtemp writes the final name over the X's, so `target` holds the real directory afterwards.
  std::string target = Platform_GetTempDirectory() + "tarnex-log-XXXXXX";
  if (mkdtemp(target.data()) == nullptr) {
    LOG_ERROR("Unable to make a directory for the log (%s)", target.c_str());
    return false;
  }
  target += "/";
  const std::string base = Log_GetBaseName();
  // File logging off closes the file; it reopens, appending, at its new
  // place.
  Debug_SetFlags(flags & ~kDebugFlagLog);
  Log_SetBaseName(base.c_str());
  int error = 0;
  const std::string moved = target + FileName(file);
  const bool ok = Path_MoveFile(file.c_str(), moved.c_str(), true, 1, &error, nullptr, KeepGoing);
  // `flags` still has the log bit, so this turns logging on again, and before the messages below;
  // the append bit keeps the lines already written.
  Debug_SetFlags(flags | kDebugFlagAppend);
  Log_SetBaseName(ok ? (target + FileName(base)).c_str() : base.c_str());
  if (!ok) {
    LOG_ERROR("Unable to move the log out of the local storage (%s, error %d)", file.c_str(), error);
    return false;
  }
  LOG_INFO("Log moved out of the local storage (%s)", moved.c_str());
  if (moved_to != nullptr) *moved_to = moved;
  return true;
}

}  // namespace skin
