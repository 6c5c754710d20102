// Requests of skin pages to other hosts whose response headers are to be
// rewritten (browser/cef/header-filter.h): the resource loader re-issues
// the request through the frame as a CEF URL request (stored credentials
// allowed, redirects stopped) and answers CEF with the response, its
// headers rewritten, and the body as it arrives. Bytes are kept only until
// CEF has read them. CEF's I/O thread.
#pragma once

#include <string>

#include "browser/cef/capi/cef-resource.h"

namespace browser::cef {

// A handler (one reference for CEF) for a main-frame, sub-frame or XHR
// request whose URL has header rules; null for any other request (CEF
// loads it itself).
cef_resource_handler_t* ResourceLoaderStart(const std::string& url, cef_frame_t* frame, cef_request_t* request);

}  // namespace browser::cef
