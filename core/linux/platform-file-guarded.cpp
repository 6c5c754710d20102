// Writing where another user may have planted names: the folders a process
// does not own, or that others can write.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "core/core.h"
#include "core/files/path.h"
#include "core/platform/platform-file.h"

namespace {

// How often a file that vanished between the create and the open is tried
// again.
constexpr int kOpenAttempts = 3;

// A folder whose names only the effective user changes.
bool IsOwnFolder(const struct stat& status) {
  return S_ISDIR(status.st_mode) && status.st_uid == geteuid() && (status.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

bool IsOwnSingleFile(const struct stat& status) {
  return S_ISREG(status.st_mode) && status.st_uid == geteuid() && status.st_nlink == 1;
}

int CloseKeepingError(int descriptor, int code) {
  ::close(descriptor);
  errno = code;
  return -1;
}

// In a folder of others: the last name is never followed, a new file is
// made, an existing one is taken only as a single regular file of ours, and
// only then truncated.
int OpenAmongOthers(int folder, const char* name, int flags, mode_t mode) {
  const int base = (flags & ~(O_CREAT | O_EXCL | O_TRUNC)) | O_NOFOLLOW | O_CLOEXEC;
  for (int attempt = 0; attempt < kOpenAttempts; ++attempt) {
    if (flags & O_CREAT) {
      const int created = ::openat(folder, name, base | O_CREAT | O_EXCL, mode);
      if (created >= 0 || errno != EEXIST || (flags & O_EXCL)) return created;
    }
    // Not blocking: a FIFO planted in the name must not hold the open.
    const int existing = ::openat(folder, name, base | O_NONBLOCK);
    if (existing < 0) {
      if (errno == ENOENT && (flags & O_CREAT)) continue;
      return -1;
    }
    struct stat status;
    if (::fstat(existing, &status) != 0) return CloseKeepingError(existing, errno);
    if (!IsOwnSingleFile(status)) return CloseKeepingError(existing, S_ISLNK(status.st_mode) ? ELOOP : EPERM);
    if ((flags & O_NONBLOCK) == 0) {
      const int status_flags = ::fcntl(existing, F_GETFL);
      if (status_flags < 0 || ::fcntl(existing, F_SETFL, status_flags & ~O_NONBLOCK) != 0)
        return CloseKeepingError(existing, errno);
    }
    if ((flags & O_TRUNC) && (flags & O_ACCMODE) != O_RDONLY && ::ftruncate(existing, 0) != 0)
      return CloseKeepingError(existing, errno);
    return existing;
  }
  errno = ENOENT;
  return -1;
}

// The folder of `path` opened as a descriptor, and the last name.
int OpenFolderOf(const std::string& path, std::string* name) {
  const size_t slash = path.rfind('/');
  *name = slash == std::string::npos ? path : path.substr(slash + 1);
  if (name->empty() || *name == "." || *name == "..") {
    errno = EISDIR;
    return -1;
  }
  const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  return ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
}

}  // namespace

int Platform_OpenGuarded(const char* path, int flags, int mode) {
  CHECK_POINTER(path);
  const std::string resolved = Path_Resolve(std::string_view(path));
  std::string name;
  const int folder = OpenFolderOf(resolved, &name);
  if (folder < 0) return -1;
  struct stat status;
  if (::fstat(folder, &status) != 0) return CloseKeepingError(folder, errno);
  const int descriptor = IsOwnFolder(status) ? ::openat(folder, name.c_str(), flags | O_CLOEXEC, static_cast<mode_t>(mode))
                                             : OpenAmongOthers(folder, name.c_str(), flags, static_cast<mode_t>(mode));
  const int saved = errno;
  ::close(folder);
  errno = saved;
  return descriptor;
}

bool Platform_IsPrivateFile(const char* path) {
  CHECK_POINTER(path);
  const std::string resolved = Path_Resolve(std::string_view(path));
  std::string name;
  const int folder = OpenFolderOf(resolved, &name);
  if (folder < 0) return false;
  struct stat folder_status, status;
  const bool own = ::fstat(folder, &folder_status) == 0 && IsOwnFolder(folder_status) &&
                   ::fstatat(folder, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 && IsOwnSingleFile(status);
  const int saved = errno;
  ::close(folder);
  errno = saved;
  return own;
}

bool Platform_MakePrivateDirectory(const char* path) {
  CHECK_POINTER(path);
  std::string resolved = Path_Resolve(std::string_view(path));
  while (resolved.size() > 1 && resolved.back() == '/') resolved.pop_back();
  if (resolved.empty()) {
    errno = ENOENT;
    return false;
  }
  // Every missing level is made 0700, as the XDG folders want.
  for (size_t slash = resolved.find('/', 1);; slash = resolved.find('/', slash + 1)) {
    const std::string level = slash == std::string::npos ? resolved : resolved.substr(0, slash);
    struct stat existing;
    if (::stat(level.c_str(), &existing) != 0 && ::mkdir(level.c_str(), 0700) != 0 && errno != EEXIST) return false;
    if (slash == std::string::npos) break;
  }
  const int descriptor = ::open(resolved.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (descriptor < 0) return false;
  struct stat status;
  bool ok = ::fstat(descriptor, &status) == 0;
  if (ok && status.st_uid != geteuid()) {
    errno = EPERM;
    ok = false;
  }
  // A folder an earlier version made open to others is closed now.
  if (ok && (status.st_mode & 077) != 0) ok = ::fchmod(descriptor, status.st_mode & 07700) == 0;
  const int saved = errno;
  ::close(descriptor);
  errno = saved;
  return ok;
}
