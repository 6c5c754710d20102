// CEF's C interface, version 144: the plain records of start-up (process
// arguments and the settings of cef_initialize) and the thread ids.
#pragma once

#include "browser/cef/capi/cef-base.h"

extern "C" {

struct cef_main_args_t {
  int argc;
  char** argv;
};

// The id picks the queue in cef_post_task and cef_post_delayed_task. TID_RENDERER belongs to the
// render process, the others to the browser process.
enum cef_thread_id_t {
  TID_UI = 0,
  TID_FILE_BACKGROUND = 1,
  TID_FILE_USER_VISIBLE = 2,
  TID_FILE_USER_BLOCKING = 3,
  TID_PROCESS_LAUNCHER = 4,
  TID_IO = 5,
  TID_RENDERER = 6,
};

// Severity grows with the number up to LOGSEVERITY_FATAL; 99 stands apart and turns logging off.
enum cef_log_severity_t {
  LOGSEVERITY_DEFAULT = 0,
  LOGSEVERITY_VERBOSE = 1,
  LOGSEVERITY_INFO = 2,
  LOGSEVERITY_WARNING = 3,
  LOGSEVERITY_ERROR = 4,
  LOGSEVERITY_FATAL = 5,
  LOGSEVERITY_DISABLE = 99,
};

// Linux layout.
struct cef_settings_t {
  // Must be set to sizeof(cef_settings_t) before the call, since CEF reads it to learn which
  // layout the caller was built with.
  size_t size;
  int no_sandbox;
  cef_string_t browser_subprocess_path;
  cef_string_t framework_dir_path;
  cef_string_t main_bundle_path;
  int multi_threaded_message_loop;
  int external_message_pump;
  int windowless_rendering_enabled;
  int command_line_args_disabled;
  cef_string_t cache_path;
  cef_string_t root_cache_path;
  int persist_session_cookies;
  cef_string_t user_agent;
  cef_string_t user_agent_product;
  cef_string_t locale;
  cef_string_t log_file;
  // Also fixes the layout: an enum of 4 bytes that shares 8 with log_items, so no padding falls
  // between them.
  cef_log_severity_t log_severity;
  int log_items;
  cef_string_t javascript_flags;
  cef_string_t resources_dir_path;
  cef_string_t locales_dir_path;
  int remote_debugging_port;
  int uncaught_exception_stack_size;
  uint32_t background_color;
  cef_string_t accept_language_list;
  cef_string_t cookieable_schemes_list;
  int cookieable_schemes_exclude_defaults;
  cef_string_t chrome_policy_id;
  int chrome_app_icon_id;
  int disable_signal_handlers;
};

}  // extern "C"

static_assert(sizeof(cef_settings_t) == 440);
// With 24-byte strings: 16 for size and no_sandbox, 72 for three strings, 16 for four ints, 48 for
// two strings, 8 for a padded int and 96 for four strings make 256.
static_assert(offsetof(cef_settings_t, log_severity) == 256);
static_assert(offsetof(cef_settings_t, accept_language_list) == 352);
