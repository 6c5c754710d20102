// Removal of a tree below a trusted root, immune to symbolic links swapped
// in on the way: nothing is ever resolved by name from "/".
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <string_view>
#include <vector>

#include "core/core.h"
#include "core/platform/platform-file.h"

namespace {

constexpr int kDirectoryFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// Owns one descriptor and closes it on every return. Copying is deleted because two owners would
// close the same number twice.
class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }
  int release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }
  void reset(int fd) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_;
};

// The components of an absolute path; false on "." or ".." or a relative path.
bool Split(std::string_view path, std::vector<std::string>* parts) {
  if (path.empty() || path.front() != '/') return false;
  size_t start = 1;
  while (start <= path.size()) {
    // Empty components are dropped: "/a//b/" gives "a" and "b", and "/" gives no parts at all.
    size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view part = path.substr(start, end - start);
    if (part == "." || part == "..") return false;
    if (!part.empty()) parts->emplace_back(part);
    start = end + 1;
  }
  return true;
}

// Empties the directory open as `fd` (taken over) on device `device`.
bool EmptyDirectory(int fd, dev_t device) {
  // On success the stream owns fd and closedir closes it; on failure fd is still ours to close.
  DIR* directory = ::fdopendir(fd);
  if (directory == nullptr) {
    ::close(fd);
    return false;
  }
  bool ok = true;
  // All names are gathered before the first removal, because deleting entries while readdir is
  // still walking the directory makes its results unspecified.
  std::vector<std::string> names;
  while (dirent* entry = ::readdir(directory)) {
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  const int dir_fd = ::dirfd(directory);
  for (const std::string& name : names) {
    struct stat status;
    if (::fstatat(dir_fd, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
      ok = false;
      // One failure does not stop the loop: the other entries are still removed, and the result
      // stays false.
      continue;
    }
    if (S_ISDIR(status.st_mode)) {
      // A different device means something is mounted here; its contents are left alone.
      if (status.st_dev != device) {
        errno = EXDEV;
        ok = false;
        continue;
      }
      const int child = ::openat(dir_fd, name.c_str(), kDirectoryFlags);
      // The order matters: a directory can be removed only once it is empty. An entry swapped for
      // a link since the fstatat fails at the openat.
      if (child < 0 || !EmptyDirectory(child, device) || ::unlinkat(dir_fd, name.c_str(), AT_REMOVEDIR) != 0)
        ok = false;
    } else if (::unlinkat(dir_fd, name.c_str(), 0) != 0) {
      ok = false;
    }
  }
  ::closedir(directory);
  return ok;
}

}  // namespace

bool Platform_RemoveTreeBelow(const char* root, const char* path) {
  CHECK_POINTER(root);
  CHECK_POINTER(path);
  std::vector<std::string> root_parts;
  std::vector<std::string> parts;
  // The path must lie strictly below the root: with root "/a/b", "/a/b/c" passes, while "/a/b"
  // itself has too few parts.
  if (!Split(root, &root_parts) || !Split(path, &parts) || parts.size() <= root_parts.size()) {
    errno = EINVAL;
    return false;
  }
  for (size_t i = 0; i < root_parts.size(); ++i) {
    if (root_parts[i] != parts[i]) {
      errno = EINVAL;
      return false;
    }
  }
  Descriptor current(::open(root, kDirectoryFlags));
  if (current.get() < 0) return false;
  struct stat root_status;
  if (::fstat(current.get(), &root_status) != 0) return false;
  // Stops at the leaf's parent: for root "/a" and path "/a/b/c/d" it opens "b", then "c", each
  // relative to the one before, and leaves "d" as the leaf.
  for (size_t i = root_parts.size(); i + 1 < parts.size(); ++i) {
    const int next = ::openat(current.get(), parts[i].c_str(), kDirectoryFlags);
    if (next < 0) return false;  // ELOOP or ENOTDIR for a link on the way
    current.reset(next);
  }
  const char* leaf = parts.back().c_str();
  struct stat status;
  if (::fstatat(current.get(), leaf, &status, AT_SYMLINK_NOFOLLOW) != 0) return false;
  // A symbolic link as the leaf also ends here: the link itself is removed, not what it points to.
  if (!S_ISDIR(status.st_mode)) return ::unlinkat(current.get(), leaf, 0) == 0;
  if (status.st_dev != root_status.st_dev) {
    errno = EXDEV;
    return false;
  }
  const int child = ::openat(current.get(), leaf, kDirectoryFlags);
  if (child < 0) return false;
  if (!EmptyDirectory(child, root_status.st_dev)) return false;
  return ::unlinkat(current.get(), leaf, AT_REMOVEDIR) == 0;
}
