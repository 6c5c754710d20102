// Script calls on a window, as pages send them: one JSON request per line
// ({"method": ..., arguments}), all on one browserless window without a
// display. No call stops the process, whatever its method, argument types
// or values, and the window's references all come back once its queued work
// has run.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/crypto/hash.h"
#include "core/data/dictionary.h"
#include "core/formats/json.h"
#include "core/interop/interop.h"
#include "core/notify/notification.h"
#include "core/runtime/debug.h"
#include "core/threads/eventqueue.h"
#include "core/threads/thread.h"
#include "core/ui/native-ui.h"
#include "skin/window/skin-window.h"

namespace {

struct Setup {
  Setup() {
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    Debug_Init("fuzz.log", nullptr, 0);  // the main thread of the engine
    Thread_Init();
    EventQueue_Init();
    NotificationCenter_Init();
    Interop_Init();
    NativeUI_MessageBoxOverride([](void*, const char*, const char*, int) { return 1; });
  }
};

void Call(void* window, std::string_view line) {
  void* arguments = Dictionary_Create();
  if (core::JSON(arguments).Load(line)) {
    // The bridge adds the method's hash before it calls the binding.
    if (const std::optional<std::string>& method = Dictionary_GetStringByKey(arguments, "method"))
      Dictionary_SetIntByKey(arguments, "#methodHash",
                             CRC_Update(0, reinterpret_cast<const uint8_t*>(method->data()), method->size()));
    void* result = Dictionary_Create();
    SkinWindow_Invoke(window, arguments, result);
    Dictionary_Release(&result);
  }
  Dictionary_Release(&arguments);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Setup setup;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  void* window = SkinWindow_Create();
  SkinWindow_LoadConfig(window, nullptr);
  void* page = SkinWindow_AddRef(window);  // the object a page would hold
  for (size_t at = 0; at < input.size();) {
    const size_t end = std::min(input.find('\n', at), input.size());
    Call(window, input.substr(at, end - at));
    at = end + 1;
  }
  EventQueue_Flush(nullptr);
  while (NotificationCenter_Process()) {
  }
  Interop_Process();
  if (SkinWindow_Release(&window) != 1) std::abort();  // only the page's reference is left
  SkinWindow_Release(&page);
  return 0;
}
