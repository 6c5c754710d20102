// CEF's C interface, version 144: the messages between the browser process
// and its renderers, and the list values that carry their arguments.
//
// Library objects: a client makes messages with cef_process_message_create
// and hands one reference over with each call that takes a message.
#pragma once

#include "browser/cef/capi/cef-base.h"

extern "C" {

enum cef_value_type_t {
  VTYPE_INVALID = 0,
  VTYPE_NULL = 1,
  VTYPE_BOOL = 2,
  VTYPE_INT = 3,
  VTYPE_DOUBLE = 4,
  VTYPE_STRING = 5,
  VTYPE_BINARY = 6,
  VTYPE_DICTIONARY = 7,
  VTYPE_LIST = 8,
};

struct _cef_list_value_t {
  cef_base_ref_counted_t base;
  void* is_valid;
  void* is_owned;
  void* is_read_only;
  void* is_same;
  void* is_equal;
  void* copy;
  int(CEF_CALLBACK* set_size)(_cef_list_value_t* self, size_t size);
  size_t(CEF_CALLBACK* get_size)(_cef_list_value_t* self);
  void* clear;
  void* remove;
  cef_value_type_t(CEF_CALLBACK* get_type)(_cef_list_value_t* self, size_t index);
  void* get_value;
  void* get_bool;
  int(CEF_CALLBACK* get_int)(_cef_list_value_t* self, size_t index);
  void* get_double;
  cef_string_userfree_t(CEF_CALLBACK* get_string)(_cef_list_value_t* self, size_t index);
  void* get_binary;
  void* get_dictionary;
  void* get_list;
  void* set_value;
  void* set_null;
  void* set_bool;
  int(CEF_CALLBACK* set_int)(_cef_list_value_t* self, size_t index, int value);
  void* set_double;
  int(CEF_CALLBACK* set_string)(_cef_list_value_t* self, size_t index, const cef_string_t* value);
  void* set_binary;
  void* set_dictionary;
  void* set_list;
};
using cef_list_value_t = _cef_list_value_t;

struct _cef_process_message_t {
  cef_base_ref_counted_t base;
  void* is_valid;
  void* is_read_only;
  _cef_process_message_t*(CEF_CALLBACK* copy)(_cef_process_message_t* self);
  cef_string_userfree_t(CEF_CALLBACK* get_name)(_cef_process_message_t* self);
  cef_list_value_t*(CEF_CALLBACK* get_argument_list)(_cef_process_message_t* self);
  void* get_shared_memory_region;
};
using cef_process_message_t = _cef_process_message_t;

cef_process_message_t* cef_process_message_create(const cef_string_t* name);

}  // extern "C"

static_assert(sizeof(cef_list_value_t) == 40 + 28 * 8);
static_assert(offsetof(cef_list_value_t, set_string) == 40 + 24 * 8);
static_assert(sizeof(cef_process_message_t) == 40 + 6 * 8);
