// The CEF library of this process: "libcef.so" from the directory of the
// main executable, opened as plug-in modules are (checked descriptor, every
// symbol bound at once, refused when writable by others), and the functions
// this back end calls bound by name.
//
// Loaded at most once per process and kept until it ends: CEF cannot be
// unloaded once initialised. Main thread for Load; the bound functions are
// read-only afterwards.
#pragma once

#include "browser/cef/capi/cef-api.h"

namespace browser::cef {

struct CefLibraryApi {
  decltype(&::cef_api_hash) api_hash;
  decltype(&::cef_version_info) version_info;
  decltype(&::cef_execute_process) execute_process;
  decltype(&::cef_initialize) initialize;
  decltype(&::cef_get_exit_code) get_exit_code;
  decltype(&::cef_shutdown) shutdown;
  decltype(&::cef_run_message_loop) run_message_loop;
  decltype(&::cef_quit_message_loop) quit_message_loop;
  decltype(&::cef_currently_on) currently_on;
  decltype(&::cef_string_utf8_to_utf16) string_utf8_to_utf16;
  decltype(&::cef_string_utf16_to_utf8) string_utf16_to_utf8;
  decltype(&::cef_string_utf16_clear) string_utf16_clear;
  decltype(&::cef_string_utf8_clear) string_utf8_clear;
  decltype(&::cef_string_userfree_utf16_free) string_userfree_utf16_free;
  decltype(&::cef_string_multimap_alloc) string_multimap_alloc;
  decltype(&::cef_string_multimap_size) string_multimap_size;
  decltype(&::cef_string_multimap_key) string_multimap_key;
  decltype(&::cef_string_multimap_value) string_multimap_value;
  decltype(&::cef_string_multimap_append) string_multimap_append;
  decltype(&::cef_string_multimap_free) string_multimap_free;
  decltype(&::cef_string_list_alloc) string_list_alloc;
  decltype(&::cef_string_list_size) string_list_size;
  decltype(&::cef_string_list_value) string_list_value;
  decltype(&::cef_string_list_free) string_list_free;
  decltype(&::cef_add_cross_origin_whitelist_entry) add_cross_origin_whitelist_entry;
  decltype(&::cef_post_task) post_task;
  decltype(&::cef_post_delayed_task) post_delayed_task;
  decltype(&::cef_process_message_create) process_message_create;
  decltype(&::cef_v8value_create_string) v8value_create_string;
  decltype(&::cef_browser_host_create_browser_sync) browser_host_create_browser_sync;
  decltype(&::cef_clear_scheme_handler_factories) clear_scheme_handler_factories;
  decltype(&::cef_register_scheme_handler_factory) register_scheme_handler_factory;
  decltype(&::cef_request_create) request_create;
};

// The library's file name, looked for beside the main executable.
inline constexpr char kCefLibraryName[] = "libcef.so";

class CEFLibraryLoader {
 public:
  // Loads the library unless it is loaded already; true when it is loaded.
  // A failure leaves nothing loaded; the loader's reason (a missing file, a
  // refused one, a missing function) is logged at DEBUG.
  bool Load();
  // Whether the library is loaded in this process.
  explicit operator bool() const;
};

// The process's one loader.
CEFLibraryLoader& CefLibrary_Loader();
// The bound functions; fatal ("Pointer is NULL") before a successful Load.
const CefLibraryApi& CefLibrary_Api();

}  // namespace browser::cef
