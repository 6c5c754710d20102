// Path queries and changes of the file system, over the platform file
// primitives.
#include <sys/stat.h>

#include <cctype>
#include <cerrno>
#include <ctime>
#include <climits>
#include <string>
#include <vector>

#include "core/core.h"
#include "core/files/path-fs.h"
#include "core/runtime/log.h"
#include "core/files/path.h"
#include "core/platform/platform-error.h"
#include "core/platform/platform-file.h"
#include "core/runtime/time.h"

namespace {

// Answers questions about file system entries and changes them by path. Most functions resolve the
// path with Prepare, hand it to one platform call and turn the outcome into a bool and an optional
// error code, read before logging can change errno. Path_IsSymLink, Path_FollowLink and
// Path_SetGroup work on the path without resolving it. Path_CreateDirectory leaves the level by
// level work to CreateLevels, and Path_EnsureWritable chains several of the other functions and
// reads their results back.
constexpr int kMaximumLinks = 25;

// The resolved path without a trailing separator, as the platform takes it.
std::string Prepare(const char* path) {
  CHECK_POINTER(path);
  std::string text = Path_Resolve(std::string_view(path));
  return Path_Fix(text, kPathFixRemoveTrailing);
}

void SetError(int* error, int code) {
  if (error != nullptr) *error = code;
}

bool Fail(const char* operation, const char* path, int* error) {
  const int code = Platform_GetLastError();
  LOG_DEBUG("%s(%s) failed [LE: %d]", operation, path, code);
  SetError(error, code);
  return false;
}

// `creation` picks which output slot receives `value`; the other gets null. Success is judged by
// the converted time alone, so a file stamped exactly 1970-01-01 00:00:00 UTC fails like a missing
// one.
bool GetTime(const char* operation, const char* path, bool creation, double* time, int* error) {
  CHECK_POINTER(time);
  *time = 0;
  // Cleared so that a zero time, which fails without a system error, does not report the code of
  // some earlier call.
  errno = 0;
  struct tm value = {};
  if (Path_Exists(path) &&
      Platform_GetFileTime(path, nullptr, false, creation ? &value : nullptr, nullptr, creation ? nullptr : &value))
    *time = Time_ConvertGMTTmToEncoded(value);
  if (*time == 0) return Fail(operation, path, error);
  SetError(error, 0);
  return true;
}

bool IsSeparator(char c) { return c == '/' || c == '\\'; }

bool IsDirectoryNow(const char* path) {
  struct stat status;
  return Platform_Stat(path, &status) && S_ISDIR(status.st_mode);
}

// Path_CreateDirectory's work on a resolved path without a trailing
// separator: finds the deepest level that exists, then makes the missing
// ones below it, parents first. Iterative and linear in the path's length,
// so a path of thousands of levels costs no stack and no copies per level.
bool CreateLevels(std::string path, int* error) {
  // PATH_MAX includes the terminating null, hence `>=`. The check comes before the first create,
  // so a path that is too long leaves no partly made levels behind.
  if (path.size() >= PATH_MAX) {
    LOG_DEBUG("Unable to create directory (%.64s...): the path is longer than the system takes", path.c_str());
    SetError(error, ENAMETOOLONG + kPlatformErrnoBase);
    return false;
  }
  // Ends of the levels still to make, deepest first.
  std::vector<size_t> missing;
  size_t end = path.size();
  // Cuts the path in place: a null at `end` makes the buffer read as that level, and the kept
  // character is put back after the status call. With only "/a" present, "/a/b/c" stores the ends
  // 6 and 4 and stops at 2.
  for (;;) {
    const char kept = path[end];
    path[end] = '\0';
    struct stat status;
    const bool exists = Platform_Stat(path.c_str(), &status);
    path[end] = kept;
    if (exists && S_ISDIR(status.st_mode)) break;
    missing.push_back(end);
    if (exists) break;  // not a directory: the create below reports it
    size_t cut = end;
    while (cut > 0 && !IsSeparator(path[cut - 1])) --cut;
    if (cut == 0) break;  // the first level of a relative path
    while (cut > 1 && IsSeparator(path[cut - 1])) --cut;
    if (cut == 1 && IsSeparator(path[0])) break;  // the parent is the root
    end = cut;
  }
  // Reverse order makes "/a/b" before "/a/b/c" in the example above. Levels made before a failure
  // stay.
  for (auto level = missing.rbegin(); level != missing.rend(); ++level) {
    const char kept = path[*level];
    path[*level] = '\0';
    const bool made = Platform_CreateDirectory(path.c_str());
    const int code = made ? 0 : Platform_GetLastError();
    // "Already exists" is fine when a directory is there now, as when another process made it
    // after the status call. A file in the way fails this test.
    const bool fine = made || (Platform_ErrorAlreadyExists(code) && IsDirectoryNow(path.c_str()));
    if (!fine) {
      LOG_DEBUG("Unable to create directory (%s) [LE: %d:%.8X]", path.c_str(), code, static_cast<unsigned>(code));
      SetError(error, code);
      return false;
    }
    // Puts the separator back, or the next, longer level would still end here.
    path[*level] = kept;
  }
  return true;
}

bool ReadMode(const std::string& path, mode_t* mode) {
  struct stat status;
  if (!Platform_LStat(path.c_str(), &status)) {
    LOG_DEBUG("GetMode(%s) failed [LE: %d]", path.c_str(), Platform_GetLastError());
    return false;
  }
  *mode = status.st_mode;
  return true;
}

}  // namespace

bool Path_Stat(const char* path, bool follow_links, struct stat* status) {
  CHECK_POINTER(status);
  const std::string resolved = Prepare(path);
  return follow_links ? Platform_Stat(resolved.c_str(), status) : Platform_LStat(resolved.c_str(), status);
}

bool Path_Exists(const char* path) { return Platform_FileExists(Prepare(path).c_str()); }

bool Path_IsDirectory(const char* path) {
  struct stat status;
  return Path_Stat(path, false, &status) && S_ISDIR(status.st_mode);
}

bool Path_DirectoryExists(const char* path) {
  struct stat status;
  return Path_Stat(path, true, &status) && S_ISDIR(status.st_mode);
}

// A trailing separator would make lstat follow the link and report its target, so one is dropped;
// "/" alone stays. A missing path answers false.
bool Path_IsSymLink(const char* path) {
  CHECK_POINTER(path);
  std::string text = path;
  if (text.size() > 1 && IsSeparator(text.back())) text.pop_back();
  struct stat status;
  return ::lstat(text.c_str(), &status) == 0 && S_ISLNK(status.st_mode);
}

int64_t Path_GetFileSize(const char* path) {
  struct stat status;
  return Path_Stat(path, false, &status) ? static_cast<int64_t>(status.st_size) : -1;
}

bool Path_GetCreationTime(const char* path, double* time, int* error) {
  return GetTime("GetCreationTime", Prepare(path).c_str(), true, time, error);
}

bool Path_GetModifiedTime(const char* path, double* time, int* error) {
  return GetTime("GetModifiedTime", Prepare(path).c_str(), false, time, error);
}

// A failure leaves 0 in `*attributes`. It is logged only when the caller does not take the code,
// so EraseTree can probe a missing path without a log line.
bool Path_GetAttributes(const char* path, int* attributes, int* error) {
  CHECK_POINTER(attributes);
  const std::string resolved = Prepare(path);
  if (Platform_GetFileAttributes(nullptr, resolved.c_str(), attributes)) {
    SetError(error, 0);
    return true;
  }
  *attributes = 0;
  const int code = Platform_GetLastError();
  if (error != nullptr)
    *error = code;
  else
    LOG_DEBUG("GetAttributes(%s) failed [LE: %d]", resolved.c_str(), code);
  return false;
}

std::string Path_ReadLink(const char* path) { return Platform_GetSymLink(Prepare(path).c_str()); }

// Follows one link per round and returns the first path that is no link, even when nothing exists
// there. A chain of 25 links still resolves; a longer one or a cycle gives an empty string.
std::string Path_FollowLink(const char* path) {
  CHECK_POINTER(path);
  std::string work = path;
  Path_Fix(work, kPathFixKeepSeparator | kPathFixRemoveTrailing);
  if (!Path_IsSymLink(work.c_str())) return work;
  for (int link = 0; link < kMaximumLinks; ++link) {
    const std::string target = Platform_GetSymLink(work.c_str());
    if (target.empty()) return {};
    const bool replaces = IsSeparator(target[0]) || (target.size() > 1 && std::isalpha(static_cast<unsigned char>(target[0])) && target[1] == ':');
    if (replaces) {
      work = target;
    } else {
      // A relative target counts from the directory that holds the link, not from the working
      // directory: "/a/b/link" pointing to "../c" becomes "/a/b/../c" before Path_Fix.
      size_t cut = work.size();
      while (cut > 0 && !IsSeparator(work[cut - 1])) --cut;
      work = work.substr(0, cut) + target;
      Path_Fix(work, kPathFixKeepSeparator | kPathFixRemoveTrailing);
    }
    if (!Path_IsSymLink(work.c_str())) return work;
  }
  return {};
}

// With `names_file`, "/a/b/f.txt" is cut to "/a/b/" and then to "/a/b". An empty rest means there
// is nothing to make and succeeds. `*error` is set to 0 first because CreateLevels writes it only
// on failure.
bool Path_CreateDirectory(const char* path, bool names_file, int* error) {
  CHECK_POINTER(path);
  SetError(error, 0);
  std::string directory = Path_Resolve(std::string_view(path));
  // Resolved paths separate with '/' only; a ':' belongs to the file name.
  if (names_file) directory.resize(directory.rfind('/') == std::string::npos ? 0 : directory.rfind('/') + 1);
  if (directory.size() > 1 && IsSeparator(directory.back())) directory.pop_back();
  if (directory.empty()) return true;
  return CreateLevels(std::move(directory), error);
}

bool Path_CreateSymLink(const char* link_path, const char* target, bool target_is_directory) {
  CHECK_POINTER(target);
  return Platform_CreateSymLink(Prepare(link_path).c_str(), target, target_is_directory);
}

bool Path_SetModifiedTime(const char* path, double time, int* error) {
  const std::string resolved = Prepare(path);
  struct tm value = {};
  errno = 0;
  if (Path_Exists(resolved.c_str()) && Time_ConvertEncodedToGMTTm(time, &value) &&
      Platform_SetFileTime(resolved.c_str(), nullptr, false, nullptr, nullptr, &value)) {
    SetError(error, 0);
    return true;
  }
  // A time that cannot be converted may leave errno at 0; EINVAL then gives the caller a code that
  // does not read as success.
  if (errno == 0) errno = EINVAL;
  return Fail("SetModifiedTime", resolved.c_str(), error);
}

bool Path_SetMode(const char* path, int mode, int* error) {
  const std::string resolved = Prepare(path);
  if (Path_Exists(resolved.c_str()) && Platform_ChangeMode(nullptr, resolved.c_str(), mode)) {
    SetError(error, 0);
    return true;
  }
  return Fail("SetMode", resolved.c_str(), error);
}

bool Path_SetGroup(const char* path, const char* group) {
  CHECK_POINTER(path);
  CHECK_POINTER(group);
  return Platform_SetFileGroup(path, group);
}

bool Path_SetAttributes(const char* path, int attributes, int* error) {
  const std::string resolved = Prepare(path);
  if (Platform_SetFileAttributes(nullptr, resolved.c_str(), attributes)) {
    SetError(error, 0);
    return true;
  }
  return Fail("SetAttributes", resolved.c_str(), error);
}

// Immutable flags go first because they would make the mode change fail; owner write and the
// read-only attribute follow. The first failing step ends the work with false.
bool Path_EnsureWritable(const char* path) {
  const std::string resolved = Prepare(path);
  if (!Platform_EnsurePathMutable(resolved.c_str())) return false;
  mode_t mode = 0;
  if (!ReadMode(resolved, &mode)) return false;
  if ((mode & S_IWUSR) == 0) {
    // A mode of 0444 becomes 0644; the mask takes off the file type bits that st_mode also
    // carries.
    if (!Path_SetMode(resolved.c_str(), (mode | S_IWUSR) & 07777, nullptr)) return false;
    // The mode is read back, so a change that was accepted but did not take effect also fails.
    if (!ReadMode(resolved, &mode) || (mode & S_IWUSR) == 0) return false;
  }
  int attributes = 0;
  if (!Path_GetAttributes(resolved.c_str(), &attributes, nullptr)) return false;
  if ((attributes & kFileAttributeDirectory) || !(attributes & kFileAttributeReadOnly)) return true;
  if (!Path_SetAttributes(resolved.c_str(), attributes & ~kFileAttributeReadOnly, nullptr)) return false;
  return Path_GetAttributes(resolved.c_str(), &attributes, nullptr) && !(attributes & kFileAttributeReadOnly);
}
