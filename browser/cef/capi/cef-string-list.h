// CEF's C interface, version 144: the string list (file paths of a drag,
// icon URLs), a library object reached through functions only.
#pragma once

#include "browser/cef/capi/cef-base.h"

extern "C" {

struct _cef_string_list_t;
using cef_string_list_t = _cef_string_list_t*;

cef_string_list_t cef_string_list_alloc();
size_t cef_string_list_size(cef_string_list_t list);
int cef_string_list_value(cef_string_list_t list, size_t index, cef_string_t* value);
void cef_string_list_append(cef_string_list_t list, const cef_string_t* value);
void cef_string_list_free(cef_string_list_t list);

}  // extern "C"
