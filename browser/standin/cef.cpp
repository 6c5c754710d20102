/*
 * Supplies the table of a back end that cannot start here: initialising logs an error and answers
 * false, running the pump returns false at once, and quitting and removing succeed with nothing to
 * undo.
 */
#include "browser/cef.h"

#include "browser/standin/no-browser.h"
#include "core/runtime/log.h"

namespace {

bool CefInit() {
  LOG_ERROR("CEF back end unavailable: the Chromium Embedded Framework is not part of this platform's build");
  return false;
}
bool CefRunMessagePump() { return false; }
bool CefQuitMessagePump() { return true; }
bool CefRemove() { return true; }

constexpr WebBrowserInterface kCefWebBrowserInterface =
    browser::standin::NoBrowserTable(CefRunMessagePump, CefQuitMessagePump, CefInit, CefRemove);

}  // namespace

namespace browser::cef {

const WebBrowserInterface* GetInterface() { return &kCefWebBrowserInterface; }

}  // namespace browser::cef
