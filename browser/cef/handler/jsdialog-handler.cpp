/*
 * Forwards a page's JavaScript dialog to OnJsDialog with only its type, message and callback.
 */
#include "browser/cef/handler/jsdialog-handler.h"

namespace browser::cef::handler {

JsDialogAdapter::JsDialogAdapter() {
  GetStruct()->on_jsdialog = [](cef_jsdialog_handler_t* self, cef_browser_t* browser, const cef_string_t*,
                                cef_jsdialog_type_t type, const cef_string_t* message, const cef_string_t*,
                                cef_jsdialog_callback_t* callback, int*) {
    // The browser is not passed on, but its reference still has to be released when the thunk
    // returns.
    const ScopedRefPtr<cef_browser_t> held_browser(browser);
    return Self(self)->OnJsDialog(type, message, ScopedRefPtr<cef_jsdialog_callback_t>(callback)) ? 1 : 0;
  };
}

}  // namespace browser::cef::handler
