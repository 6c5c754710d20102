// CEF's C interface, version 144: the command line of a CEF process, an
// object of the library (CEF implements it, clients call it).
#pragma once

#include "browser/cef/capi/cef-base.h"

extern "C" {

struct cef_command_line_t {
  cef_base_ref_counted_t base;
  void* is_valid;
  void* is_read_only;
  void* copy;
  void* init_from_argv;
  void* init_from_string;
  void* reset;
  void* get_argv;
  void* get_command_line_string;
  void* get_program;
  void* set_program;
  void* has_switches;
  int(CEF_CALLBACK* has_switch)(cef_command_line_t* self, const cef_string_t* name);
  cef_string_userfree_t(CEF_CALLBACK* get_switch_value)(cef_command_line_t* self, const cef_string_t* name);
  void* get_switches;
  void(CEF_CALLBACK* append_switch)(cef_command_line_t* self, const cef_string_t* name);
  void(CEF_CALLBACK* append_switch_with_value)(cef_command_line_t* self, const cef_string_t* name,
                                               const cef_string_t* value);
  void* has_arguments;
  void* get_arguments;
  void(CEF_CALLBACK* append_argument)(cef_command_line_t* self, const cef_string_t* argument);
  void* prepend_wrapper;
  // Added in version 141, so it follows the older members.
  void(CEF_CALLBACK* remove_switch)(cef_command_line_t* self, const cef_string_t* name);
};

}  // extern "C"

static_assert(sizeof(cef_command_line_t) == 40 + 21 * 8);
static_assert(offsetof(cef_command_line_t, remove_switch) == 40 + 20 * 8);
