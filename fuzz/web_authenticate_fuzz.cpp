// Response header blocks from servers and proxies read as challenges: the
// scheme and realm reading stays inside the input, and every answer is 0,
// 981 or 982.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "core/notify/notification.h"
#include "core/trust/challenge.h"
#include "core/web/webauthenticate.h"
#include "core/web/webget-errors.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool ready = NotificationCenter_Init();
  (void)ready;
  const std::string block(reinterpret_cast<const char*>(data), size);  // exact bounds for the sanitizers
  // A broker of its own per input: its prompts wait one at a time.
  Challenge_Init(false);
  for (bool proxy : {false, true}) {
    core::WebAuthenticate holder(proxy);
    holder.SetHost("fuzz.example:443");
    const int code = holder.Authenticate(block);
    if (code != 0 && code != kWebGetErrorAuthHeaderNotFound && code != kWebGetErrorAuthNotSupported) std::abort();
  }
  while (NotificationCenter_Process()) {
  }
  Challenge_Remove();
  return 0;
}
