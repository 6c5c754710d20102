// The system calls of whole-file replacement: following the target's links,
// creating a sibling with the target's mode and owner, syncing and renaming.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/core.h"
#include "core/files/path.h"
#include "core/platform/platform-file.h"
#include "core/runtime/file-errors.h"

namespace {

// Links followed before the chain counts as a loop (the system's own limit).
constexpr int kMaxLinks = 40;

int CreationMask() {
  // umask can only be read by setting it; put the old value straight back.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return static_cast<int>(mask);
}

std::string DirectoryOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return std::string();
  return path.substr(0, slash + 1);
}

}  // namespace

bool Platform_GetReplaceTarget(const char* path, PlatformReplaceTarget* target) {
  CHECK_POINTER(path);
  CHECK_POINTER(target);
  *target = PlatformReplaceTarget();
  std::string current = Path_Resolve(std::string_view(path));
  for (int hop = 0;; ++hop) {
    struct stat status;
    if (::lstat(current.c_str(), &status) != 0) {
      // A dangling link names the file to create.
      if (errno != ENOENT) return false;
      target->target = current;
      target->mode = 0666 & ~CreationMask();
      return true;
    }
    if (!S_ISLNK(status.st_mode)) {
      target->target = current;
      target->exists = true;
      target->mode = static_cast<int>(status.st_mode & 07777);
      target->owner = static_cast<int>(status.st_uid);
      target->group = static_cast<int>(status.st_gid);
      target->links = static_cast<int>(status.st_nlink);
      return true;
    }
    if (hop == kMaxLinks) {
      errno = ELOOP;
      return false;
    }
    char link[PATH_MAX];
    const ssize_t length = ::readlink(current.c_str(), link, sizeof link - 1);
    if (length < 0) return false;
    const std::string text(link, static_cast<size_t>(length));
    current = !text.empty() && text[0] == '/' ? text : DirectoryOf(current) + text;
  }
}

int Platform_CreateSibling(const PlatformReplaceTarget& target, std::string* sibling) {
  CHECK_POINTER(sibling);
  std::string name = target.target + kPlatformSiblingInfix + "XXXXXX";
  const int descriptor = ::mkostemp(name.data(), O_CLOEXEC);
  if (descriptor < 0) return -1;
  // mkostemp makes the file 0600; a save must not change who may read it.
  // Giving the file away is allowed only to the privileged: a refusal keeps
  // the saver's own ownership, like any newly written file.
  if ((target.exists && (target.owner >= 0 || target.group >= 0) &&
       ::fchown(descriptor, static_cast<uid_t>(target.owner), static_cast<gid_t>(target.group)) != 0 &&
       errno != EPERM) ||
      ::fchmod(descriptor, static_cast<mode_t>(target.mode)) != 0) {
    const int error = errno;
    ::close(descriptor);
    ::unlink(name.c_str());
    errno = error;
    return -1;
  }
  *sibling = std::move(name);
  return descriptor;
}

std::string Platform_DescriptorLabel(int descriptor) {
  if (test::UnitTest::file_calls_ == nullptr) return "";
  return Platform_GetRealPath(("/proc/self/fd/" + std::to_string(descriptor)).c_str());
}

bool Platform_DataSync(int descriptor) {
  int result;
  do result = ::fdatasync(descriptor);
  while (result != 0 && errno == EINTR);
  if (result == 0 && test::UnitTest::file_calls_ != nullptr)
    test::UnitTest::FileCallRecord("datasync " + Platform_DescriptorLabel(descriptor));
  return result == 0;
}

bool Platform_SyncDirectory(const char* path) {
  CHECK_POINTER(path);
  const int descriptor = ::open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (descriptor < 0) return false;
  int result;
  do result = ::fsync(descriptor);
  while (result != 0 && errno == EINTR);
  // Some file systems (network and user-space ones) cannot sync a folder:
  // its names are then as durable as they make them.
  if (result != 0 && (errno == EINVAL || errno == ENOTSUP)) result = 0;
  const int error = errno;
  ::close(descriptor);
  errno = error;
  if (result == 0) test::UnitTest::FileCallRecord(std::string("syncdir ") + path);
  return result == 0;
}

bool Platform_CloseDescriptor(int descriptor) { return ::close(descriptor) == 0; }

bool Platform_Rename(const char* source, const char* destination) {
  CHECK_POINTER(source);
  CHECK_POINTER(destination);
  if (::rename(source, destination) != 0) return false;
  test::UnitTest::FileCallRecord(std::string("rename ") + source + " " + destination);
  return true;
}
