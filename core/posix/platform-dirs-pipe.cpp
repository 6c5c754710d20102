// The pipe directory: a private directory, so that nobody else can plant,
// replace or read the FIFOs that stand in for a launched program's streams.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <mutex>
#include <string>

#include "core/platform/platform-dirs.h"

namespace {

bool IsPrivateDirectory(const std::string& path) {
  struct stat status;
  return lstat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode) && status.st_uid == geteuid() &&
         (status.st_mode & 07777) == 0700;
}

}  // namespace

std::string Platform_GetPipeDirectory() {
  const std::string temp = Platform_GetTempDirectory();
  const std::string shared = temp + "tarnex-" + std::to_string(geteuid());
  mkdir(shared.c_str(), 0700);
  if (IsPrivateDirectory(shared)) return shared + "/";

  // Someone else holds the name: one fresh directory per temporary directory
  // for the life of the process.
  static std::mutex lock;
  static std::map<std::string, std::string> fallbacks;
  const std::lock_guard<std::mutex> guard(lock);
  auto found = fallbacks.find(temp);
  if (found != fallbacks.end() && IsPrivateDirectory(found->second)) return found->second + "/";
  std::string pattern = shared + "-XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) return {};
  fallbacks[temp] = pattern;
  return pattern + "/";
}
