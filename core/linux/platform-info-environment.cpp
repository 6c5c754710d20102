// Reading, setting and removing environment variables. One lock serialises
// them: threads (the proxy library's pool among them) read while the main
// thread sets, and getenv's pointer dies with the next setenv of that name.
// Readers share it; launches hold it shared while a child copies environ.
#include <cstdlib>
#include <mutex>
#include <shared_mutex>
#include <string>

#include "core/core.h"
#include "core/platform/platform-info.h"

std::shared_mutex& Platform_EnvironmentLock() {
  static std::shared_mutex lock;
  return lock;
}

std::string Platform_GetEnvironmentVariable(const char* name) {
  CHECK_POINTER(name);
  std::shared_lock lock(Platform_EnvironmentLock());
  const char* value = getenv(name);
  return value != nullptr ? value : "";
}

bool Platform_SetEnvironmentVariable(const char* name, const char* value) {
  CHECK_POINTER(name);
  CHECK_POINTER(value);
  std::unique_lock lock(Platform_EnvironmentLock());
  return setenv(name, value, 1) == 0;
}

bool Platform_UnsetEnvironmentVariable(const char* name) {
  CHECK_POINTER(name);
  std::unique_lock lock(Platform_EnvironmentLock());
  return unsetenv(name) == 0;
}
