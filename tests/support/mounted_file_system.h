// File systems that users install onto, mounted for one scope (root in CI):
// exFAT and FAT images on a loop device (the kernel's driver where it has
// one, else FUSE: exfat-fuse, fusefat) and bindfs over a folder with chmod
// refused. Tests of what such a file system cannot hold skip where a tool,
// a loop device or the mount is not to be had (ok() false, failure() says
// why); whatever was mounted or attached is undone at the end of the scope,
// a failed test included.
#pragma once

#include <filesystem>
#include <string>

#include "tests/support/shell.h"

namespace test {

class MountedFileSystem {
 public:
  enum Kind {
    kExFat,        // case-insensitive names, no ':' in them, no symbolic links
    kFat,          // as exFAT, and times in steps of two seconds, no modes
    kChmodDenied,  // bindfs --chmod-deny over a folder: every chmod is EPERM
  };

  // Mounts a file system of `kind` at `mount_point` (made where missing);
  // `scratch` is a folder for the image or bindfs's source.
  MountedFileSystem(Kind kind, const std::string& mount_point, const std::string& scratch)
      : mount_point_(mount_point) {
    std::filesystem::create_directories(mount_point);
    std::filesystem::create_directories(scratch);
    if (kind == kChmodDenied) {
      const std::string source = scratch + "/bindfs-source";
      std::filesystem::create_directories(source);
      mounted_ = Need("bindfs") && Run("bindfs --chmod-deny '" + source + "' '" + mount_point + "'");
      return;
    }
    const bool exfat = kind == kExFat;
    const std::string image = scratch + (exfat ? "/exfat.img" : "/fat.img");
    if (!Need(exfat ? "mkfs.exfat" : "mkfs.vfat") || !Need("losetup") ||
        !Run("truncate -s 64M '" + image + "' && " + (exfat ? "mkfs.exfat '" : "mkfs.vfat -F 16 '") + image + "'"))
      return;
    const std::optional<std::string> device = RunShell("losetup -f --show '" + image + "' 2>/dev/null");
    if (!device || device->empty()) {
      failure_ = "no loop device";
      return;
    }
    device_ = device->substr(0, device->find('\n'));
    const std::string at = " '" + device_ + "' '" + mount_point + "'";
    mounted_ = RunShell(std::string("mount -t ") + (exfat ? "exfat" : "vfat") + at + " 2>/dev/null").has_value() ||
               (exfat ? Need("mount.exfat-fuse") && Run("mount.exfat-fuse" + at)
                      : Need("fusefat") && Run("fusefat -o rw+" + at));
  }
  ~MountedFileSystem() {
    if (mounted_ && !RunShell("umount '" + mount_point_ + "' 2>/dev/null"))
      RunShell("umount -l '" + mount_point_ + "' 2>/dev/null");
    if (!device_.empty()) RunShell("losetup -d '" + device_ + "' 2>/dev/null");
  }
  MountedFileSystem(const MountedFileSystem&) = delete;
  MountedFileSystem& operator=(const MountedFileSystem&) = delete;

  bool ok() const { return mounted_; }
  const std::string& failure() const { return failure_; }

 private:
  bool Need(const char* tool) {
    if (HasTool(tool)) return true;
    failure_ = std::string("no ") + tool;
    return false;
  }
  bool Run(const std::string& command) {
    if (RunShell(command + " >/dev/null 2>&1")) return true;
    failure_ = "failed: " + command;
    return false;
  }

  std::string mount_point_;
  std::string device_;
  bool mounted_ = false;
  std::string failure_;
};

}  // namespace test
