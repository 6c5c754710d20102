// Response header rewriting for other hosts' responses to skin pages: per
// URL pattern, regular-expression rules that rewrite or delete response
// headers, and "**" rules that add a header. The patterns' hosts are also
// whitelisted in CEF for cross-origin requests of skin pages.
//
// Init runs on the main thread after CEF started; ShouldFilter and Filter on
// CEF's I/O thread only (the only place expressions are compiled).
#pragma once

#include <string>

#include "browser/cef/capi/cef-string-multimap.h"

namespace browser::cef {

class RegexHeaderFilter {
 public:
  // Replaces every rule with those of the "responseHeaders" list of the
  // "cef" configuration (null: none); bad rules are logged and dropped.
  static void Init(void* response_headers);
  // Whether a URL pattern of any entry matches the whole URL (wildcards,
  // without regard to case).
  static bool ShouldFilter(const std::u16string& url);
  // The rewritten headers of the response to `url` as a new map the caller
  // frees, or null: the caller keeps `headers`, to which additions may have
  // been appended.
  static cef_string_multimap_t Filter(const std::u16string& url, cef_string_multimap_t headers);
};

}  // namespace browser::cef
