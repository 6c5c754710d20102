// CEF's C interface, version 144: the library functions this back end
// calls. The back end binds them by name from the library it loads at run
// time (browser/cef/cef-library.h); the declarations give their types.
#pragma once

#include "browser/cef/capi/cef-app.h"
#include "browser/cef/capi/cef-browser.h"
#include "browser/cef/capi/cef-process-message.h"
#include "browser/cef/capi/cef-resource.h"
#include "browser/cef/capi/cef-string-list.h"
#include "browser/cef/capi/cef-string-multimap.h"
#include "browser/cef/capi/cef-task.h"
#include "browser/cef/capi/cef-types.h"
#include "browser/cef/capi/cef-v8.h"

extern "C" {

const char* cef_api_hash(int version, int entry);
int cef_version_info(int entry);
int cef_execute_process(const cef_main_args_t* args, cef_app_t* application, void* windows_sandbox_info);
int cef_initialize(const cef_main_args_t* args, const cef_settings_t* settings, cef_app_t* application,
                   void* windows_sandbox_info);
int cef_get_exit_code();
void cef_shutdown();
void cef_run_message_loop();
void cef_quit_message_loop();
int cef_currently_on(cef_thread_id_t thread_id);

int cef_string_utf8_to_utf16(const char* src, size_t src_len, cef_string_utf16_t* output);
int cef_string_utf16_to_utf8(const cef_char16_t* src, size_t src_len, cef_string_utf8_t* output);
void cef_string_utf16_clear(cef_string_utf16_t* str);
void cef_string_utf8_clear(cef_string_utf8_t* str);
void cef_string_userfree_utf16_free(cef_string_userfree_t str);

int cef_add_cross_origin_whitelist_entry(const cef_string_t* source_origin, const cef_string_t* target_protocol,
                                         const cef_string_t* target_domain, int allow_target_subdomains);

}  // extern "C"
