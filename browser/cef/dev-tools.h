// The developer-tools window of a CEF browser: its title and its opening.
// UI thread (the main thread).
#pragma once

#include <string>
#include <string_view>

#include "browser/cef/capi/cef-browser.h"

namespace browser::cef {

// The window title for developer tools opened on `url` (UTF-16, empty for
// none, then `fallback` in UTF-8 is used): at most the first 101 UTF-16
// code units of the URL (a pair never split), and a text above 100 bytes
// cut at the last whole UTF-8 character within 100 bytes with "..."
// appended; then " - DevTools".
std::string CefDevTools_Title(std::u16string_view url, const std::string& fallback);

// Opens developer tools for `browser` in a top-level window of its own
// titled `title`, inspecting the element at `inspect` when not null.
void CefDevTools_Open(cef_browser_t* browser, const std::string& title, const cef_point_t* inspect);

}  // namespace browser::cef
