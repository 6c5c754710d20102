// Adapter of cef_display_handler_t (144 bytes): what a browser shows
// besides its page (title, icons, console, cursor), on CEF's UI thread.
// Fills on_title_change, on_favicon_urlchange, on_console_message and
// on_cursor_change; the other members stay null (CEF's default handling).
#pragma once

#include "browser/cef/capi/cef-display-handler.h"
#include "browser/cef/handler/handler.h"
#include "browser/cef/scoped-ref.h"

namespace browser::cef::handler {

class DisplayAdapter : public Handler<cef_display_handler_t> {
 public:
  virtual void OnTitleChange(ScopedRefPtr<cef_browser_t> /*browser*/, const cef_string_t* /*title*/) {}
  virtual void OnFaviconUrlChange(ScopedRefPtr<cef_browser_t> /*browser*/, cef_string_list_t /*urls*/) {}
  // True keeps the message off the console.
  virtual bool OnConsoleMessage(ScopedRefPtr<cef_browser_t> /*browser*/, cef_log_severity_t /*level*/,
                                const cef_string_t* /*message*/, const cef_string_t* /*source*/, int /*line*/) {
    return false;
  }
  // True: the client handled the change (CEF leaves the cursor alone).
  virtual bool OnCursorChange(ScopedRefPtr<cef_browser_t> /*browser*/, cef_cursor_handle_t /*cursor*/,
                              cef_cursor_type_t /*type*/, const cef_cursor_info_t* /*custom*/) {
    return false;
  }

 protected:
  DisplayAdapter();

 private:
  static DisplayAdapter* Self(cef_display_handler_t* c) { return static_cast<DisplayAdapter*>(FromStruct(c)); }
};

}  // namespace browser::cef::handler
