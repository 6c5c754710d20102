// Adapter of cef_keyboard_handler_t (56 bytes): key events before and
// after the page sees them, on CEF's UI thread. Fills on_pre_key_event and
// on_key_event.
#pragma once

#include "browser/cef/capi/cef-keyboard-handler.h"
#include "browser/cef/handler/handler.h"
#include "browser/cef/scoped-ref.h"

namespace browser::cef::handler {

class KeyboardAdapter : public Handler<cef_keyboard_handler_t> {
 public:
  // Before the page: true consumes the event; `is_shortcut` set true makes
  // it a keyboard shortcut (OnKeyEvent follows unless the page takes it).
  virtual bool OnPreKeyEvent(ScopedRefPtr<cef_browser_t> /*browser*/, const cef_key_event_t& /*event*/,
                             cef_event_handle_t /*native*/, bool& /*is_shortcut*/) {
    return false;
  }
  // After the page left it alone: true when handled here.
  virtual bool OnKeyEvent(ScopedRefPtr<cef_browser_t> /*browser*/, const cef_key_event_t& /*event*/,
                          cef_event_handle_t /*native*/) {
    return false;
  }

 protected:
  KeyboardAdapter();

 private:
  static KeyboardAdapter* Self(cef_keyboard_handler_t* c) { return static_cast<KeyboardAdapter*>(FromStruct(c)); }
};

}  // namespace browser::cef::handler
