// CEF's C interface, version 144: the context menu handler with the menu's
// parameters, its model and the callback of a menu shown by the client.
// Called on CEF's UI thread.
#pragma once

#include "browser/cef/capi/cef-browser.h"

extern "C" {

struct _cef_run_context_menu_callback_t {
  cef_base_ref_counted_t base;
  void(CEF_CALLBACK* cont)(_cef_run_context_menu_callback_t* self, int command_id, uint32_t event_flags);
  void(CEF_CALLBACK* cancel)(_cef_run_context_menu_callback_t* self);
};
using cef_run_context_menu_callback_t = _cef_run_context_menu_callback_t;

struct _cef_context_menu_params_t {
  cef_base_ref_counted_t base;
  int(CEF_CALLBACK* get_xcoord)(_cef_context_menu_params_t* self);
  int(CEF_CALLBACK* get_ycoord)(_cef_context_menu_params_t* self);
  void* get_type_flags;
  void* get_link_url;
  void* get_unfiltered_link_url;
  void* get_source_url;
  void* has_image_contents;
  void* get_title_text;
  void* get_page_url;
  void* get_frame_url;
  void* get_frame_charset;
  void* get_media_type;
  void* get_media_state_flags;
  void* get_selection_text;
  void* get_misspelled_word;
  void* get_dictionary_suggestions;
  void* is_editable;
  void* is_spell_check_enabled;
  void* get_edit_state_flags;
  void* is_custom_menu;
};
using cef_context_menu_params_t = _cef_context_menu_params_t;

// Only the first members are declared: the client never makes or copies a
// model, it appends to the one CEF hands over.
struct _cef_menu_model_t {
  cef_base_ref_counted_t base;
  void* is_sub_menu;
  void* clear;
  size_t(CEF_CALLBACK* get_count)(_cef_menu_model_t* self);
  int(CEF_CALLBACK* add_separator)(_cef_menu_model_t* self);
  int(CEF_CALLBACK* add_item)(_cef_menu_model_t* self, int command_id, const cef_string_t* label);
};
using cef_menu_model_t = _cef_menu_model_t;

struct _cef_context_menu_handler_t {
  cef_base_ref_counted_t base;
  void* on_before_context_menu;
  int(CEF_CALLBACK* run_context_menu)(_cef_context_menu_handler_t* self, cef_browser_t* browser,
                                      cef_frame_t* frame, cef_context_menu_params_t* params,
                                      cef_menu_model_t* model, cef_run_context_menu_callback_t* callback);
  int(CEF_CALLBACK* on_context_menu_command)(_cef_context_menu_handler_t* self, cef_browser_t* browser,
                                             cef_frame_t* frame, cef_context_menu_params_t* params,
                                             int command_id, uint32_t event_flags);
  void* on_context_menu_dismissed;
  void* run_quick_menu;
  void* on_quick_menu_command;
  void* on_quick_menu_dismissed;
};
using cef_context_menu_handler_t = _cef_context_menu_handler_t;

}  // extern "C"

static_assert(sizeof(cef_run_context_menu_callback_t) == 56);
static_assert(sizeof(cef_context_menu_params_t) == 40 + 20 * 8);
static_assert(offsetof(cef_menu_model_t, add_item) == 40 + 4 * 8);
static_assert(sizeof(cef_context_menu_handler_t) == 96);
