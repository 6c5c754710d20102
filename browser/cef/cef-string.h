// CEF's UTF-16 strings and our UTF-8 texts, converted by the loaded CEF
// library (browser/cef/cef-library.h; fatal when none is loaded).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "browser/cef/capi/cef-base.h"
#include "browser/cef/capi/cef-string-list.h"
#include "browser/cef/capi/cef-string-multimap.h"

namespace browser::cef {

// Owns one CEF string and clears it when destroyed.
class ScopedCefString {
 public:
  ScopedCefString();
  explicit ScopedCefString(std::string_view utf8);
  ScopedCefString(const ScopedCefString&) = delete;
  ScopedCefString& operator=(const ScopedCefString&) = delete;
  ~ScopedCefString();

  const cef_string_t* get() const { return &value_; }
  // For CEF records that embed a string: the record's field takes over the
  // characters (the record's owner clears it), this holder is left empty.
  void MoveTo(cef_string_t* field);

 private:
  cef_string_t value_;
};

// The UTF-8 text of a CEF string; empty for null.
std::string CefString_ToUtf8(const cef_string_t* text);
// The text of a string CEF allocated for us, which is then freed.
std::string CefString_TakeUserFree(cef_string_userfree_t text);
// Sets a record's string field to the UTF-16 of `utf8` (cleared first).
void CefString_Set(cef_string_t* field, std::string_view utf8);
// Clears a record's string field.
void CefString_Clear(cef_string_t* field);
// The UTF-8 key (`key` true) or value of a string multimap's entry.
std::string CefStringMultimap_Entry(cef_string_multimap_t map, size_t index, bool key);
// The UTF-8 texts of a string list, in order.
std::vector<std::string> CefStringList_Utf8(cef_string_list_t list);

}  // namespace browser::cef
