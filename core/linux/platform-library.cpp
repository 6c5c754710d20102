// Dynamic libraries over the system loader.
#include "core/platform/platform-library.h"

#include <dlfcn.h>

#include <string>

#include "core/core.h"
#include "core/files/path.h"
#include "core/runtime/log.h"

// Thin layer over dlopen, dlsym and dlclose. Paths are resolved first, and symbols are bound
// lazily and kept local to the library. A null handle means the load failed, and
// Platform_GetProcAddress turns it into a null address.
void* Platform_LoadLibrary(const char* path, bool log_failures) {
  CHECK_POINTER(path);
  const std::string resolved = Path_Resolve(std::string_view(path));
  void* library = dlopen(resolved.c_str(), RTLD_LAZY | RTLD_LOCAL);
  if (library == nullptr && log_failures) {
    // Read straight after dlopen, since a later dl call replaces the message; it may be null.
    const char* reason = dlerror();
    LOG_DEBUG("Unable to load library (%s) (%s)", path, reason != nullptr ? reason : "");
  }
  return library;
}

bool Platform_FreeLibrary(void* library) { return dlclose(library) == 0; }

void* Platform_GetProcAddress(void* library, const char* name) {
  if (library == nullptr || name == nullptr) return nullptr;
  return dlsym(library, name);
}
