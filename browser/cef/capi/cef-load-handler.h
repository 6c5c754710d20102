// CEF's C interface, version 144: the load handler, which CEF tells of a
// browser's loading state and of each frame's load start, end and error.
#pragma once

#include "browser/cef/capi/cef-browser.h"

extern "C" {

// Net error codes are negative; -3 is ERR_ABORTED.
using cef_errorcode_t = int;
inline constexpr cef_errorcode_t ERR_ABORTED = -3;
using cef_transition_type_t = int;

struct _cef_load_handler_t {
  cef_base_ref_counted_t base;
  void(CEF_CALLBACK* on_loading_state_change)(_cef_load_handler_t* self, cef_browser_t* browser, int is_loading,
                                              int can_go_back, int can_go_forward);
  void(CEF_CALLBACK* on_load_start)(_cef_load_handler_t* self, cef_browser_t* browser, cef_frame_t* frame,
                                    cef_transition_type_t transition_type);
  void(CEF_CALLBACK* on_load_end)(_cef_load_handler_t* self, cef_browser_t* browser, cef_frame_t* frame,
                                  int http_status_code);
  void(CEF_CALLBACK* on_load_error)(_cef_load_handler_t* self, cef_browser_t* browser, cef_frame_t* frame,
                                    cef_errorcode_t error_code, const cef_string_t* error_text,
                                    const cef_string_t* failed_url);
};
using cef_load_handler_t = _cef_load_handler_t;

}  // extern "C"

static_assert(sizeof(cef_load_handler_t) == 40 + 4 * 8);
