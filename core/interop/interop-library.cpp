// Registering a library: the host functions it shares, its load hook and the
// configuration handed to it as options.
#include <mutex>
#include <type_traits>
#include <shared_mutex>
#include <string>
#include <vector>

#include "core/runtime/debug.h"
#include "core/trust/authenticate-switch.h"
#include "core/core.h"
#include "core/data/dictionary.h"
#include "core/interop/interop-abi.h"
#include "core/interop/interop-internal.h"
#include "core/runtime/log.h"
#include "core/notify/notification.h"

// The C contract of plug-in modules describes the same functions.
static_assert(std::is_same_v<InteropCreateInstanceFunc, InteropAbiCreateInstance>);
static_assert(std::is_same_v<InteropSetOverrideFunc, InteropAbiSetOverride>);
static_assert(std::is_same_v<InteropSetOptionFunc, InteropAbiSetOption>);
// From here the types come from the host functions themselves, so a signature changed on one side
// only stops the build instead of letting a module call through the wrong type.
static_assert(std::is_same_v<decltype(&Log_PrintString), InteropAbiDebugPrint>);
static_assert(std::is_same_v<decltype(&Class_ConvertFromInstanceId), InteropAbiConvertFromInstanceId>);
static_assert(std::is_same_v<decltype(&Dictionary_Release), InteropAbiDictionaryRelease>);
static_assert(std::is_same_v<decltype(&NotificationCenter_AddInstanceObserver), InteropAbiAddInstanceObserver>);
static_assert(std::is_same_v<decltype(&NotificationCenter_FireAfterDelayWithJSONV), InteropAbiFireAfterDelayWithJSONV>);
static_assert(std::is_same_v<decltype(&Interop_GenerateInstanceId), InteropAbiGenerateInstanceId>);

namespace {

// The longest option path handed to a library.
constexpr size_t kOptionPathLength = 4095;

// Brings functions of different signatures to the one pointer type of the override hook; the
// library must cast each back to its exact signature before calling it.
template <typename Function>
void* Address(Function function) {
  return reinterpret_cast<void*>(function);
}

// In this order, so that a library sees the log before anything that logs.
void SetOverrides(InteropSetOverrideFunc set_override) {
  // The names are the contract and need not match the host function behind them: Debug_Print leads
  // to Log_PrintString, and Dictionary_Delete and Dictionary_Release both lead to
  // Dictionary_Release.
  const struct {
    const char* name;
    void* function;
  } overrides[] = {
      {"Debug_Print", Address(Log_PrintString)},
      {"Debug_Flags", Address(Debug_Flags)},
      {"Class_ConvertFromInstanceId", Address(Class_ConvertFromInstanceId)},
      {"Class_ConvertToInstanceId", Address(Class_ConvertToInstanceId)},
      {"Class_TrackInstance", Address(Class_TrackInstance)},
      {"Class_UntrackInstance", Address(Class_UntrackInstance)},
      {"Authenticate_Enabled", Address(Authenticate_Enabled)},
      {"Dictionary_Create", Address(Dictionary_Create)},
      {"Dictionary_Delete", Address(Dictionary_Release)},
      {"Dictionary_Release", Address(Dictionary_Release)},
      {"NotificationCenter_AddInstanceObserver", Address(NotificationCenter_AddInstanceObserver)},
      {"NotificationCenter_RemoveInstanceObserver", Address(NotificationCenter_RemoveInstanceObserver)},
      {"NotificationCenter_AssertInstance", Address(NotificationCenter_AssertInstance)},
      {"NotificationCenter_Fire", Address(NotificationCenter_Fire)},
      {"NotificationCenter_FireAfterDelay", Address(NotificationCenter_FireAfterDelay)},
      {"NotificationCenter_FireWithJSON", Address(NotificationCenter_FireWithJSON)},
      {"NotificationCenter_FireWithJSONV", Address(NotificationCenter_FireWithJSONV)},
      {"NotificationCenter_FireAfterDelayWithJSON", Address(NotificationCenter_FireAfterDelayWithJSON)},
      {"NotificationCenter_FireAfterDelayWithJSONV", Address(NotificationCenter_FireAfterDelayWithJSONV)},
      {"Interop_GenerateInstanceId", Address(Interop_GenerateInstanceId)},
  };
  for (const auto& entry : overrides) set_override(entry.name, entry.function);
}

// Every leaf below `container`, with its path joined as the Dictionary's own
// paths are ("a.b[2].c").
void SetOptions(InteropSetOptionFunc set_option, void* container, const std::string& parent) {
  void* item = nullptr;
  for (bool more = Dictionary_ItemGetFirst(container, &item); more;
       more = Dictionary_ItemGetNext(container, item, &item)) {
    const std::optional<std::string>& key = Dictionary_ItemGetKey(container, item);
    std::string component;
    if (key.has_value()) {
      component = *key;
    } else {
      // An item without a key is named by its index in brackets, so index 2 gives "[2]".
      uint32_t index = 0;
      Dictionary_ItemGetIndex(container, item, &index);
      component = '[';
      component += std::to_string(index);
      component += ']';
    }
    std::string path = parent;
    // The dot goes only between a parent and a named component. Below "a.b", index 2 gives
    // "a.b[2]" and the key "c" under that gives "a.b[2].c"; a top-level key gets no leading dot.
    if (!path.empty() && component.compare(0, 1, "[") != 0) path += '.';
    path += component;
    void* child = nullptr;
    // A container is not reported itself; the recursion reports the leaves below it, and an empty
    // one yields nothing.
    if (Dictionary_ItemIsContainer(container, item)) {
      Dictionary_ItemGetDictionaryHandle(container, item, &child);
      SetOptions(set_option, child, path);
      continue;
    }
    const char* value = nullptr;
    // A path of 4095 characters still goes through and one of 4096 is skipped. Skipping a leaf,
    // for its length or for want of a value, does not end the walk.
    if (path.size() > kOptionPathLength || !Dictionary_ItemGetBufferPtr(container, item, &value, nullptr) ||
        value == nullptr)
      continue;
    // The hook takes an untyped, non-const pointer, hence the cast; what it receives here is the
    // leaf's character data.
    set_option(path.c_str(), const_cast<char*>(value));
  }
}

}  // namespace

namespace core::impl {

// The record starts with a count of 1, which stands for this registration, and takes over the
// module. When null is returned the module still belongs to the caller, who must free it.
InteropLibrary* InteropRegister(const char* name, const InteropHooks& hooks, PlatformModule* module) {
  if (hooks.factory == nullptr) {
    LOG_ERROR("Failed to load interop: Interop_CreateInstance not found.");
    return nullptr;
  }
  Interop& registry = InteropRegistry();
  auto* library = new InteropLibrary;
  library->factory = hooks.factory;
  library->set_override = hooks.set_override;
  library->set_option = hooks.set_option;
  library->load = hooks.load;
  library->unload = hooks.unload;
  library->module = module;
  // A std::string cannot be built from a null pointer, so a missing name becomes an empty one.
  library->name = name != nullptr ? name : "";
  {
    // The exclusive lock covers only the insertion. The hooks below run without it, because one
    // that came back into the registry on this thread would block on a lock already held.
    std::unique_lock guard(registry.lock);
    registry.libraries.push_back(library);
  }
  // The overrides go first so that the load hook can already use the host's functions; the options
  // follow once the library has loaded.
  if (hooks.set_override != nullptr) SetOverrides(hooks.set_override);
  if (hooks.load != nullptr) hooks.load();
  if (registry.config != nullptr && hooks.set_option != nullptr) SetOptions(hooks.set_option, registry.config, "");
  return library;
}

}  // namespace core::impl

// A built-in library has no module, so the searches by loader handle, by name and by address in
// the load code all pass over it.
InteropLibrary* Interop_Add(const char* name, InteropLoadFunc load, InteropUnloadFunc unload,
                            InteropCreateInstanceFunc factory, InteropSetOverrideFunc set_override,
                            InteropSetOptionFunc set_option) {
  return core::impl::InteropRegister(name, {factory, set_override, set_option, load, unload}, nullptr);
}

// Answers true even when the library has no option hook, so the result does not tell whether the
// option was taken.
bool Interop_SetLibraryOption(InteropLibrary* library, const char* name, void* value) {
  CHECK_CLASS(library, kInteropLibraryClassTag);
  if (library->set_option != nullptr) library->set_option(name, value);
  return true;
}

bool Interop_DispatchSetOption(const char* name, void* value) {
  core::impl::Interop& registry = core::impl::InteropRegistry();
  // The setters are collected under the lock and called after it is released, so a setter may
  // itself use the registry.
  std::vector<InteropSetOptionFunc> setters;
  {
    std::shared_lock guard(registry.lock);
    for (InteropLibrary* library : registry.libraries) {
      // A library whose unload has begun is left out, since its unload hook may be running on
      // another thread.
      if (library->set_option != nullptr && !core::impl::InteropLibraryUnloading(library))
        setters.push_back(library->set_option);
    }
  }
  for (InteropSetOptionFunc setter : setters) setter(name, value);
  return true;
}
