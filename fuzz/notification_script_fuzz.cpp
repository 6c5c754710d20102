// Script calls from pages to "QVR.NotificationCenter": every line of the
// input is one JSON call as a page posts it, run in order on one object,
// with the credential broker observing as in the interactive host. A page
// may fire any notification with any payload; none may stop the process.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/interop/coreinterop.h"
#include "core/interop/interop.h"
#include "core/notify/notification.h"
#include "core/runtime/debug.h"
#include "core/threads/eventqueue.h"
#include "core/threads/thread.h"
#include "core/trust/challenge.h"
#include "fuzz/skin_script_calls.h"

namespace {

struct Setup {
  Setup() {
    Debug_Init("fuzz.log", nullptr, 0);  // the main thread of the host
    Thread_Init();
    EventQueue_Init();
    NotificationCenter_Init();
    Interop_Init();
    Interop_Add("host", nullptr, nullptr, CoreInterop_CreateInstance, nullptr, nullptr);
    Challenge_Init(false);
  }
  ~Setup() {
    Challenge_Remove();
    Interop_Remove();
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Setup setup;
  if (size > 1 << 14) return 0;
  fuzz::RunScriptCalls("QVR.NotificationCenter", std::string_view(reinterpret_cast<const char*>(data), size),
                       [](void*) {}, {});
  return 0;
}
