// Reading, setting and removing environment variables. One lock serialises
// them: threads (the proxy library's pool among them) read while the main
// thread sets, and getenv's pointer dies with the next setenv of that name.
#include <cstdlib>
#include <mutex>
#include <string>

#include "core/core.h"
#include "core/platform/platform-info.h"

static std::mutex& EnvironmentMutex() {
  static std::mutex mutex;
  return mutex;
}

std::string Platform_GetEnvironmentVariable(const char* name) {
  CHECK_POINTER(name);
  std::lock_guard lock(EnvironmentMutex());
  const char* value = getenv(name);
  return value != nullptr ? value : "";
}

bool Platform_SetEnvironmentVariable(const char* name, const char* value) {
  CHECK_POINTER(name);
  CHECK_POINTER(value);
  std::lock_guard lock(EnvironmentMutex());
  return setenv(name, value, 1) == 0;
}

bool Platform_UnsetEnvironmentVariable(const char* name) {
  CHECK_POINTER(name);
  std::lock_guard lock(EnvironmentMutex());
  return unsetenv(name) == 0;
}
