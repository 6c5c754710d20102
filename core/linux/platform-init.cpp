// Start-up and tear-down of the platform layer.
#include <sys/resource.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <string>

#include "core/core.h"
#include "core/desktop/power.h"
#include "core/linux/platform-linux.h"
#include "core/runtime/log.h"
#include "core/platform/platform-dirs.h"
#include "core/platform/platform-info.h"
#include "core/platform/platform-init.h"

namespace {

// What the platform asks of the soft open-files limit (never above the hard
// limit, which stays as it is).
constexpr rlim_t kWantedOpenFiles = 10000;

// Records whether a layer has been started; the common and the Linux part each keep their own.
struct PlatformState {
  bool initialized = false;
};

PlatformState g_platform;
PlatformState g_platform_linux;

void RaiseOpenFilesLimit() {
  struct rlimit limit;
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= kWantedOpenFiles) return;
  // The soft limit may go up to the hard one without privileges: a hard limit of 4096 gives 4096,
  // one of 524288 gives 10000.
  limit.rlim_cur = limit.rlim_max == RLIM_INFINITY || limit.rlim_max > kWantedOpenFiles ? kWantedOpenFiles : limit.rlim_max;
  // The result is not examined: a process that keeps its lower limit still starts.
  setrlimit(RLIMIT_NOFILE, &limit);
}

const std::string& MachineName() {
  static const std::string name = [] {
    struct utsname info;
    return uname(&info) == 0 ? std::string(info.machine) : std::string();
  }();
  return name;
}

// Reading this link for a process of another user usually needs privileges; the empty text that
// results makes Platform_CommonInit omit the path.
std::string ProcessPath(pid_t pid) { return core::platform::ReadLinkText(("/proc/" + std::to_string(pid) + "/exe").c_str()); }

}  // namespace

bool Platform_CommonInit() {
  CHECK_ASSERT(!g_platform.initialized, "Platform already initialized");
  g_platform.initialized = true;
  RaiseOpenFilesLimit();
  LOG_INFO("System: %s %s %s", Platform_GetName().c_str(), Platform_GetVersion().c_str(), MachineName().c_str());
  LOG_INFO("Elevated: %s", Platform_IsElevated() ? "true" : "false");
  LOG_INFO("Process Id: %d", static_cast<int>(getpid()));
  // Asked once, so the id and the path logged below belong to the same number even if the parent
  // exits meanwhile and getppid changes.
  const pid_t parent = getppid();
  LOG_INFO("Parent Process Id: %d", static_cast<int>(parent));
  if (const std::string path = ProcessPath(parent); !path.empty()) LOG_INFO("Parent Process Path: %s", path.c_str());
  LOG_INFO("Current Directory: %s", Platform_GetCurrentDirectory().c_str());
  return true;
}

bool Platform_CommonRemove() {
  CHECK_ASSERT(g_platform.initialized, "Platform not initialized");
  // Clearing the flag lets Platform_CommonInit run again.
  g_platform = {};
  return true;
}

bool Platform_Init() {
  CHECK_ASSERT(!g_platform_linux.initialized, "Platform already initialized");
  g_platform_linux.initialized = Platform_CommonInit();
  return g_platform_linux.initialized;
}

bool Platform_Remove() {
  Platform_SleepPreventionRemove();
  g_platform_linux = {};
  return Platform_CommonRemove();
}
