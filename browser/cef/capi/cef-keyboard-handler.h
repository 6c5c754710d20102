// CEF's C interface, version 144: the keyboard handler, called on CEF's UI
// thread before and after the page sees a key event.
#pragma once

#include "browser/cef/capi/cef-browser.h"

extern "C" {

// Linux: the X event behind the key (XEvent*), null for simulated keys.
using cef_event_handle_t = void*;

// CEF's event flags the key handlers read.
enum : uint32_t {
  EVENTFLAG_SHIFT_DOWN = 1 << 1,
  EVENTFLAG_CONTROL_DOWN = 1 << 2,
  EVENTFLAG_COMMAND_DOWN = 1 << 7,
  EVENTFLAG_IS_REPEAT = 1 << 13,
};

struct _cef_keyboard_handler_t {
  cef_base_ref_counted_t base;
  int(CEF_CALLBACK* on_pre_key_event)(_cef_keyboard_handler_t* self, cef_browser_t* browser,
                                      const cef_key_event_t* event, cef_event_handle_t os_event,
                                      int* is_keyboard_shortcut);
  int(CEF_CALLBACK* on_key_event)(_cef_keyboard_handler_t* self, cef_browser_t* browser,
                                  const cef_key_event_t* event, cef_event_handle_t os_event);
};
using cef_keyboard_handler_t = _cef_keyboard_handler_t;

}  // extern "C"

static_assert(sizeof(cef_keyboard_handler_t) == 56);
