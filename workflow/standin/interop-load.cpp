/*
 * Maps plug-in libraries and keeps their handles by path, which is how a second load is refused
 * and a free finds its library. Loading verifies, maps, registers and then calls the library;
 * freeing calls it first, since its code is gone once unmapped.
 */
#include "workflow/standin/interop-load.h"

#include <fcntl.h>

#include <map>
#include <string>

#include "core/platform/platform-file.h"
#include "core/platform/platform-library.h"
#include "workflow/standin/authenticate-async.h"

namespace {

std::map<std::string, void*>& Libraries() {
  static std::map<std::string, void*> libraries;
  return libraries;
}

void Call(void* library, const char* symbol) {
  if (auto function = reinterpret_cast<bool (*)()>(Platform_GetProcAddress(library, symbol))) function();
}

}  // namespace

bool InteropLoad_Library(const char* name, const char* path, CertStore* store) {
  if (Libraries().count(path) > 0) return false;
  // O_NOFOLLOW makes the open fail when the last path component is a symbolic link.
  const int descriptor = Platform_Open(path, O_RDONLY | O_NOFOLLOW | O_CLOEXEC, 0, 0);
  if (descriptor < 0) return false;
  void* library = nullptr;
  if (Authenticate_VerifyDescriptor(descriptor, store)) {
    // For descriptor 7 this is /proc/self/fd/7, so the descriptor must stay open until the load
    // returns.
    const std::string mapped = "/proc/self/fd/" + std::to_string(descriptor);
    library = Platform_LoadLibrary(mapped.c_str(), true);
  }
  Platform_CloseDescriptor(descriptor);
  if (library == nullptr) return false;
  Libraries()[path] = library;
  Call(library, "Interop_Load");
  return true;
}

bool InteropLoad_FreeByPath(const char* path) {
  const auto found = Libraries().find(path);
  if (found == Libraries().end()) return false;
  Call(found->second, "Interop_Unload");
  Platform_FreeLibrary(found->second);
  // The path may point into this entry's own key, as it does from InteropLoad_FreeAll, so it must
  // not be used after the erase.
  Libraries().erase(found);
  return true;
}

void InteropLoad_FreeAll() {
  while (!Libraries().empty()) InteropLoad_FreeByPath(Libraries().begin()->first.c_str());
}
