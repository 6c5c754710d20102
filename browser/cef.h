// The CEF back end of the web browser facade.
//
// Stand-in until the CEF back end exists: there is no CEF on this platform,
// so the table's Init fails (one ERROR line naming why), Create gives null
// and every other operation answers false (Remove and QuitMessagePump true).
#pragma once

#include "browser/web-browser.h"

namespace browser::cef {

const WebBrowserInterface* GetInterface();

}  // namespace browser::cef
