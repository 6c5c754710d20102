// Private folders: the temporary directory and the FIFO directory are
// folders of the effective user alone, so that nobody else can plant,
// replace or read the files that a workflow downloads and unpacks there or
// the FIFOs that stand in for a launched program's streams.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <mutex>
#include <string>

#include "core/platform/platform-dirs.h"
#include "core/posix/platform-posix.h"

namespace core::platform {

bool IsPrivateDirectory(const std::string& path) {
  struct stat status;
  return lstat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode) && status.st_uid == geteuid() &&
         (status.st_mode & 07777) == 0700;
}

std::string PrivateFolderBelow(const std::string& base) {
  if (base.empty()) return {};
  const std::string shared = base + "tarnex-" + std::to_string(geteuid());
  mkdir(shared.c_str(), 0700);
  if (IsPrivateDirectory(shared)) return shared + "/";

  // Someone else holds the name: one fresh directory per base for the life
  // of the process.
  static std::mutex lock;
  static std::map<std::string, std::string> fallbacks;
  const std::lock_guard<std::mutex> guard(lock);
  auto found = fallbacks.find(base);
  if (found != fallbacks.end() && IsPrivateDirectory(found->second)) return found->second + "/";
  std::string pattern = shared + "-XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) return {};
  fallbacks[base] = pattern;
  return pattern + "/";
}

}  // namespace core::platform

std::string Platform_GetPipeDirectory() {
  const std::string temp = Platform_GetTempDirectory();
  if (temp.size() > 1 && core::platform::IsPrivateDirectory(temp.substr(0, temp.size() - 1))) return temp;
  return core::platform::PrivateFolderBelow(temp);
}
