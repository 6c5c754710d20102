// CEF's C interface, version 144: the display handler (title, icon URLs,
// console messages, cursors), called on CEF's UI thread.
#pragma once

#include "browser/cef/capi/cef-browser.h"
#include "browser/cef/capi/cef-string-list.h"
#include "browser/cef/capi/cef-types.h"

extern "C" {

// Linux: an X11 cursor id.
using cef_cursor_handle_t = unsigned long;
// CT_POINTER 0, CT_CROSS 1, CT_HAND 2, CT_IBEAM 3, ...; only passed on.
using cef_cursor_type_t = int;

// Held by value inside cef_cursor_info_t, so a change of its width would move the end of that
// record too.
struct cef_size_t {
  int width;
  int height;
};

// The pixel buffer carries no length of its own: it is width * height * 4 bytes, so a 32 by 32
// cursor has 4096.
struct cef_cursor_info_t {
  cef_point_t hotspot;
  float image_scale_factor;
  void* buffer;
  cef_size_t size;
};

// The client fills this table and CEF calls it by position, so a member's place matters and its
// name does not. An untyped slot still takes a pointer's 8 bytes, which keeps the later ones where
// CEF looks for them.
struct _cef_display_handler_t {
  cef_base_ref_counted_t base;
  void* on_address_change;
  void(CEF_CALLBACK* on_title_change)(_cef_display_handler_t* self, cef_browser_t* browser,
                                      const cef_string_t* title);
  // icon_urls is a handle, read with cef_string_list_size and cef_string_list_value.
  void(CEF_CALLBACK* on_favicon_urlchange)(_cef_display_handler_t* self, cef_browser_t* browser,
                                           cef_string_list_t icon_urls);
  void* on_fullscreen_mode_change;
  void* on_tooltip;
  void* on_status_message;
  int(CEF_CALLBACK* on_console_message)(_cef_display_handler_t* self, cef_browser_t* browser,
                                        cef_log_severity_t level, const cef_string_t* message,
                                        const cef_string_t* source, int line);
  void* on_auto_resize;
  void* on_loading_progress_change;
  // A non-zero result tells CEF that the client has dealt with the cursor itself.
  int(CEF_CALLBACK* on_cursor_change)(_cef_display_handler_t* self, cef_browser_t* browser,
                                      cef_cursor_handle_t cursor, cef_cursor_type_t type,
                                      const cef_cursor_info_t* custom_cursor_info);
  void* on_media_access_change;
  void* on_contents_bounds_change;
  void* get_root_window_screen_rect;
};
using cef_display_handler_t = _cef_display_handler_t;

}  // extern "C"

// The base's 40 bytes and 13 pointers: 40 + 13 * 8 = 144.
static_assert(sizeof(cef_display_handler_t) == 144);
// Nine members come first, so this one is at byte 112. The size check alone would miss two swapped
// slots.
static_assert(offsetof(cef_display_handler_t, on_cursor_change) == 40 + 9 * 8);
