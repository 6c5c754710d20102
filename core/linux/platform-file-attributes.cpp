// File attributes, times and ownership.
//
// Read-only is a file without any write permission, hidden is a name that
// begins with "."; Linux keeps a birth time only where the file system does,
// and cannot set one.
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "core/core.h"
#include "core/linux/platform-linux.h"
#include "core/files/path.h"
#include "core/platform/platform-file.h"
#include "core/runtime/time.h"

namespace {

constexpr mode_t kWriteBits = S_IWUSR | S_IWGRP | S_IWOTH;
constexpr mode_t kExecuteBits = S_IXUSR | S_IXGRP | S_IXOTH;
// What "Everyone", "Users" and "Authenticated" grant: read and execute to
// all, write to owner and group only.
constexpr mode_t kSharedMode = S_IRWXU | S_IRWXG | S_IROTH | S_IXOTH;

std::string Resolve(const char* path) { return Path_Resolve(std::string_view(path)); }

bool StartsWithNoCase(const char* text, const char* prefix) { return strncasecmp(text, prefix, strlen(prefix)) == 0; }

// A null output counts as converted, which lets callers of Platform_GetFileTime pass null for a
// time they do not want.
bool ToTm(time_t seconds, struct tm* out) { return out == nullptr || Time_ConvertEncodedToGMTTm(static_cast<double>(seconds), out); }

// UTIME_OMIT tells utimensat to leave that time as it is, so null keeps the file's present value.
// Times are set in whole seconds.
struct timespec ToTimespec(const struct tm* value) {
  if (value == nullptr) return {0, UTIME_OMIT};
  return {static_cast<time_t>(Time_ConvertGMTTmToEncoded(*value)), 0};
}

}  // namespace

namespace core::platform {

// Read-only needs all three write bits clear, executable all three execute bits set: mode 0744 is
// neither.
int FileAttributes(const struct stat& status, std::string_view name) {
  int attributes = 0;
  if ((status.st_mode & kWriteBits) == 0) attributes |= kFileAttributeReadOnly;
  if (!name.empty() && name[0] == '.') attributes |= kFileAttributeHidden;
  if ((status.st_mode & kExecuteBits) == kExecuteBits) attributes |= kFileAttributeExecutable;
  if (S_ISDIR(status.st_mode)) attributes |= kFileAttributeDirectory;
  if (S_ISLNK(status.st_mode)) attributes |= kFileAttributeSymLink;
  return attributes;
}

// Describes a link itself, not its target. Where no birth time is reported, STATX_BTIME is absent
// from the returned mask and the modification time stands in for it. The outputs are written only
// on success.
bool FileTimes(const char* path, time_t* creation, time_t* access, time_t* modification) {
  struct statx status;
  if (::statx(AT_FDCWD, path, AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS | STATX_BTIME, &status) != 0) return false;
  *creation = (status.stx_mask & STATX_BTIME) ? status.stx_btime.tv_sec : status.stx_mtime.tv_sec;
  *access = status.stx_atime.tv_sec;
  *modification = status.stx_mtime.tv_sec;
  return true;
}

}  // namespace core::platform

bool Platform_GetFileAttributes(void* ignored, const char* path, int* attributes) {
  CHECK_POINTER(path);
  CHECK_POINTER(attributes);
  *attributes = 0;
  struct stat status;
  if (!Platform_LStat(path, &status)) return false;
  *attributes = core::platform::FileAttributes(status, Path_RemoveDirectory(Path_FixSlash(std::string_view(path), false)));
  return true;
}

bool Platform_SetFileAttributes(void* ignored, const char* path, int attributes) {
  CHECK_POINTER(path);
  // A request for none of these three succeeds without looking at the file. Hidden alone still
  // requires the file to exist but changes nothing, since it is part of the name.
  const int requested = attributes & (kFileAttributeReadOnly | kFileAttributeHidden | kFileAttributeExecutable);
  if (requested == 0) return true;
  struct stat status;
  if (!Platform_LStat(path, &status)) return false;
  const std::string resolved = Resolve(path);
  // The mask keeps setuid, setgid and sticky along with the permissions, so chmod does not drop
  // them from the request.
  mode_t mode = status.st_mode & 07777;
  // Attributes are only added; leaving one out does not clear it. The mode carries over between
  // the steps: 0644 with both requested becomes 0755, then 0555. If the second chmod fails, the
  // first change stays.
  if ((attributes & kFileAttributeExecutable) && (mode & kExecuteBits) != kExecuteBits) {
    mode |= kExecuteBits;
    if (::chmod(resolved.c_str(), mode) != 0) return false;
  }
  if ((attributes & kFileAttributeReadOnly) && (mode & kWriteBits) != 0) {
    mode &= ~kWriteBits;
    if (::chmod(resolved.c_str(), mode) != 0) return false;
  }
  return true;
}

bool Platform_GetFileTime(const char* path, void* ignored, bool ignored_flag, struct tm* creation, struct tm* access,
                          struct tm* modification) {
  CHECK_POINTER(path);
  time_t created = 0, accessed = 0, modified = 0;
  if (!core::platform::FileTimes(Resolve(path).c_str(), &created, &accessed, &modified)) return false;
  // All three conversions run before their results are combined; joined directly with &&, one
  // failure would leave the later outputs unfilled.
  const bool converted_creation = ToTm(created, creation);
  const bool converted_access = ToTm(accessed, access);
  const bool converted_modification = ToTm(modified, modification);
  return converted_creation && converted_access && converted_modification;
}

bool Platform_SetFileTime(const char* path, void* ignored, bool ignored_flag, const struct tm* creation,
                          const struct tm* access, const struct tm* modification) {
  CHECK_POINTER(path);
  const std::string resolved = Resolve(path);
  // With neither time to set, the call only tells whether the path exists. A creation time given
  // alone ends here too.
  if (access == nullptr && modification == nullptr) {
    struct stat status;
    return ::lstat(resolved.c_str(), &status) == 0;
  }
  // utimensat expects the access time first and the modification time second.
  const struct timespec times[2] = {ToTimespec(access), ToTimespec(modification)};
  return ::utimensat(AT_FDCWD, resolved.c_str(), times, 0) == 0;
}

// Shared names match by prefix and without regard to case, so "Authenticated Users" sets
// kSharedMode. Any other name is tried as a user before a group: where both exist, the owner
// changes and the group stays. An id of -1 tells chown to keep the present one.
bool Platform_SetFileGroup(const char* path, const char* name) {
  CHECK_POINTER(path);
  CHECK_POINTER(name);
  if (StartsWithNoCase(name, "Everyone") || StartsWithNoCase(name, "Users") || StartsWithNoCase(name, "Authenticated"))
    return ::chmod(path, kSharedMode) == 0;
  if (const auto uid = core::platform::UserIdByName(name)) return ::chown(path, *uid, static_cast<gid_t>(-1)) == 0;
  if (const auto gid = core::platform::GroupIdByName(name)) return ::chown(path, static_cast<uid_t>(-1), *gid) == 0;
  errno = EINVAL;
  return false;
}
