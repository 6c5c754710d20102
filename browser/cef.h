// The CEF back end of the web browser facade: CEF loaded at run time from
// "libcef.so" beside the executable (browser/cef/cef-library.h), brought up
// and down by browser/cef/cef-web-browser.h.
//
// Without the library the table's Init fails with the ERROR "Failed to load
// CEF library". This build's table makes no browsers yet: Create gives
// null, every per-browser operation answers false (Unembed and Release
// true, there is nothing to take down).
#pragma once

#include "browser/web-browser.h"

namespace browser::cef {

const WebBrowserInterface* GetInterface();

}  // namespace browser::cef
