/*
 * Forwards title, icon, console and cursor changes from CEF's C structure to the virtual methods
 * of DisplayAdapter, whose default bodies do nothing or return false.
 */
#include "browser/cef/handler/display-handler.h"

namespace browser::cef::handler {

DisplayAdapter::DisplayAdapter() {
  cef_display_handler_t* c = GetStruct();
  c->on_title_change = [](cef_display_handler_t* self, cef_browser_t* browser, const cef_string_t* title) {
    // Only the browser carries a reference to take over; the title is passed on as CEF's own
    // pointer and is not freed here.
    Self(self)->OnTitleChange(ScopedRefPtr<cef_browser_t>(browser), title);
  };
  c->on_favicon_urlchange = [](cef_display_handler_t* self, cef_browser_t* browser, cef_string_list_t urls) {
    Self(self)->OnFaviconUrlChange(ScopedRefPtr<cef_browser_t>(browser), urls);
  };
  c->on_console_message = [](cef_display_handler_t* self, cef_browser_t* browser, cef_log_severity_t level,
                             const cef_string_t* message, const cef_string_t* source, int line) {
    return Self(self)->OnConsoleMessage(ScopedRefPtr<cef_browser_t>(browser), level, message, source, line) ? 1 : 0;
  };
  c->on_cursor_change = [](cef_display_handler_t* self, cef_browser_t* browser, cef_cursor_handle_t cursor,
                           cef_cursor_type_t type, const cef_cursor_info_t* custom) {
    // The cursor handle and the custom cursor data are passed through untouched, with no ownership
    // taken.
    return Self(self)->OnCursorChange(ScopedRefPtr<cef_browser_t>(browser), cursor, type, custom) ? 1 : 0;
  };
}

}  // namespace browser::cef::handler
