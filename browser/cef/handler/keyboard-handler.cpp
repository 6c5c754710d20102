/*
 * Forwards key events to KeyboardAdapter, translating between CEF's int flags and C++ bools.
 */
#include "browser/cef/handler/keyboard-handler.h"

namespace browser::cef::handler {

KeyboardAdapter::KeyboardAdapter() {
  cef_keyboard_handler_t* c = GetStruct();
  c->on_pre_key_event = [](cef_keyboard_handler_t* self, cef_browser_t* browser, const cef_key_event_t* event,
                           cef_event_handle_t native, int* is_shortcut) {
    // Starts from CEF's value, so a client that leaves the flag alone changes nothing; a null
    // pointer reads as false.
    bool shortcut = is_shortcut != nullptr && *is_shortcut != 0;
    const bool handled = Self(self)->OnPreKeyEvent(ScopedRefPtr<cef_browser_t>(browser), *event, native, shortcut);
    // Written back whether or not the event was consumed.
    if (is_shortcut != nullptr) *is_shortcut = shortcut ? 1 : 0;
    return handled ? 1 : 0;
  };
  c->on_key_event = [](cef_keyboard_handler_t* self, cef_browser_t* browser, const cef_key_event_t* event,
                       cef_event_handle_t native) {
    return Self(self)->OnKeyEvent(ScopedRefPtr<cef_browser_t>(browser), *event, native) ? 1 : 0;
  };
}

}  // namespace browser::cef::handler
