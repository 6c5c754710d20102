// CEF's C interface, version 144: a renderer's JavaScript contexts and
// values (V8), as the renderer side of the page bridge uses them.
//
// Library objects, renderer process only, on its main thread. Every value
// handed to a call (arguments included) carries one reference for the
// callee; every value returned carries one for the caller.
#pragma once

#include "browser/cef/capi/cef-base.h"

extern "C" {

struct _cef_v8value_t;

struct _cef_v8exception_t {
  cef_base_ref_counted_t base;
  cef_string_userfree_t(CEF_CALLBACK* get_message)(_cef_v8exception_t* self);
  void* get_source_line;
  void* get_script_resource_name;
  void* get_line_number;
  void* get_start_position;
  void* get_end_position;
  void* get_start_column;
  void* get_end_column;
};
using cef_v8exception_t = _cef_v8exception_t;

struct _cef_v8context_t {
  cef_base_ref_counted_t base;
  void* get_task_runner;
  void* is_valid;
  void* get_browser;
  void* get_frame;
  _cef_v8value_t*(CEF_CALLBACK* get_global)(_cef_v8context_t* self);
  int(CEF_CALLBACK* enter)(_cef_v8context_t* self);
  int(CEF_CALLBACK* exit)(_cef_v8context_t* self);
  void* is_same;
  // False on a script error; *exception then holds it (with a reference).
  int(CEF_CALLBACK* eval)(_cef_v8context_t* self, const cef_string_t* code, const cef_string_t* script_url,
                          int start_line, _cef_v8value_t** retval, cef_v8exception_t** exception);
};
using cef_v8context_t = _cef_v8context_t;

struct _cef_v8value_t {
  cef_base_ref_counted_t base;
  void* is_valid;
  void* is_undefined;
  void* is_null;
  void* is_bool;
  int(CEF_CALLBACK* is_int)(_cef_v8value_t* self);
  void* is_uint;
  void* is_double;
  void* is_date;
  int(CEF_CALLBACK* is_string)(_cef_v8value_t* self);
  void* is_object;
  int(CEF_CALLBACK* is_array)(_cef_v8value_t* self);
  void* is_array_buffer;
  int(CEF_CALLBACK* is_function)(_cef_v8value_t* self);
  void* is_promise;
  void* is_same;
  void* get_bool_value;
  int32_t(CEF_CALLBACK* get_int_value)(_cef_v8value_t* self);
  void* get_uint_value;
  void* get_double_value;
  void* get_date_value;
  cef_string_userfree_t(CEF_CALLBACK* get_string_value)(_cef_v8value_t* self);
  void* is_user_created;
  void* has_exception;
  void* get_exception;
  void* clear_exception;
  void* will_rethrow_exceptions;
  void* set_rethrow_exceptions;
  void* has_value_bykey;
  void* has_value_byindex;
  void* delete_value_bykey;
  void* delete_value_byindex;
  _cef_v8value_t*(CEF_CALLBACK* get_value_bykey)(_cef_v8value_t* self, const cef_string_t* key);
  _cef_v8value_t*(CEF_CALLBACK* get_value_byindex)(_cef_v8value_t* self, int index);
  void* set_value_bykey;
  void* set_value_byindex;
  void* set_value_byaccessor;
  void* get_keys;
  void* set_user_data;
  void* get_user_data;
  void* get_externally_allocated_memory;
  void* adjust_externally_allocated_memory;
  int(CEF_CALLBACK* get_array_length)(_cef_v8value_t* self);
  void* get_array_buffer_release_callback;
  void* neuter_array_buffer;
  void* get_array_buffer_byte_length;
  void* get_array_buffer_data;
  void* get_function_name;
  void* get_function_handler;
  void* execute_function;
  // Null when the call threw.
  _cef_v8value_t*(CEF_CALLBACK* execute_function_with_context)(_cef_v8value_t* self, cef_v8context_t* context,
                                                               _cef_v8value_t* object, size_t arguments_count,
                                                               _cef_v8value_t* const* arguments);
  void* resolve_promise;
  void* reject_promise;
};
using cef_v8value_t = _cef_v8value_t;

cef_v8value_t* cef_v8value_create_string(const cef_string_t* value);

}  // extern "C"

static_assert(sizeof(cef_v8exception_t) == 40 + 8 * 8);
static_assert(sizeof(cef_v8context_t) == 40 + 9 * 8);
static_assert(sizeof(cef_v8value_t) == 40 + 52 * 8);
static_assert(offsetof(cef_v8value_t, get_array_length) == 40 + 41 * 8);
static_assert(offsetof(cef_v8value_t, execute_function_with_context) == 40 + 49 * 8);
