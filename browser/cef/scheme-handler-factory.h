// The content router under CEF: one scheme handler factory for "http" and
// "https" of every domain decides, on CEF's I/O thread, who answers each
// request CEF makes in the browser process:
//   - the skin's content address under "/instances/" from a skin page (the
//     requesting frame's own URL at the content address or the developer
//     server): the script interface (browser/cef/cef-interop.h);
//   - any other request to the content address: the skin loader
//     (browser/cef/skin-loader.h);
//   - requests of a main frame, or of a sub-frame of a skin page, to other
//     hosts with response header rules: the resource loader
//     (browser/cef/resource-loader.h);
//   - everything else: CEF's own network stack.
// Requests without a frame are always left to CEF.
#pragma once

#include <string>

#include "browser/cef/capi/cef-resource.h"

namespace browser::cef {

class SchemeHandlerFactory {
 public:
  // Registers the factory for "http", then (when that succeeded) "https";
  // true when both registrations succeeded. Then takes the header rules
  // from `cef_config`'s "responseHeaders" (browser/cef/header-filter.h) and
  // removes them from it; `cef_config` is the "cef" configuration
  // dictionary, or null. Main thread, after cef_initialize.
  static bool Register(void* cef_config);

  // The routing decision for one request (CEF's I/O thread): a handler with
  // one reference for CEF, or null to leave the request to CEF.
  static cef_resource_handler_t* CreateResourceHandler(cef_frame_t* frame, cef_request_t* request);
};

}  // namespace browser::cef
