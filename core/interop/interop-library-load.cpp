// Plug-in modules: the checked load, removal requests and pins.
#include <strings.h>

#include <mutex>
#include <shared_mutex>

#include "core/core.h"
#include "core/interop/interop-internal.h"
#include "core/platform/platform-module.h"
#include "core/runtime/log.h"
#include "core/trust/authenticate-switch.h"

namespace {

// Maps plug-in modules and enters them in the shared registry, takes requests to remove them, and
// pins them for native code that keeps their functions. A load looks for a record with the same
// loader handle, then either adds a reference to it or registers the module's exports as a new
// library. A removal request only raises pending_removals; ProcessLibraries later trades one
// request for one reference, and waits while pins or instances of the library remain. Loads, pins
// and that pass run on the main thread.
InteropModuleCheckFunc g_module_check = nullptr;

// The registered module library loaded from the same file, with one more
// reference; null when there is none. A library already unloading is not
// revived: *unloading tells the caller to refuse the load.
InteropLibrary* AddRefLoaded(core::impl::Interop& registry, void* loader_handle, bool* unloading) {
  *unloading = false;
  std::shared_lock guard(registry.lock);
  for (InteropLibrary* library : registry.libraries) {
    if (library->module == nullptr || Platform_ModuleLoaderHandle(library->module) != loader_handle) continue;
    int32_t count = library->count.load(std::memory_order_acquire);
    // Raises the count only from a positive value, so a record that has reached 0 stays dead. A
    // failed exchange reloads count, and the loop tests the new value again.
    while (count > 0 && !library->count.compare_exchange_weak(count, count + 1)) {
    }
    if (count > 0 && !core::impl::InteropLibraryUnloading(library)) return library;
    *unloading = true;
    return nullptr;
  }
  return nullptr;
}

template <typename Function>
Function Export(PlatformModule* module, const char* name) {
  return reinterpret_cast<Function>(Platform_ModuleSymbol(module, name));
}

}  // namespace

void Interop_SetModuleCheck(InteropModuleCheckFunc check) { g_module_check = check; }

InteropLibrary* Interop_LoadLibrary(const char* path) {
  CHECK_MAIN_THREAD();
  CHECK_POINTER(path);
  const bool secure = Authenticate_Enabled();
  if (g_module_check == nullptr) {
    // With security on, a missing check refuses the load before the module is mapped; otherwise it
    // only costs a warning.
    if (secure) {
      LOG_ERROR("Failed to load interop (%s) (no module check while security is on)", path);
      return nullptr;
    }
    LOG_WARNING("Loading interop module without a check (%s)", path);
  }
  // The load comes before the search for an earlier one because the loader handle to compare is
  // taken from a loaded module.
  PlatformModule* module =
      Platform_ModuleLoad(path, g_module_check, secure ? kPlatformModuleRefuseUnsafeOwner : 0);
  if (module == nullptr) {
    LOG_ERROR("Failed to load interop (%s)", path);
    return nullptr;
  }
  core::impl::Interop& registry = core::impl::InteropRegistry();
  bool unloading = false;
  InteropLibrary* loaded = AddRefLoaded(registry, Platform_ModuleLoaderHandle(module), &unloading);
  if (loaded != nullptr || unloading) {
    // The registered record holds the loader's reference; this one would
    // keep the module mapped after the record's last removal.
    Platform_ModuleFree(&module);
    if (unloading) LOG_ERROR("Failed to load interop (%s) (the earlier load is still unloading)", path);
    return loaded;
  }
  // Only the factory is required: InteropRegister refuses a null one, while the other hooks are
  // tested for null before use.
  const core::impl::InteropHooks hooks = {
      Export<InteropCreateInstanceFunc>(module, "Interop_CreateInstance"),
      Export<InteropSetOverrideFunc>(module, "Interop_SetOverride"),
      Export<InteropSetOptionFunc>(module, "Interop_SetOption"),
      Export<InteropLoadFunc>(module, "Interop_Load"),
      Export<InteropUnloadFunc>(module, "Interop_Unload"),
  };
  InteropLibrary* library = core::impl::InteropRegister(path, hooks, module);
  if (library == nullptr) {
    LOG_ERROR("Failed to load interop (%s)", path);
    // Registration failed, so no record owns the module and it is released here.
    Platform_ModuleFree(&module);
  }
  return library;
}

// Each call asks for one removal. A library loaded twice has count 2 and needs two calls before it
// reaches 0 and unloads.
bool Interop_FreeLibraryByName(const char* name) {
  CHECK_POINTER(name);
  core::impl::Interop& registry = core::impl::InteropRegistry();
  const size_t length = strlen(name);
  {
    std::shared_lock guard(registry.lock);
    // The name is the path given to the first load; a later load through another path shares that
    // record and does not rename it.
    for (InteropLibrary* library : registry.libraries) {
      // Built-in libraries all carry the host's path as their name.
      if (library->module == nullptr || library->name.size() != length ||
          strncasecmp(library->name.c_str(), name, length) != 0)
        continue;
      CHECK_CLASS(library, kInteropLibraryClassTag);
      library->pending_removals.fetch_add(1);
      return true;
    }
  }
  if (registry.verbose) LOG_DEBUG("Unable to find library for removal (%s)", name);
  return false;
}

InteropLibrary* Interop_PinLibraryOfAddress(const void* address) {
  CHECK_MAIN_THREAD();
  core::impl::Interop& registry = core::impl::InteropRegistry();
  std::shared_lock guard(registry.lock);
  for (InteropLibrary* library : registry.libraries) {
    if (library->module == nullptr || !Platform_ModuleContains(library->module, address)) continue;
    // Its unload has begun: the module goes whatever a pin would say.
    if (core::impl::InteropLibraryUnloading(library)) return nullptr;
    library->pins.fetch_add(1);
    return library;
  }
  return nullptr;
}

bool Interop_UnpinLibrary(InteropLibrary* library) {
  CHECK_CLASS(library, kInteropLibraryClassTag);
  // fetch_sub answers the value before the subtraction: the last valid unpin sees 1, and 0 means
  // there was no pin to drop.
  const int32_t before = library->pins.fetch_sub(1);
  CHECK_ASSERT(before > 0, "Unbalanced unpin (%s)", library->name.c_str());
  return true;
}
