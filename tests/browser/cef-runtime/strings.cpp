// CEF's string functions, over GLib's UTF conversions.
#include <glib.h>

#include <cstdlib>
#include <cstring>

#include "tests/browser/cef-runtime/runtime.h"

namespace {

void FreeUtf16(cef_char16_t* text) { g_free(text); }
void FreeUtf8(char* text) { g_free(text); }

}  // namespace

namespace cef_runtime {

std::u16string ToUtf16(const std::string& utf8) {
  glong length = 0;
  gunichar2* text = g_utf8_to_utf16(utf8.data(), static_cast<glong>(utf8.size()), nullptr, &length, nullptr);
  std::u16string result(reinterpret_cast<char16_t*>(text), text != nullptr ? length : 0);
  g_free(text);
  return result;
}

cef_string_userfree_t UserFree(const std::string& text) {
  auto* result = static_cast<cef_string_t*>(std::calloc(1, sizeof(cef_string_t)));
  cef_string_utf8_to_utf16(text.data(), text.size(), result);
  return result;
}

std::string ToUtf8(const cef_string_t* text) {
  if (text == nullptr || text->str == nullptr) return {};
  glong length = 0;
  gchar* utf8 = g_utf16_to_utf8(reinterpret_cast<const gunichar2*>(text->str), static_cast<glong>(text->length),
                                nullptr, &length, nullptr);
  std::string result(utf8 != nullptr ? utf8 : "", utf8 != nullptr ? length : 0);
  g_free(utf8);
  return result;
}

}  // namespace cef_runtime

extern "C" {

int cef_string_utf8_to_utf16(const char* src, size_t src_len, cef_string_utf16_t* output) {
  cef_string_utf16_clear(output);
  glong length = 0;
  gunichar2* text = g_utf8_to_utf16(src != nullptr ? src : "", static_cast<glong>(src_len), nullptr, &length, nullptr);
  if (text == nullptr) return 0;
  output->str = reinterpret_cast<cef_char16_t*>(text);
  output->length = static_cast<size_t>(length);
  output->dtor = FreeUtf16;
  return 1;
}

int cef_string_utf16_to_utf8(const cef_char16_t* src, size_t src_len, cef_string_utf8_t* output) {
  cef_string_utf8_clear(output);
  glong length = 0;
  gchar* text = g_utf16_to_utf8(reinterpret_cast<const gunichar2*>(src), static_cast<glong>(src_len), nullptr,
                                &length, nullptr);
  if (text == nullptr) return 0;
  output->str = text;
  output->length = static_cast<size_t>(length);
  output->dtor = FreeUtf8;
  return 1;
}

void cef_string_utf16_clear(cef_string_utf16_t* str) {
  if (str->dtor != nullptr && str->str != nullptr) str->dtor(str->str);
  *str = {};
}

void cef_string_utf8_clear(cef_string_utf8_t* str) {
  if (str->dtor != nullptr && str->str != nullptr) str->dtor(str->str);
  *str = {};
}

void cef_string_userfree_utf16_free(cef_string_userfree_t str) {
  if (str == nullptr) return;
  cef_string_utf16_clear(str);
  std::free(str);
}

}  // extern "C"
