// Which URLs a CEF browser of a skin window may load itself: those the
// application's "cef.externalUrls" patterns (wildcards, compared without
// case with the URL from its host on) name are handed to the system's
// browser instead.
//
// Only http and https URLs are ever handed on: a matching URL of another
// scheme (file:, javascript:, a custom handler) is refused without being
// opened, so a page cannot start local programs through the pattern list.
// Any thread (CEF asks on its I/O thread); reads the configuration only.
#pragma once

namespace browser::cef {

// True when the browser may load `url` (null is allowed); false when the URL
// was opened outside (or refused) and the request is to be cancelled.
bool CefUrlFilter_Allow(const char* url);
// Whether the URL's scheme is http or https (any case).
bool CefUrlFilter_IsWebUrl(const char* url);

}  // namespace browser::cef
