// Stand-ins for the file transfers, over the platform layer's single calls.
#include "core/interop/standin/transfer-standin.h"

#include <strings.h>
#include <sys/stat.h>

#include <filesystem>
#include <system_error>

#include "core/core.h"
#include "core/platform/platform-error.h"
#include "core/platform/platform-file.h"

namespace {

// Carries out erases, renames and copies as single platform or std::filesystem operations that
// return a bool and fill an optional error code. Result is the common last step of the platform
// calls: it must run straight after the call, before anything else can change the last error.
// Path_EraseDirectory takes its code from std::error_code instead, and the emptiness test reports
// none.
bool Result(bool done, int* error) {
  if (error != nullptr) *error = done ? 0 : Platform_GetLastError();
  return done;
}

bool IsSystemFile(const std::string& name) {
  return strcasecmp(name.c_str(), ".DS_Store") == 0 || strcasecmp(name.c_str(), "desktop.ini") == 0 ||
         strcasecmp(name.c_str(), "thumbs.db") == 0;
}

}  // namespace

bool Path_IsDirectoryEmpty(const char* path, bool ignore_system_files) {
  CHECK_POINTER(path);
  std::error_code code;
  if (!std::filesystem::exists(path, code)) return true;
  std::filesystem::directory_iterator it(path, code);
  // A path that exists but cannot be listed, such as a plain file, counts as not empty.
  if (code) return false;
  for (const auto& entry : it) {
    if (!ignore_system_files || !IsSystemFile(entry.path().filename().string())) return false;
  }
  return true;
}

bool Path_EraseFile(const char* path, int, int* error) {
  CHECK_POINTER(path);
  struct stat status;
  if (!Platform_LStat(path, &status)) return Result(true, error);
  // The status is that of the link itself, so a link to a directory passes this test and is
  // deleted like a file.
  if (S_ISDIR(status.st_mode)) {
    if (error != nullptr) *error = 0;
    return false;
  }
  return Result(Platform_DeleteFile(nullptr, path), error);
}

bool Path_EraseDirectory(const char* path, int, int* error) {
  CHECK_POINTER(path);
  std::error_code code;
  // remove_all removes a link itself, never what it points to.
  std::filesystem::remove_all(path, code);
  // The bare errno is shifted by the platform base: EACCES, 13 on Linux, becomes the base plus 13.
  if (error != nullptr) *error = code ? kPlatformErrnoBase + code.value() : 0;
  return !code;
}

bool Path_RenameFile(const char* from, const char* to, int, int* error) {
  CHECK_POINTER(from);
  CHECK_POINTER(to);
  return Result(Platform_MoveFile(nullptr, from, to, kPlatformMoveReplace), error);
}

bool Path_CopyFile(const char* from, const char* to, bool fail_if_exists, int attempts, int* error, void* user,
                   PathProgressCallback progress) {
  CHECK_POINTER(from);
  CHECK_POINTER(to);
  CHECK_ASSERT(attempts >= 1, "At least one attempt (%d)", attempts);
  return Result(Platform_CopyFileWithProgress(from, to, fail_if_exists, user, progress), error);
}
