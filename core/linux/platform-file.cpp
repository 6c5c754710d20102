// File primitives: opening, status, access, directories, links, find, space.
#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/core.h"
#include "core/files/path-fs.h"
#include "core/linux/platform-linux.h"
#include "core/runtime/log.h"
#include "core/files/path.h"
#include "core/platform/platform-error.h"
#include "core/platform/platform-file.h"
#include "core/runtime/file-errors.h"
#include "core/text/str.h"

// Thin wrappers turn path requests into Linux system calls, and nearly all of them pass the path
// through Resolve first. Failures come back as false, -1, null or an empty string, with errno
// usually left to tell the cause, which is why some functions save it around close. Creating a
// file or directory ends in one shared step that may widen group access, and both deletions first
// ask the test hook for an injected error. A search keeps its stream in the handle but its pattern
// in the caller's PlatformFind, so both must be carried unchanged from the first call to the
// close.
struct PlatformFindHandle {
  DIR* directory;
};

namespace {

// How often a create that raced with a deletion is tried again.
constexpr int kOpenCreateAttempts = 3;

std::string Resolve(const char* path) { return Path_Resolve(std::string_view(path)); }

// Grants each requested right to user, group and others alike, leaving the process umask to narrow
// it at creation. Read plus write gives 0666, which a umask of 022 turns into 0644.
mode_t PermissionBits(int permission) {
  mode_t mode = 0;
  if (permission & kPlatformPermissionRead) mode |= S_IRUSR | S_IRGRP | S_IROTH;
  if (permission & kPlatformPermissionWrite) mode |= S_IWUSR | S_IWGRP | S_IWOTH;
  if (permission & kPlatformPermissionExecute) mode |= S_IXUSR | S_IXGRP | S_IXOTH;
  return mode;
}

// A new file or directory shares its directory's group access: inside a
// group-writable directory, or one owned by another user, it gets group
// write whatever the creation mask removed.
void ApplyGroupWriteRule(const std::string& path, int descriptor) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return;
  const std::string parent = slash == 0 ? "/" : path.substr(0, slash);
  struct stat parent_status, status;
  if (::stat(parent.c_str(), &parent_status) != 0) return;
  // Our own directory without group write is private to us, so the new entry keeps the mode the
  // umask gave it.
  if (parent_status.st_uid == geteuid() && (parent_status.st_mode & S_IWGRP) == 0) return;
  // Works on the descriptor, so a rename in between cannot redirect the change. A file created
  // 0644 becomes 0664; one that already has group write is left alone.
  if (::fstat(descriptor, &status) == 0 && (status.st_mode & S_IWGRP) == 0)
    ::fchmod(descriptor, (status.st_mode & 07777) | S_IWGRP);
}

// Tests run as root, where permissions never stop a deletion; they make one
// fail through the injected file errors instead.
bool InjectedFailure(const std::string& path) {
  const int code = test::UnitTest::FileErrorGet(path.c_str(), true, 0);
  if (code == 0) return false;
  // Codes above kPlatformErrnoBase are shifted errno values: the base plus 13 is stored as 13.
  // Callers then see the failure just as if the system call had set it.
  errno = code > kPlatformErrnoBase ? code - kPlatformErrnoBase : code;
  return true;
}

}  // namespace

// Splits a creating open into an exclusive create and a plain open, because a single O_CREAT call
// would not tell whether the file is new, and only a new file may have its mode widened.
int Platform_Open(const char* path, int flags, int share, int permission) {
  CHECK_POINTER(path);
  const std::string resolved = Resolve(path);
  const mode_t mode = PermissionBits(permission);
  if ((flags & O_CREAT) == 0) return ::open(resolved.c_str(), flags, mode);
  for (int attempt = 0; attempt < kOpenCreateAttempts; ++attempt) {
    const int created = ::open(resolved.c_str(), flags | O_EXCL, mode);
    if (created >= 0) {
      ApplyGroupWriteRule(resolved, created);
      return created;
    }
    // Only an existing name leads on to the plain open, and a caller who asked for O_EXCL wants
    // exactly that reported as the failure.
    if (errno != EEXIST || (flags & O_EXCL)) return -1;
    // O_TRUNC, if given, is still in the flags, so an existing file is emptied here.
    const int existing = ::open(resolved.c_str(), flags & ~O_CREAT, mode);
    // ENOENT means the name vanished after the create saw it, so the loop starts over. A dangling
    // symbolic link gives the same pair of errors on every attempt.
    if (existing >= 0 || errno != ENOENT) return existing;
  }
  return -1;
}

bool Platform_Stat(const char* path, struct stat* status) {
  CHECK_POINTER(path);
  CHECK_POINTER(status);
  std::memset(status, 0, sizeof *status);
  return ::stat(Resolve(path).c_str(), status) == 0;
}

bool Platform_LStat(const char* path, struct stat* status) {
  CHECK_POINTER(path);
  CHECK_POINTER(status);
  std::memset(status, 0, sizeof *status);
  return ::lstat(Resolve(path).c_str(), status) == 0;
}

bool Platform_FStat(int descriptor, struct stat* status) {
  CHECK_POINTER(status);
  std::memset(status, 0, sizeof *status);
  return ::fstat(descriptor, status) == 0;
}

// Looks at the name itself without following it, so a dangling symbolic link counts as existing.
bool Platform_FileExists(const char* path) {
  struct stat status;
  return Platform_LStat(path, &status);
}

bool Platform_Access(const char* path, int mode, bool nearest_directory) {
  CHECK_POINTER(path);
  std::string target = Resolve(path);
  if (nearest_directory) {
    struct stat status;
    while (!target.empty() && !(::stat(target.c_str(), &status) == 0 && S_ISDIR(status.st_mode))) {
      const size_t slash = target.rfind('/');
      target.resize(slash == std::string::npos ? 0 : slash);
    }
    if (target.empty()) return false;
  }
  int how = F_OK;
  if (mode & 1) how |= R_OK;
  if (mode & 2) how |= W_OK;
  return ::access(target.c_str(), how) == 0;
}

bool Platform_ChangeMode(void* ignored, const char* path, int mode) {
  CHECK_POINTER(path);
  return ::chmod(path, static_cast<mode_t>(mode)) == 0;
}

bool Platform_EnsurePathMutable(const char* path) {
  struct stat status;
  if (!Platform_LStat(path, &status)) return false;
  // Symbolic links, devices, FIFOs and sockets are reported mutable without being opened.
  if (!S_ISREG(status.st_mode) && !S_ISDIR(status.st_mode)) return true;
  const int descriptor = ::open(Resolve(path).c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
  // Without a descriptor no inode flag can be read; only a privileged user
  // could have set one.
  if (descriptor < 0) return true;
  int inode_flags = 0;
  bool mutable_now = true;
  // A file system that does not support this request fails it, and the path then counts as
  // mutable.
  if (::ioctl(descriptor, FS_IOC_GETFLAGS, &inode_flags) == 0 && (inode_flags & (FS_IMMUTABLE_FL | FS_APPEND_FL))) {
    // The set request writes the whole flag word, so the other flags read above must be kept in
    // it.
    inode_flags &= ~(FS_IMMUTABLE_FL | FS_APPEND_FL);
    mutable_now = ::ioctl(descriptor, FS_IOC_SETFLAGS, &inode_flags) == 0;
  }
  const int saved = errno;
  ::close(descriptor);
  errno = saved;
  return mutable_now;
}

bool Platform_CreateDirectory(const char* path) {
  if (path == nullptr) return false;
  const std::string resolved = Resolve(path);
  // An existing directory is a failure too, with errno EEXIST.
  if (::mkdir(resolved.c_str(), 0777) != 0) return false;
  const int descriptor = ::open(resolved.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // The directory already exists by now, so failing to open it only skips the group rule and the
  // call still succeeds.
  if (descriptor >= 0) {
    ApplyGroupWriteRule(resolved, descriptor);
    ::close(descriptor);
  }
  return true;
}

bool Platform_RemoveDirectory(const char* path) {
  CHECK_POINTER(path);
  const std::string resolved = Resolve(path);
  if (InjectedFailure(resolved)) return false;
  return ::rmdir(resolved.c_str()) == 0;
}

bool Platform_DeleteFile(void* ignored, const char* path) {
  CHECK_POINTER(path);
  const std::string resolved = Resolve(path);
  if (InjectedFailure(resolved)) return false;
  return ::unlink(resolved.c_str()) == 0;
}

bool Platform_DeleteFileOnReboot(const char* path) { return Platform_DeleteFile(nullptr, path); }

bool Platform_CreateSymLink(const char* link_path, const char* target, bool ignored) {
  CHECK_POINTER(link_path);
  CHECK_POINTER(target);
  const std::string resolved = Resolve(link_path);
  int code = 0;
  if (!Path_CreateDirectory(resolved.c_str(), true, &code)) {
    LOG_ERROR("Unable to create symlink parent directory [%s (%d)]", link_path, code);
    return false;
  }
  // The target is stored exactly as given; only the link's own path is resolved. An existing name
  // is not replaced.
  if (::symlink(target, resolved.c_str()) != 0) {
    LOG_ERROR("Unable to create symbolic link [%s][%d]", resolved.c_str(), errno);
    return false;
  }
  return true;
}

std::string Platform_GetSymLink(const char* link_path) {
  CHECK_POINTER(link_path);
  std::string resolved = Resolve(link_path);
  // With a trailing slash the kernel would follow the link instead of reading it. The size test
  // keeps "/" intact.
  if (resolved.size() > 1 && resolved.back() == '/') resolved.pop_back();
  std::string target = core::platform::ReadLinkText(resolved.c_str());
  if (target.empty()) LOG_ERROR("Unable to read symbolic link [%s][%d]", resolved.c_str(), errno);
  return target;
}

int64_t Platform_GetFreeDiskSpace(const char* directory) {
  CHECK_POINTER(directory);
  std::string resolved = Resolve(directory);
  // The directory must end in a slash; "/data/" is then queried as "/data/.".
  if (resolved.empty() || resolved.back() != '/') {
    LOG_DEBUG("path is invalid (%s)", resolved.c_str());
    return -1;
  }
  resolved.push_back('.');
  struct statvfs info;
  if (::statvfs(resolved.c_str(), &info) != 0) return -1;
  // Counts the blocks open to unprivileged users, in fragment units: 1000 blocks of 4096 bytes
  // give 4096000. Widening before the multiplication avoids overflow in a narrower type.
  return static_cast<int64_t>(info.f_bavail) * static_cast<int64_t>(info.f_frsize);
}

std::string Platform_GetRealPath(const char* path) {
  CHECK_POINTER(path);
  // Given a null buffer, realpath allocates the result, which must be released with free. A
  // missing component makes it fail.
  char* real = ::realpath(Resolve(path).c_str(), nullptr);
  if (real == nullptr) return {};
  std::string text = real;
  ::free(real);
  return text;
}

bool Platform_GetDirectoryIdentity(const char* path, uint64_t* device, uint64_t* inode) {
  CHECK_POINTER(path);
  CHECK_POINTER(device);
  CHECK_POINTER(inode);
  std::string resolved = Resolve(path);
  // A trailing slash would make the open follow a final symbolic link in spite of O_NOFOLLOW.
  if (resolved.size() > 1 && resolved.back() == '/') resolved.pop_back();
  const int fd = ::open(resolved.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat status;
  const bool known = ::fstat(fd, &status) == 0;
  const int saved = errno;
  ::close(fd);
  errno = saved;
  // The outputs are written only on success, so a caller's values survive a failure.
  if (!known) return false;
  *device = status.st_dev;
  *inode = status.st_ino;
  return true;
}

bool Platform_SyncFileSystem(int descriptor) {
  if (::syncfs(descriptor) != 0) return false;
  if (test::UnitTest::file_calls_ != nullptr)
    test::UnitTest::FileCallRecord("syncfs " + Platform_DescriptorLabel(descriptor));
  return true;
}

PlatformFindHandle* Platform_FindFirstFile(const char* pattern, PlatformFind* find) {
  CHECK_POINTER(pattern);
  CHECK_POINTER(find);
  const std::string resolved = Resolve(pattern);
  std::string directory(Path_RemoveFilename(std::string_view(resolved)));
  DIR* stream = ::opendir(directory.empty() ? "." : directory.c_str());
  if (stream == nullptr) return nullptr;
  // Must be set before the first Platform_FindNextFile, which takes both directory and wildcard
  // from it.
  find->search_path = resolved;
  auto* handle = static_cast<PlatformFindHandle*>(MEMORY_ALLOC(sizeof(PlatformFindHandle), kMemoryZeroFill));
  handle->directory = stream;
  if (Platform_FindNextFile(handle, find)) return handle;
  // No entry matched, so the stream and handle are released here and the caller has nothing to
  // close.
  Platform_FindClose(&handle);
  return nullptr;
}

bool Platform_FindNextFile(PlatformFindHandle* handle, PlatformFind* find) {
  if (handle == nullptr) return false;
  CHECK_POINTER(find);
  const std::string_view search = find->search_path;
  const std::string wildcard(Path_RemoveDirectory(search));
  if (wildcard.empty()) return false;
  const std::string directory(search.substr(0, search.size() - wildcard.size()));
  while (const dirent* entry = ::readdir(handle->directory)) {
    if (!String_CompareWildcardWithoutCase(entry->d_name, wildcard.c_str())) continue;
    // Clears what the previous match left behind. If statx fails, say because the file was just
    // deleted, the entry is still returned with its name and these zeros.
    find->attributes = 0;
    find->size = find->allocated_size = 0;
    find->creation_time = find->access_time = find->modification_time = {};
    find->name = entry->d_name;
    find->device = find->inode = 0;
    const std::string path = directory + find->name;
    struct statx info;
    if (::statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS | STATX_BTIME, &info) == 0) {
      // Not every file system records a birth time; the modification time stands in for it.
      const time_t creation = (info.stx_mask & STATX_BTIME) ? info.stx_btime.tv_sec : info.stx_mtime.tv_sec;
      const time_t access = info.stx_atime.tv_sec, modification = info.stx_mtime.tv_sec;
      gmtime_r(&creation, &find->creation_time);
      gmtime_r(&access, &find->access_time);
      gmtime_r(&modification, &find->modification_time);
      find->size = static_cast<int64_t>(info.stx_size);
      // stx_blocks counts 512-byte units whatever the file system's block size, so 8 blocks are
      // 4096 bytes. A sparse file can show less here than in size.
      find->allocated_size = static_cast<int64_t>(info.stx_blocks) * 512;
      struct stat status = {};
      status.st_mode = info.stx_mode;
      find->attributes = core::platform::FileAttributes(status, find->name);
      find->device = makedev(info.stx_dev_major, info.stx_dev_minor);
      find->inode = info.stx_ino;
    }
    return true;
  }
  return false;
}

bool Platform_FindClose(PlatformFindHandle** handle) {
  if (handle == nullptr) return false;
  // The handle is nulled after closing, so a second close through the same variable succeeds and
  // does nothing.
  if (*handle == nullptr) return true;
  // closedir releases the stream even when it reports a failure, so the
  // handle is gone either way.
  const bool closed = ::closedir((*handle)->directory) == 0;
  MEMORY_FREE(*handle);
  *handle = nullptr;
  return closed;
}
