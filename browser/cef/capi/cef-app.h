// CEF's C interface, version 144: the application object a client hands to
// cef_execute_process and cef_initialize, and its browser-process and
// render-process handlers. Clients implement all three.
#pragma once

#include "browser/cef/capi/cef-base.h"
#include "browser/cef/capi/cef-command-line.h"

extern "C" {

// Declared ahead because the getters of cef_app_t name both types before they are defined.
struct cef_browser_process_handler_t;
struct cef_render_process_handler_t;

// CEF finds each member by its offset, so order matters as much as type: after the 40-byte base,
// get_browser_process_handler must sit at 40 + 3 * 8 = 64. A client leaves a member null when it
// does not implement it.
struct cef_app_t {
  cef_base_ref_counted_t base;
  void(CEF_CALLBACK* on_before_command_line_processing)(cef_app_t* self, const cef_string_t* process_type,
                                                        cef_command_line_t* command_line);
  void* on_register_custom_schemes;
  void* get_resource_bundle_handler;
  // CEF's C interface passes ownership with the pointer: the handler returned here must carry a
  // reference for CEF to release.
  cef_browser_process_handler_t*(CEF_CALLBACK* get_browser_process_handler)(cef_app_t* self);
  cef_render_process_handler_t*(CEF_CALLBACK* get_render_process_handler)(cef_app_t* self);
};

struct cef_browser_process_handler_t {
  cef_base_ref_counted_t base;
  void* on_register_custom_preferences;
  void(CEF_CALLBACK* on_context_initialized)(cef_browser_process_handler_t* self);
  void(CEF_CALLBACK* on_before_child_process_launch)(cef_browser_process_handler_t* self,
                                                     cef_command_line_t* command_line);
  void* on_already_running_app_relaunch;
  void* on_schedule_message_pump_work;
  void* get_default_client;
  void* get_default_request_context_handler;
};

// The renderer side; the browser, frame and message types stay opaque here.
struct _cef_browser_t;
// Pointers need no complete type. cef-browser.h includes this header and defines the browser and
// frame there, so including it from here would be circular.
struct _cef_frame_t;
struct _cef_dictionary_value_t;
struct _cef_process_message_t;
enum cef_process_id_t { PID_BROWSER = 0, PID_RENDERER = 1 };

// The message callback is the ninth slot, at 40 + 8 * 8 = 104; removing an unused slot above it
// would make CEF call the wrong member.
struct cef_render_process_handler_t {
  cef_base_ref_counted_t base;
  void(CEF_CALLBACK* on_web_kit_initialized)(cef_render_process_handler_t* self);
  void(CEF_CALLBACK* on_browser_created)(cef_render_process_handler_t* self, _cef_browser_t* browser,
                                         _cef_dictionary_value_t* extra_info);
  void* on_browser_destroyed;
  void* get_load_handler;
  void* on_context_created;
  void* on_context_released;
  void* on_uncaught_exception;
  void* on_focused_node_changed;
  int(CEF_CALLBACK* on_process_message_received)(cef_render_process_handler_t* self, _cef_browser_t* browser,
                                                 _cef_frame_t* frame, cef_process_id_t source_process,
                                                 _cef_process_message_t* message);
};

}  // extern "C"

// A missing or extra slot stops the build here: 40 + 5 * 8 = 80. Two swapped slots keep the size,
// so the order has to be checked by hand.
static_assert(sizeof(cef_app_t) == 80);
static_assert(sizeof(cef_browser_process_handler_t) == 96);
static_assert(sizeof(cef_render_process_handler_t) == 112);
