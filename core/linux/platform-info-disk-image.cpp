// The image file behind a path's file system: the backing file of a loop
// device.
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <string>

#include "core/core.h"
#include "core/linux/platform-linux.h"
#include "core/files/path.h"
#include "core/platform/platform-info.h"

namespace core::platform {

std::string LoopBackingFile(const char* sys_dev_block, dev_t device) {
  const std::string node =
      std::string(sys_dev_block) + "/" + std::to_string(major(device)) + ":" + std::to_string(minor(device));
  // A partition of a loop device keeps the loop attributes in its parent.
  for (const char* loop : {"/loop/backing_file", "/../loop/backing_file"}) {
    std::string file = ReadFirstLine((node + loop).c_str());
    if (!file.empty()) return file;
  }
  return {};
}

}  // namespace core::platform

std::string Platform_GetDiskImageFromPath(const char* path) {
  CHECK_POINTER(path);
  struct stat status;
  if (::stat(Path_Resolve(std::string_view(path)).c_str(), &status) != 0) return {};
  return core::platform::LoopBackingFile("/sys/dev/block", status.st_dev);
}
