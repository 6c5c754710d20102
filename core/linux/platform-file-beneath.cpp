// Reading below a root with links followed only beneath it, and folders
// resolved below it by the kernel in one call.
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <string>
#include <string_view>

#include "core/core.h"
#include "core/platform/platform-file-below.h"

namespace {

// Accepts only relative paths of plain parts: "a/b" passes, while "/a" and "a//b" contain an empty
// part and "a/../b" is refused for its "..".
bool ValidName(std::string_view name) {
  if (name.empty()) return false;
  size_t start = 0;
  // The comparison includes the size so that a trailing slash is caught: in "a/" the second pass
  // starts at 2, the size, and finds an empty part.
  while (start <= name.size()) {
    size_t end = name.find('/', start);
    if (end == std::string_view::npos) end = name.size();
    const std::string_view part = name.substr(start, end - start);
    if (part.empty() || part == "." || part == "..") return false;
    start = end + 1;
  }
  return true;
}

// Empty on failure, which OpenChecked takes as not beneath. readlink writes no terminator, so the
// returned length bounds the text.
std::string DescriptorPath(int descriptor) {
  char link[64];
  snprintf(link, sizeof link, "/proc/self/fd/%d", descriptor);
  char target[PATH_MAX];
  const ssize_t length = ::readlink(link, target, sizeof target - 1);
  return length > 0 ? std::string(target, static_cast<size_t>(length)) : std::string();
}

// Without openat2 (an old kernel, a seccomp filter): open, then make sure the
// file found lies under the root's own path.
int OpenChecked(int root, const char* name, int flags) {
  const int descriptor = ::openat(root, name, flags);
  if (descriptor < 0) return -1;
  const std::string root_path = DescriptorPath(root);
  const std::string path = DescriptorPath(descriptor);
  // The slash test keeps a root "/srv/a" from accepting "/srv/ab"; a root of "/" already ends in
  // one. The size test comes first and keeps the index in range.
  const bool beneath = !root_path.empty() && path.size() > root_path.size() &&
                       path.compare(0, root_path.size(), root_path) == 0 &&
                       (root_path.back() == '/' || path[root_path.size()] == '/');
  if (!beneath) {
    ::close(descriptor);
    errno = EXDEV;
    return -1;
  }
  return descriptor;
}

}  // namespace

int Platform_OpenReadBeneath(int root, const char* name, struct stat* status) {
  CHECK_POINTER(name);
  CHECK_POINTER(status);
  if (!ValidName(name)) {
    errno = EINVAL;
    return -1;
  }
  // O_NONBLOCK keeps the open of a FIFO from waiting for a writer, so that the regular-file test
  // below gets to reject it.
  const int flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;
  open_how how = {};
  how.flags = static_cast<uint64_t>(flags);
  // Links may be followed while they stay below the root; one that leaves it fails with EXDEV, the
  // code OpenChecked sets as well.
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
  int descriptor = static_cast<int>(::syscall(SYS_openat2, root, name, &how, sizeof how));
  if (descriptor < 0 && (errno == ENOSYS || errno == EPERM)) descriptor = OpenChecked(root, name, flags);
  if (descriptor < 0) return -1;
  if (::fstat(descriptor, status) != 0 || !S_ISREG(status->st_mode)) {
    ::close(descriptor);
    errno = EINVAL;
    return -1;
  }
  return descriptor;
}

int Platform_OpenExistingBelow(int root, const char* name, int flags, struct stat* status) {
  CHECK_POINTER(name);
  CHECK_POINTER(status);
  if (!ValidName(name)) {
    errno = EINVAL;
    return -1;
  }
  // Cleared on the kernel's first refusal: the walk answers from then on.
  static std::atomic<bool> resolve_beneath{true};
  int descriptor = -1;
  if (resolve_beneath.load(std::memory_order_relaxed)) {
    open_how how = {};
    how.flags = static_cast<uint64_t>(flags | O_NOFOLLOW | O_CLOEXEC);
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
    do {
      descriptor = static_cast<int>(::syscall(SYS_openat2, root, name, &how, sizeof how));
    } while (descriptor < 0 && (errno == EINTR || errno == EAGAIN));
    if (descriptor < 0 && (errno == ENOSYS || errno == EPERM)) resolve_beneath.store(false, std::memory_order_relaxed);
  }
  // The flag is read again, so the very call that met the refusal also takes the walk. Relaxed
  // order is enough because the flag guards no other data.
  if (!resolve_beneath.load(std::memory_order_relaxed))
    descriptor = Platform_OpenBelow(root, name, flags, 0, kBelowParentsExisting);
  if (descriptor < 0) return -1;
  if (::fstat(descriptor, status) != 0) {
    // close may overwrite errno, so the error of fstat is saved around it.
    const int error = errno;
    ::close(descriptor);
    errno = error;
    return -1;
  }
  return descriptor;
}

// O_PATH gives a descriptor that can serve as the base of further openat calls but cannot list the
// folder. There is no fallback here: without openat2 the result is -1 with ENOSYS, which a caller
// can tell from a missing folder's ENOENT.
int Platform_OpenFolderBelow(int root, const char* folder) {
  CHECK_POINTER(folder);
  if (!ValidName(folder)) {
    errno = EINVAL;
    return -1;
  }
  open_how how = {};
  how.flags = static_cast<uint64_t>(O_PATH | O_DIRECTORY | O_CLOEXEC);
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
  int descriptor = -1;
  do {
    descriptor = static_cast<int>(::syscall(SYS_openat2, root, folder, &how, sizeof how));
  } while (descriptor < 0 && (errno == EINTR || errno == EAGAIN));
  // A seccomp filter that refuses openat2 answers EPERM: the same as none.
  if (descriptor < 0 && errno == EPERM) errno = ENOSYS;
  return descriptor;
}
