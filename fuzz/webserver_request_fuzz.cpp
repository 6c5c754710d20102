// Request byte streams as the embedded HTTP server frames them: heads up to
// the first blank line (at most 8191 bytes), each parsed, then its declared
// body skipped. A refused or malformed head ends the stream, as it closes
// the connection; a served head must carry a usable length.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/data/dictionary.h"
#include "core/web/webserver-request.h"
#include "core/web/webserver.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view stream(reinterpret_cast<const char*>(data), size);
  while (!stream.empty()) {
    const size_t end = stream.substr(0, core::kWebServerMaxHeader + 3).find("\r\n\r\n");
    if (end == std::string_view::npos || end + 4 > static_cast<size_t>(core::kWebServerMaxHeader)) break;
    void* headers = Dictionary_Create();
    core::WebServerRequestHead head;
    const bool served = core::WebServer_ParseRequestHead(stream.substr(0, end + 4), headers, &head);
    Dictionary_Release(&headers);
    if (served != (head.refusal == 0)) abort();
    if (!served) break;
    if (head.method.empty() || head.url.empty() || head.version.empty() || head.version.size() > 79) abort();
    stream.remove_prefix(end + 4);
    if (head.content_length > 0) {
      if (static_cast<uint64_t>(head.content_length) >= stream.size()) break;
      stream.remove_prefix(static_cast<size_t>(head.content_length));
    }
  }
  return 0;
}
