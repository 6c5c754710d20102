// The user the process runs as: name, locale, elevation, debugger.
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "core/linux/platform-linux.h"
#include "core/platform/platform-info.h"

namespace {

// Answers questions about the process's user from its user ids, the locale settings and procfs.
// The elevation check goes through a replaceable hook, which starts out as the root test on the
// real and effective ids.
bool SystemIsElevated() { return getuid() == 0 || geteuid() == 0; }

PlatformElevatedHook g_is_elevated = SystemIsElevated;

}  // namespace

std::string Platform_GetUserName() { return core::platform::UserNameById(geteuid()); }

std::string Platform_GetUserLang() { return core::platform::LocaleLanguage(core::platform::UserLocale()); }

std::string Platform_GetUserCountry() { return core::platform::LocaleCountry(core::platform::UserLocale()); }

bool Platform_IsElevated() { return g_is_elevated(); }

PlatformElevatedHook Platform_SetElevatedOverride(PlatformElevatedHook hook) {
  const PlatformElevatedHook previous = g_is_elevated;
  // A null hook changes nothing, so g_is_elevated can be called without a test.
  if (hook != nullptr) g_is_elevated = hook;
  return previous;
}

bool Platform_IsDebuggerPresent() {
  const std::string tracer =
      core::platform::CpuInfoValue(core::platform::ReadTextFile("/proc/self/status"), "TracerPid");
  // The kernel reports 0 while no process traces this one.
  return !tracer.empty() && tracer != "0";
}
