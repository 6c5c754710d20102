// The answer to a request for skin content under CEF: a resource handler
// over the skin's content handler (skin/content/skin-handler.h), which
// serves the attached skin's entries, the data store, macros and the OAuth
// redirect with ranges and validators.
//
// CEF drives the handler on its I/O thread; everything that touches the
// skin (the content handler's answer, reading and seeking the entry, closing
// it) runs on the main thread, with the I/O thread's open, read and skip
// waiting for it through CEF's callbacks. The body is bounded by the
// response length; a skip moves to that byte of the entry, counted from its
// start (CEF skips a range's first bytes after the content handler already
// positioned the entry there).
#pragma once

#include <string>

#include "browser/cef/capi/cef-resource.h"

namespace browser::cef {

// A handler for `request` to the skin URL `url` (one reference for CEF), or
// null for a method other than "GET", "HEAD" and "POST" (CEF then handles
// the request itself). CEF's I/O thread.
cef_resource_handler_t* SkinLoaderStart(const std::string& url, cef_request_t* request);

}  // namespace browser::cef
