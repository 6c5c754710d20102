// A small tmpfs mounted for one scope (root, or a process that may mount):
// what tests of a full or read-only file system write to. Tests skip where
// the mount is refused (ok() false).
#pragma once

#include <sys/mount.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>

namespace test {

// A tmpfs of `size` (mount's size= text) at `path`, unmounted at the end.
class SmallFileSystem {
 public:
  SmallFileSystem(const std::string& path, const std::string& size) : path_(path) {
    std::filesystem::create_directories(path);
    mounted_ = ::mount("tarnex-test", path.c_str(), "tmpfs", 0, ("size=" + size).c_str()) == 0;
    if (!mounted_) failure_ = std::strerror(errno);
  }
  ~SmallFileSystem() {
    if (mounted_) ::umount2(path_.c_str(), MNT_DETACH);
  }
  SmallFileSystem(const SmallFileSystem&) = delete;
  SmallFileSystem& operator=(const SmallFileSystem&) = delete;
  bool ok() const { return mounted_; }
  const std::string& failure() const { return failure_; }
  // Remounts with other options ("size=4m", "ro", "rw").
  bool Remount(const std::string& options) {
    return ::mount("tarnex-test", path_.c_str(), "tmpfs", MS_REMOUNT | (options == "ro" ? MS_RDONLY : 0),
                   options == "ro" || options == "rw" ? nullptr : options.c_str()) == 0;
  }

 private:
  std::string path_;
  bool mounted_ = false;
  std::string failure_;
};

}  // namespace test
