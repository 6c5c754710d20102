// CEF's C interface, version 144: the string multimap (header maps), a
// library object reached through functions only.
#pragma once

#include "browser/cef/capi/cef-base.h"

extern "C" {

struct _cef_string_multimap_t;
using cef_string_multimap_t = _cef_string_multimap_t*;

cef_string_multimap_t cef_string_multimap_alloc();
size_t cef_string_multimap_size(cef_string_multimap_t map);
int cef_string_multimap_key(cef_string_multimap_t map, size_t index, cef_string_t* key);
int cef_string_multimap_value(cef_string_multimap_t map, size_t index, cef_string_t* value);
int cef_string_multimap_append(cef_string_multimap_t map, const cef_string_t* key, const cef_string_t* value);
void cef_string_multimap_free(cef_string_multimap_t map);

}  // extern "C"
