// CEF's C interface, version 144: the JavaScript dialog handler (alert,
// confirm, prompt, before-unload) and the callback that answers a dialog.
#pragma once

#include "browser/cef/capi/cef-browser.h"

extern "C" {

enum cef_jsdialog_type_t { JSDIALOGTYPE_ALERT = 0, JSDIALOGTYPE_CONFIRM = 1, JSDIALOGTYPE_PROMPT = 2 };

// A library object: the page waits until it is called once.
struct _cef_jsdialog_callback_t {
  cef_base_ref_counted_t base;
  void(CEF_CALLBACK* cont)(_cef_jsdialog_callback_t* self, int success, const cef_string_t* user_input);
};
using cef_jsdialog_callback_t = _cef_jsdialog_callback_t;

struct _cef_jsdialog_handler_t {
  cef_base_ref_counted_t base;
  int(CEF_CALLBACK* on_jsdialog)(_cef_jsdialog_handler_t* self, cef_browser_t* browser,
                                 const cef_string_t* origin_url, cef_jsdialog_type_t dialog_type,
                                 const cef_string_t* message_text, const cef_string_t* default_prompt_text,
                                 cef_jsdialog_callback_t* callback, int* suppress_message);
  void* on_before_unload_dialog;
  void* on_reset_dialog_state;
  void* on_dialog_closed;
};
using cef_jsdialog_handler_t = _cef_jsdialog_handler_t;

}  // extern "C"

static_assert(sizeof(cef_jsdialog_callback_t) == 48);
static_assert(sizeof(cef_jsdialog_handler_t) == 40 + 4 * 8);
