// CEF's C interface, version 144: the drag handler and the drag's data,
// called on CEF's UI thread when something is dragged over a browser.
#pragma once

#include "browser/cef/capi/cef-browser.h"
#include "browser/cef/capi/cef-string-list.h"

extern "C" {

using cef_drag_operations_mask_t = uint32_t;

// Here the roles are reversed: CEF fills the table and the client calls through it, so a misplaced
// slot would make the client call some other function.
struct _cef_drag_data_t {
  cef_base_ref_counted_t base;
  void* clone;
  void* is_read_only;
  void* is_link;
  void* is_fragment;
  int(CEF_CALLBACK* is_file)(_cef_drag_data_t* self);
  void* get_link_url;
  void* get_link_title;
  void* get_link_metadata;
  void* get_fragment_text;
  void* get_fragment_html;
  void* get_fragment_base_url;
  void* get_file_name;
  void* get_file_contents;
  void* get_file_names;
  // The caller makes the list with cef_string_list_alloc, has the paths appended to it and
  // releases it with cef_string_list_free.
  int(CEF_CALLBACK* get_file_paths)(_cef_drag_data_t* self, cef_string_list_t paths);
  void* set_link_url;
  void* set_link_title;
  void* set_link_metadata;
  void* set_fragment_text;
  void* set_fragment_html;
  void* set_fragment_base_url;
  void* reset_file_contents;
  void* add_file;
  void* clear_filenames;
  void* get_image;
  void* get_image_hotspot;
  void* has_image;
};
using cef_drag_data_t = _cef_drag_data_t;

struct _cef_drag_handler_t {
  cef_base_ref_counted_t base;
  // drag_data and browser each arrive with a reference that the handler has to release. A non-zero
  // result cancels the drag, 0 lets it go on.
  int(CEF_CALLBACK* on_drag_enter)(_cef_drag_handler_t* self, cef_browser_t* browser, cef_drag_data_t* drag_data,
                                   cef_drag_operations_mask_t mask);
  void* on_draggable_regions_changed;
};
using cef_drag_handler_t = _cef_drag_handler_t;

}  // extern "C"

static_assert(sizeof(cef_drag_data_t) == 40 + 27 * 8);
// Fourteen members come first, which gives byte 152.
static_assert(offsetof(cef_drag_data_t, get_file_paths) == 40 + 14 * 8);
static_assert(sizeof(cef_drag_handler_t) == 56);
