// The leak check at exit stops every thread and reads their stacks; the
// script engine's helper threads make that tracer fault. A test process
// that loaded the engine skips the check (the other tests keep it).
#include <dlfcn.h>

extern "C" int __lsan_is_turned_off() {
  void* engine = dlopen("libjavascriptcoregtk-4.1.so.0", RTLD_LAZY | RTLD_NOLOAD);
  if (engine == nullptr) return 0;
  dlclose(engine);
  return 1;
}
