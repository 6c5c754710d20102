// Request byte streams as the embedded HTTP server frames them
// (fuzz/request_stream.h). A served head must carry a usable length, and a
// head is served exactly when it is not refused.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "fuzz/request_stream.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::ForEachRequestHead(std::string_view(reinterpret_cast<const char*>(data), size),
                           [](bool served, const core::WebServerRequestHead& head) {
                             if (served != (head.refusal == 0)) abort();
                             if (!served) return;
                             if (head.method.empty() || head.url.empty() || head.version.empty() ||
                                 head.version.size() > 79)
                               abort();
                           });
  return 0;
}
