// Modifier keys held at start-up, from the X server when there is one.
//
// libX11 is loaded at run time: a process without a display never needs it.
#include <dlfcn.h>

#include <cstdlib>

#include "core/core.h"
#include "core/platform/platform-info.h"
#include "core/runtime/debug.h"

namespace {

// X11 key symbols of the keys that turn logging on.
constexpr unsigned long kControlKeys[] = {0xffe3, 0xffe4};  // Control_L, Control_R
constexpr unsigned long kSuperKeys[] = {0xffeb, 0xffec};    // Super_L, Super_R

using OpenDisplay = void* (*)(const char*);
using CloseDisplay = int (*)(void*);
using QueryKeymap = int (*)(void*, char[32]);
using KeysymToKeycode = unsigned char (*)(void*, unsigned long);

bool AnyHeld(void* display, KeysymToKeycode to_keycode, const char keys[32], const unsigned long (&symbols)[2]) {
  for (unsigned long symbol : symbols) {
    const unsigned code = to_keycode(display, symbol);
    if (code != 0 && (keys[code / 8] & (1 << (code % 8)))) return true;
  }
  return false;
}

bool ModifierHeld() {
  const char* name = getenv("DISPLAY");
  if (name == nullptr || *name == '\0') return false;
  void* library = dlopen("libX11.so.6", RTLD_LAZY | RTLD_LOCAL);
  if (library == nullptr) return false;
  auto open_display = reinterpret_cast<OpenDisplay>(dlsym(library, "XOpenDisplay"));
  auto close_display = reinterpret_cast<CloseDisplay>(dlsym(library, "XCloseDisplay"));
  auto query_keymap = reinterpret_cast<QueryKeymap>(dlsym(library, "XQueryKeymap"));
  auto to_keycode = reinterpret_cast<KeysymToKeycode>(dlsym(library, "XKeysymToKeycode"));
  bool held = false;
  if (open_display && close_display && query_keymap && to_keycode) {
    if (void* display = open_display(nullptr)) {
      char keys[32] = {};
      query_keymap(display, keys);
      held = AnyHeld(display, to_keycode, keys, kControlKeys) || AnyHeld(display, to_keycode, keys, kSuperKeys);
      close_display(display);
    }
  }
  // The library stays loaded: unloading X11 client code is not safe.
  return held;
}

}  // namespace

bool Platform_GetDebugFlagsFromKey(int* flags) {
  CHECK_POINTER(flags);
  if (!ModifierHeld()) return false;
  *flags |= kDebugFlagDebugFile | kDebugFlagVerboseAll;
  return true;
}
