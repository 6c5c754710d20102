// Copying and moving files: data through copy_file_range (sendfile, then
// read/write where the kernel or the file systems refuse), then owner, mode,
// extended attributes (POSIX ACLs are system.posix_acl_* attributes) and
// times.
#include <fcntl.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/files/path-fs.h"
#include "core/runtime/log.h"
#include "core/files/path.h"
#include "core/platform/platform-file.h"

namespace {

constexpr size_t kChunk = 1 << 20;

std::string Resolve(const char* path) { return Path_Resolve(std::string_view(path)); }

// Closes on scope exit, keeping errno.
class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ < 0) return;
    const int saved = errno;
    ::close(fd_);
    errno = saved;
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }
  bool Close() {
    const int fd = fd_;
    fd_ = -1;
    return ::close(fd) == 0;
  }

 private:
  int fd_;
};

enum class Mechanism { kCopyRange, kSendFile, kReadWrite };

// One step of at most kChunk bytes; 0 at the end, -1 on failure. Falls back
// to the next mechanism when one is not available for these descriptors.
ssize_t CopyChunk(int in, int out, Mechanism* mechanism) {
  for (;;) {
    ssize_t moved = -1;
    switch (*mechanism) {
      case Mechanism::kCopyRange:
        moved = ::copy_file_range(in, nullptr, out, nullptr, kChunk, 0);
        break;
      case Mechanism::kSendFile:
        moved = ::sendfile(out, in, nullptr, kChunk);
        break;
      case Mechanism::kReadWrite: {
        std::vector<char> buffer(kChunk);
        moved = ::read(in, buffer.data(), buffer.size());
        for (ssize_t written = 0; moved > 0 && written < moved;) {
          const ssize_t step = ::write(out, buffer.data() + written, static_cast<size_t>(moved - written));
          if (step < 0 && errno == EINTR) continue;
          if (step <= 0) return -1;
          written += step;
        }
        break;
      }
    }
    if (moved >= 0) return moved;
    if (errno == EINTR) continue;
    const bool unavailable = errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP || errno == EBADF;
    if (!unavailable || *mechanism == Mechanism::kReadWrite) return -1;
    *mechanism = *mechanism == Mechanism::kCopyRange ? Mechanism::kSendFile : Mechanism::kReadWrite;
  }
}

// Best effort: a destination file system without extended attributes keeps
// the plain mode, which already carries the ACL's mask.
void CopyExtendedAttributes(int in, int out, const char* destination) {
  ssize_t size = ::flistxattr(in, nullptr, 0);
  if (size <= 0) return;
  std::vector<char> names(static_cast<size_t>(size));
  size = ::flistxattr(in, names.data(), names.size());
  if (size <= 0) return;
  for (const char* name = names.data(); name < names.data() + size; name += strlen(name) + 1) {
    const ssize_t length = ::fgetxattr(in, name, nullptr, 0);
    if (length < 0) continue;
    std::vector<char> value(static_cast<size_t>(length));
    if (::fgetxattr(in, name, value.data(), value.size()) != length ||
        ::fsetxattr(out, name, value.data(), value.size(), 0) != 0)
      LOG_DEBUG("Unable to copy attribute %s to %s [%d]", name, destination, errno);
  }
}

void CopyMetadata(int in, int out, const struct stat& status, const char* destination) {
  // Ownership only where permitted (a privileged copy keeps it); chown first
  // because it clears set-id bits that the mode then restores.
  if (::fchown(out, status.st_uid, status.st_gid) != 0) errno = 0;
  ::fchmod(out, status.st_mode & 07777);
  CopyExtendedAttributes(in, out, destination);
  const struct timespec times[2] = {status.st_atim, status.st_mtim};
  ::futimens(out, times);
}

void Flush(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

// The device of the path, or of its nearest existing parent; 0 when none.
dev_t VolumeOf(const std::string& path) {
  struct stat status;
  std::string walk = path;
  while (::lstat(walk.c_str(), &status) != 0) {
    const size_t slash = walk.rfind('/');
    if (slash == std::string::npos || walk == "/") return 0;
    walk.resize(slash == 0 ? 1 : slash);
  }
  return status.st_dev;
}

bool Rename(const std::string& source, const std::string& destination, bool replace) {
  if (replace) return ::rename(source.c_str(), destination.c_str()) == 0;
  if (::renameat2(AT_FDCWD, source.c_str(), AT_FDCWD, destination.c_str(), RENAME_NOREPLACE) == 0) return true;
  if (errno != EINVAL && errno != ENOSYS) return false;
  // A file system without no-replace renames: the caller's existence test
  // is the best there is.
  return ::rename(source.c_str(), destination.c_str()) == 0;
}

// Across volumes: copy beside the destination, then rename into place, so
// that a failure never touches an existing destination.
bool MoveByCopy(const std::string& source, const std::string& destination, int flags, void* user,
                PlatformProgressCallback progress) {
  std::string temporary(Path_RemoveFilename(std::string_view(destination)));
  temporary += "." + std::string(Path_RemoveDirectory(destination)) + ".XXXXXX";
  const int fd = ::mkstemp(temporary.data());
  if (fd < 0) return false;
  ::close(fd);
  if (!Platform_CopyFileWithProgress(source.c_str(), temporary.c_str(), false, user, progress) ||
      !Rename(temporary, destination, (flags & kPlatformMoveReplace) != 0)) {
    const int saved = errno;
    ::unlink(temporary.c_str());
    errno = saved;
    return false;
  }
  if (::unlink(source.c_str()) != 0) LOG_DEBUG("Unable to remove moved file (%s) [%d]", source.c_str(), errno);
  if (flags & kPlatformMoveFlush) Flush(destination);
  return true;
}

}  // namespace

bool Platform_CopyFileWithProgress(const char* source, const char* destination, bool fail_if_exists, void* user,
                                   PlatformProgressCallback progress) {
  if (source == nullptr || destination == nullptr) return false;
  const std::string from = Resolve(source), to = Resolve(destination);
  struct stat status;
  if (fail_if_exists && ::lstat(to.c_str(), &status) == 0) {
    errno = EEXIST;
    return false;
  }
  Descriptor in(::open(from.c_str(), O_RDONLY | O_CLOEXEC));
  if (in.get() < 0 || ::fstat(in.get(), &status) != 0) return false;
  if (S_ISDIR(status.st_mode)) {
    errno = EISDIR;
    return false;
  }
  // Truncating the destination would destroy a source that is the same file.
  struct stat existing;
  if (::stat(to.c_str(), &existing) == 0 && existing.st_dev == status.st_dev && existing.st_ino == status.st_ino) {
    errno = EINVAL;
    return false;
  }
  const int create = O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | (fail_if_exists ? O_EXCL : 0);
  Descriptor out(::open(to.c_str(), create, S_IRUSR | S_IWUSR));
  if (out.get() < 0) return false;

  const int64_t total = status.st_size;
  int64_t copied = 0;
  bool copying = progress == nullptr || progress(user, 0, total);
  Mechanism mechanism = Mechanism::kCopyRange;
  while (copying) {
    const ssize_t moved = CopyChunk(in.get(), out.get(), &mechanism);
    if (moved <= 0) {
      copying = moved == 0;
      break;
    }
    copied += moved;
    if (progress != nullptr && !progress(user, copied, total)) {
      errno = ECANCELED;
      copying = false;
    }
  }
  if (copying) {
    CopyMetadata(in.get(), out.get(), status, to.c_str());
    if (out.Close()) return true;
  }
  const int saved = errno;
  ::unlink(to.c_str());
  errno = saved;
  return false;
}

bool Platform_MoveFileWithProgress(const char* source, const char* destination, int flags, void* user,
                                   PlatformProgressCallback progress) {
  if (source == nullptr || destination == nullptr) return false;
  const bool replace = (flags & kPlatformMoveReplace) != 0;
  if (!replace && Path_Exists(destination)) {
    errno = EEXIST;
    return false;
  }
  const std::string from = Resolve(source), to = Resolve(destination);
  struct stat status;
  if (::lstat(from.c_str(), &status) != 0) return false;
  const bool other_volume = status.st_dev != VolumeOf(to);
  if (other_volume && !(flags & kPlatformMoveCopyAllowed)) {
    errno = EXDEV;
    return false;
  }
  if (other_volume && progress != nullptr) return MoveByCopy(from, to, flags, user, progress);
  if (!Rename(from, to, replace)) return false;
  if (progress != nullptr) progress(user, status.st_size, status.st_size);
  if (flags & kPlatformMoveFlush) Flush(to);
  return true;
}

bool Platform_MoveFile(void* ignored, const char* source, const char* destination, int flags) {
  return Platform_MoveFileWithProgress(source, destination, flags, nullptr, nullptr);
}
