// The CEF back end of the web browser facade: CEF loaded at run time from
// "libcef.so" beside the executable (browser/cef/cef-library.h), brought up
// and down by browser/cef/cef-web-browser.h.
//
// Without the library the table's Init fails with the ERROR "Failed to load
// CEF library". Browser handles and their entries: browser/cef/cef-browser.h.
#pragma once

#include "browser/web-browser.h"

namespace browser::cef {

const WebBrowserInterface* GetInterface();

}  // namespace browser::cef
