// Adapter of cef_jsdialog_handler_t (72 bytes): a page's JavaScript
// dialogs, on CEF's UI thread. Fills on_jsdialog; the other members stay
// null (CEF's default handling).
#pragma once

#include "browser/cef/capi/cef-jsdialog-handler.h"
#include "browser/cef/handler/handler.h"
#include "browser/cef/scoped-ref.h"

namespace browser::cef::handler {

class JsDialogAdapter : public Handler<cef_jsdialog_handler_t> {
 public:
  // True when the dialog is handled here (the callback is answered, now or
  // later); false leaves it to CEF.
  virtual bool OnJsDialog(cef_jsdialog_type_t type, const cef_string_t* message,
                          ScopedRefPtr<cef_jsdialog_callback_t> callback) = 0;

 protected:
  JsDialogAdapter();

 private:
  static JsDialogAdapter* Self(cef_jsdialog_handler_t* c) { return static_cast<JsDialogAdapter*>(FromStruct(c)); }
};

}  // namespace browser::cef::handler
