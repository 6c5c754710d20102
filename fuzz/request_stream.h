// Request byte streams as the embedded HTTP server frames them: heads up to
// the first blank line (at most 8191 bytes), each parsed, then its declared
// body skipped. A head that is refused, malformed or never ends stops the
// stream, as it ends the connection (or leaves it waiting).
#pragma once

#include <cstdint>
#include <string_view>

#include "core/web/webserver-request.h"
#include "core/web/webserver.h"

namespace fuzz {

// Calls `each` (served, head) for every head; a served head's body is
// skipped after it.
template <typename Each>
void ForEachRequestHead(std::string_view stream, Each each) {
  while (!stream.empty()) {
    const size_t end = stream.substr(0, core::kWebServerMaxHeader + 3).find("\r\n\r\n");
    if (end == std::string_view::npos || end + 4 > static_cast<size_t>(core::kWebServerMaxHeader)) return;
    core::WebServerRequestHeaders headers;
    core::WebServerRequestHead head;
    const bool served = core::WebServer_ParseRequestHead(stream.substr(0, end + 4), &headers, &head);
    each(served, head);
    if (!served) return;
    stream.remove_prefix(end + 4);
    if (head.content_length > 0) {
      if (static_cast<uint64_t>(head.content_length) >= stream.size()) return;
      stream.remove_prefix(static_cast<size_t>(head.content_length));
    }
  }
}

}  // namespace fuzz
