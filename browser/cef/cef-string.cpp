/*
 * Converts between CEF's UTF-16 strings and UTF-8 through the loaded library, which also allocates
 * and frees the buffers. The reading functions copy the text into a std::string and release CEF's
 * buffer before returning; ScopedCefString and CefString_Set cover the other direction.
 */
#include "browser/cef/cef-string.h"

#include "browser/cef/cef-library.h"

namespace browser::cef {

ScopedCefString::ScopedCefString() : value_{} {}

// The record is zeroed first because CefString_Set clears it, and would otherwise free whatever
// its pointers happened to hold.
ScopedCefString::ScopedCefString(std::string_view utf8) : value_{} { CefString_Set(&value_, utf8); }

ScopedCefString::~ScopedCefString() { CefString_Clear(&value_); }

void ScopedCefString::MoveTo(cef_string_t* field) {
  CefString_Clear(field);
  *field = value_;
  // Both records now name the same buffer; emptying this one keeps the destructor from freeing it
  // a second time.
  value_ = {};
}

std::string CefString_ToUtf8(const cef_string_t* text) {
  if (text == nullptr || text->str == nullptr || text->length == 0) return {};
  cef_string_utf8_t utf8{};
  CefLibrary_Api().string_utf16_to_utf8(text->str, text->length, &utf8);
  // The length is taken again from the result, as it can differ: "é" is one UTF-16 unit but two
  // bytes.
  std::string result(utf8.str != nullptr ? utf8.str : "", utf8.length);
  CefLibrary_Api().string_utf8_clear(&utf8);
  return result;
}

std::string CefString_TakeUserFree(cef_string_userfree_t text) {
  if (text == nullptr) return {};
  std::string result = CefString_ToUtf8(text);
  // Frees the record along with its characters, so `text` must not be used afterwards.
  CefLibrary_Api().string_userfree_utf16_free(text);
  return result;
}

void CefString_Set(cef_string_t* field, std::string_view utf8) {
  CefString_Clear(field);
  CefLibrary_Api().string_utf8_to_utf16(utf8.data(), utf8.size(), field);
}

void CefString_Clear(cef_string_t* field) {
  // An empty record skips the library, so it can be cleared even when none is loaded, where
  // CefLibrary_Api would be fatal.
  if (field->str != nullptr || field->dtor != nullptr) CefLibrary_Api().string_utf16_clear(field);
  *field = {};
}

std::string CefStringMultimap_Entry(cef_string_multimap_t map, size_t index, bool key) {
  cef_string_t text{};
  if (key) {
    CefLibrary_Api().string_multimap_key(map, index, &text);
  } else {
    CefLibrary_Api().string_multimap_value(map, index, &text);
  }
  std::string result = CefString_ToUtf8(&text);
  CefString_Clear(&text);
  return result;
}

std::vector<std::string> CefStringList_Utf8(cef_string_list_t list) {
  const CefLibraryApi& cef = CefLibrary_Api();
  std::vector<std::string> texts;
  const size_t count = cef.string_list_size(list);
  for (size_t i = 0; i < count; ++i) {
    // A fresh record for each entry, cleared after the copy, so no buffer is carried over or
    // leaked.
    cef_string_t text{};
    cef.string_list_value(list, i, &text);
    texts.push_back(CefString_ToUtf8(&text));
    CefString_Clear(&text);
  }
  return texts;
}

}  // namespace browser::cef
