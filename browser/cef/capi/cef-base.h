// CEF's C interface, version 144: the strings and the reference-counting
// base every structure CEF shares with its clients begins with.
//
// Declared here from CEF's published C API, only as far as this back end
// uses it; members it does not use keep their place as untyped slots, so
// every structure has CEF's size and every member CEF's offset. The layouts
// are those of the unversioned API the back end asks cef_api_hash for
// (version 999999): every member CEF added in any version is present, in the
// order CEF appends them, and members CEF renamed carry their newest name.
#pragma once

#include <cstddef>
#include <cstdint>

#define CEF_CALLBACK

extern "C" {

using cef_char16_t = char16_t;

// CEF's default string type is UTF-16.
struct cef_string_utf16_t {
  cef_char16_t* str;
  size_t length;
  void(CEF_CALLBACK* dtor)(cef_char16_t* str);
};
struct cef_string_utf8_t {
  char* str;
  size_t length;
  void(CEF_CALLBACK* dtor)(char* str);
};
using cef_string_t = cef_string_utf16_t;
// A string CEF allocated for the caller, freed by
// cef_string_userfree_utf16_free.
using cef_string_userfree_t = cef_string_utf16_t*;

struct cef_base_ref_counted_t {
  size_t size;
  void(CEF_CALLBACK* add_ref)(cef_base_ref_counted_t* self);
  int(CEF_CALLBACK* release)(cef_base_ref_counted_t* self);
  int(CEF_CALLBACK* has_one_ref)(cef_base_ref_counted_t* self);
  int(CEF_CALLBACK* has_at_least_one_ref)(cef_base_ref_counted_t* self);
};

}  // extern "C"

static_assert(sizeof(cef_string_t) == 24);
static_assert(sizeof(cef_base_ref_counted_t) == 40);
