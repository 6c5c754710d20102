// Reading, setting and removing environment variables.
#include <cstdlib>
#include <string>

#include "core/core.h"
#include "core/platform/platform-info.h"

std::string Platform_GetEnvironmentVariable(const char* name) {
  CHECK_POINTER(name);
  const char* value = getenv(name);
  return value != nullptr ? value : "";
}

bool Platform_SetEnvironmentVariable(const char* name, const char* value) {
  CHECK_POINTER(name);
  CHECK_POINTER(value);
  return setenv(name, value, 1) == 0;
}

bool Platform_UnsetEnvironmentVariable(const char* name) {
  CHECK_POINTER(name);
  return unsetenv(name) == 0;
}
