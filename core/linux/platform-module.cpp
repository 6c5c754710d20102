// Plug-in modules over the system loader, loaded through /proc/self/fd.
#include "core/platform/platform-module.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <link.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "core/core.h"
#include "core/files/path.h"
#include "core/runtime/log.h"

// Owns the loader handle together with the descriptor the file was opened on. The descriptor stays
// open while the module is loaded, so its number, and with it the name the loader knows the object
// by, cannot pass to another file meanwhile.
struct PlatformModule {
  void* handle = nullptr;
  int descriptor = -1;
};

namespace {

// Descriptor 7 gives "/proc/self/fd/7". Opening that name reaches the file already open, whatever
// the original path points to by then.
std::string DescriptorName(int descriptor) { return "/proc/self/fd/" + std::to_string(descriptor); }

struct NameSearch {
  const char* name;
  bool found;
};

// The loader matches an object by its name before it looks at the file: a
// module still mapped under a descriptor name that has been closed and reused
// since would be answered instead of the new file.
bool NameIsLoaded(const std::string& name) {
  NameSearch search{name.c_str(), false};
  dl_iterate_phdr(
      [](struct dl_phdr_info* info, size_t, void* data) {
        auto* search = static_cast<NameSearch*>(data);
        if (info->dlpi_name != nullptr && strcmp(info->dlpi_name, search->name) == 0) search->found = true;
        // A non-zero answer ends the walk of dl_iterate_phdr at the first match.
        return search->found ? 1 : 0;
      },
      &search);
  return search.found;
}

// Moves the descriptor to a number whose name no loaded object carries.
bool UnusedName(int* descriptor) {
  // If the name of descriptor 5 is taken, the duplicate gets the lowest free number from 6 up, and
  // 5 is closed only once the duplicate exists. The loop may also end on its limit of 64 moves, so
  // the name is tested once more below.
  for (int attempt = 0; attempt < 64 && NameIsLoaded(DescriptorName(*descriptor)); ++attempt) {
    const int moved = fcntl(*descriptor, F_DUPFD_CLOEXEC, *descriptor + 1);
    if (moved < 0) return false;
    ::close(*descriptor);
    *descriptor = moved;
  }
  return !NameIsLoaded(DescriptorName(*descriptor));
}

// Closes the descriptor before answering false, so a caller that gets a refusal must not close it
// again.
bool Refuse(int descriptor, const char* path, const char* reason) {
  LOG_ERROR("Refused module (%s) (%s)", path, reason);
  ::close(descriptor);
  return false;
}

// Ownership follows the result: on true the descriptor is still open and the caller's, on false it
// is already closed. The tests look at the open descriptor, not the path, so they describe the
// file that will be loaded.
bool Acceptable(int descriptor, const char* path, PlatformModuleCheck check, int flags) {
  struct stat status;
  if (fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode)) return Refuse(descriptor, path, "not a file");
  if (flags & kPlatformModuleRefuseUnsafeOwner) {
    // Mode 0775 is refused for its group write bit, 0755 passes. The owner must then be the
    // effective user or root.
    if (status.st_mode & (S_IWGRP | S_IWOTH)) return Refuse(descriptor, path, "writable by others");
    if (status.st_uid != geteuid() && status.st_uid != 0) return Refuse(descriptor, path, "foreign owner");
  }
  if (check != nullptr && !check(descriptor, path)) return Refuse(descriptor, path, "check failed");
  return true;
}


}  // namespace

PlatformModule* Platform_ModuleLoad(const char* path, PlatformModuleCheck check, int flags) {
  CHECK_POINTER(path);
  // The load below goes through a /proc/self/fd name, which cannot resolve without /proc.
  if (access("/proc/self/fd", X_OK) != 0) {
    LOG_ERROR("Refused module (%s) (no /proc)", path);
    return nullptr;
  }
  const std::string resolved = Path_Resolve(std::string_view(path));
  // Without O_NONBLOCK, opening a FIFO that has no writer would hang here, before Acceptable could
  // reject it as not a regular file.
  int descriptor = ::open(resolved.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (descriptor < 0) {
    LOG_DEBUG("Unable to load library (%s) (%s)", path, strerror(errno));
    return nullptr;
  }
  if (!Acceptable(descriptor, path, check, flags)) return nullptr;
  if (!UnusedName(&descriptor)) {
    ::close(descriptor);
    LOG_DEBUG("Unable to load library (%s) (no unused descriptor name)", path);
    return nullptr;
  }
  // RTLD_NOW makes an unresolved function fail the load here instead of at its first call;
  // RTLD_LOCAL keeps the module's symbols from resolving those of objects loaded later.
  void* handle = dlopen(DescriptorName(descriptor).c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* reason = dlerror();
    LOG_DEBUG("Unable to load library (%s) (%s)", path, reason != nullptr ? reason : "");
    ::close(descriptor);
    return nullptr;
  }
  auto* module = new PlatformModule;
  module->handle = handle;
  module->descriptor = descriptor;
  return module;
}

void* Platform_ModuleSymbol(PlatformModule* module, const char* name) {
  CHECK_POINTER(module);
  CHECK_POINTER(name);
  return dlsym(module->handle, name);
}

void* Platform_ModuleLoaderHandle(PlatformModule* module) {
  CHECK_POINTER(module);
  return module->handle;
}

void* Platform_ModuleLoaderHandleOfAddress(const void* address) {
  Dl_info info;
  struct link_map* map = nullptr;
  if (address == nullptr || dladdr1(address, &info, reinterpret_cast<void**>(&map), RTLD_DL_LINKMAP) == 0 ||
      map == nullptr)
    return nullptr;
  // The main program's entry has an empty name.
  if (map->l_name == nullptr || map->l_name[0] == '\0') return nullptr;
  return map;
}

bool Platform_ModuleContains(PlatformModule* module, const void* address) {
  CHECK_POINTER(module);
  // The loader's handle is its link map entry.
  return address != nullptr && Platform_ModuleLoaderHandleOfAddress(address) == module->handle;
}

bool Platform_ModuleFree(PlatformModule** module) {
  CHECK_POINTER(module);
  if (*module == nullptr) return true;
  // The object is unloaded before its descriptor is closed, so the name stays reserved until then.
  // The record is freed and the caller's pointer cleared even when dlclose fails; only the result
  // tells.
  const bool closed = dlclose((*module)->handle) == 0;
  ::close((*module)->descriptor);
  delete *module;
  *module = nullptr;
  return closed;
}
