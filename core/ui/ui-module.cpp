/*
 * Runs a chain of checks once, keeps the outcome in one static record and hands the same table out
 * on later calls. Each failed check writes its own reason into that record and ends the chain, so
 * the steps run from a flag and the environment to loading the module and starting GTK. The
 * outcome is not revised: a display that appears later changes nothing.
 */
#include "core/ui/ui-module.h"

#include <cstdlib>
#include <string>

#include "core/platform/platform-dirs.h"
#include "core/platform/platform-library.h"
#include "core/runtime/debug.h"
#include "core/runtime/log.h"
#include "core/ui/native-ui-internal.h"

namespace {

constexpr const char* kModuleName = "libtarnex-ui.so";

struct ModuleState {
  bool decided = false;
  const UiModuleTable* table = nullptr;
  std::string reason;
};

ModuleState& State() {
  static ModuleState state;
  return state;
}

bool HasDisplay() {
  // A variable that is set but empty counts as no display.
  const char* x11 = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  return (x11 != nullptr && *x11 != '\0') || (wayland != nullptr && *wayland != '\0');
}

void* LoadModule() {
  std::string beside = Platform_GetModuleDirectory(nullptr);
  if (!beside.empty() && beside.back() != '/') beside += '/';
  if (void* module = Platform_LoadLibrary((beside + kModuleName).c_str(), false)) return module;
#ifdef TARNEX_UI_MODULE_BUILD_PATH
  if (void* module = Platform_LoadLibrary(TARNEX_UI_MODULE_BUILD_PATH, true)) return module;
#endif
  return nullptr;
}

const UiModuleTable* Decide(ModuleState& state) {
  if ((Debug_Flags() & kDebugFlagCmdLine) != 0) {
    state.reason = "command-line mode";
    return nullptr;
  }
  if (!HasDisplay()) {
    state.reason = "no display (DISPLAY and WAYLAND_DISPLAY are unset)";
    return nullptr;
  }
  void* module = LoadModule();
  const UiModuleTable* (*get_table)() = nullptr;
  if (module == nullptr || !Platform_BindProc(module, UI_MODULE_ENTRY, &get_table)) {
    state.reason = std::string("the windowing module ") + kModuleName + " does not load";
    return nullptr;
  }
  const UiModuleTable* table = get_table();
  // The size is compared before the table is used: with another layout, Start and the other
  // entries would sit at other offsets.
  if (table == nullptr || table->size != sizeof(UiModuleTable)) {
    state.reason = "the windowing module is of another build";
    return nullptr;
  }
  if (!table->Start(NativeUI_HostCalls())) {
    const char* display = std::getenv("DISPLAY");
    state.reason = std::string("GTK cannot open the display (") + (display != nullptr ? display : "") + ")";
    return nullptr;
  }
  return table;
}

}  // namespace

const UiModuleTable* UiModule_Get() {
  ModuleState& state = State();
  if (!state.decided) {
    // Set before Decide runs, so a call that comes back here while the module starts gets null
    // instead of starting it twice.
    state.decided = true;
    state.table = Decide(state);
    if (state.table == nullptr) {
      LOG_DEBUG("Native UI - console mode: %s", state.reason.c_str());
    } else {
      LOG_DEBUG("Native UI - windows on display %s", state.table->DisplayName());
    }
  }
  return state.table;
}

const char* UiModule_ConsoleReason() { return State().reason.c_str(); }

