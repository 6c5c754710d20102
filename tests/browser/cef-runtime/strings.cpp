// CEF's string functions, over GLib's UTF conversions.
#include <glib.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "tests/browser/cef-runtime/runtime.h"

namespace {

// Converts between UTF-8 and UTF-16 and manages the buffers handed out in CEF's string structures.
// The exported conversions and the ToUtf16 and ToUtf8 helpers all run through Convert, which
// collects the result in a C++ string. The exported ones then copy it into a GLib buffer and store
// the matching dtor beside it, which the clear functions later call to free it.
void FreeUtf16(cef_char16_t* text) { g_free(text); }
void FreeUtf8(char* text) { g_free(text); }

// CEF's conversions keep every unit of the given length, NULs included;
// GLib's end at the first NUL. Each NUL-free run is converted on its own
// and the NULs are kept between them. False when a run is not valid in its
// encoding.
template <typename From, typename To, typename Run>
bool Convert(const From* source, size_t length, std::basic_string<To>* out, Run convert) {
  out->clear();
  // "a", NUL, "b" with length 3 gives the run "a", a kept NUL, then the run "b". A trailing NUL
  // leaves start equal to length, so the next pass finds no run and returns true, as empty input
  // does at once.
  for (size_t start = 0;;) {
    size_t end = start;
    while (end < length && source[end] != 0) ++end;
    if (end > start) {
      glong produced = 0;
      auto* text = convert(source + start, static_cast<glong>(end - start), &produced);
      if (text == nullptr) return false;
      out->append(reinterpret_cast<const To*>(text), static_cast<size_t>(produced));
      g_free(text);
    }
    if (end >= length) return true;
    out->push_back(To(0));
    start = end + 1;
  }
}

bool Utf8ToUtf16(const char* source, size_t length, std::u16string* out) {
  return Convert(source, length, out, [](const char* run, glong size, glong* produced) {
    return g_utf8_to_utf16(run, size, nullptr, produced, nullptr);
  });
}

bool Utf16ToUtf8(const cef_char16_t* source, size_t length, std::string* out) {
  return Convert(source, length, out, [](const cef_char16_t* run, glong size, glong* produced) {
    return g_utf16_to_utf8(reinterpret_cast<const gunichar2*>(run), size, nullptr, produced, nullptr);
  });
}

// A GLib-allocated copy with a terminating NUL, freed by `g_free`.
template <typename Char>
Char* Copy(const std::basic_string<Char>& text) {
  auto* copy = static_cast<Char*>(g_malloc((text.size() + 1) * sizeof(Char)));
  std::memcpy(copy, text.c_str(), (text.size() + 1) * sizeof(Char));
  return copy;
}

}  // namespace

namespace cef_runtime {

std::u16string ToUtf16(const std::string& utf8) {
  std::u16string result;
  // A failed conversion may leave earlier runs in the result, so they are cleared rather than
  // returned as half a string.
  if (!Utf8ToUtf16(utf8.data(), utf8.size(), &result)) result.clear();
  return result;
}

cef_string_userfree_t UserFree(const std::string& text) {
  // Zeroed memory matters here: the conversion clears its output first and would otherwise call a
  // garbage dtor. Invalid UTF-8 gives an empty string, not null.
  auto* result = static_cast<cef_string_t*>(std::calloc(1, sizeof(cef_string_t)));
  cef_string_utf8_to_utf16(text.data(), text.size(), result);
  return result;
}

std::string ToUtf8(const cef_string_t* text) {
  std::string result;
  if (text == nullptr || text->str == nullptr || !Utf16ToUtf8(text->str, text->length, &result)) result.clear();
  return result;
}

}  // namespace cef_runtime

extern "C" {

int cef_string_utf8_to_utf16(const char* src, size_t src_len, cef_string_utf16_t* output) {
  // The old contents are released first, so output must be initialised, and it stays empty when 0
  // is returned.
  cef_string_utf16_clear(output);
  std::u16string text;
  if (!Utf8ToUtf16(src != nullptr ? src : "", src != nullptr ? src_len : 0, &text)) return 0;
  output->str = Copy(text);
  output->length = text.size();
  output->dtor = FreeUtf16;
  return 1;
}

int cef_string_utf16_to_utf8(const cef_char16_t* src, size_t src_len, cef_string_utf8_t* output) {
  cef_string_utf8_clear(output);
  std::string text;
  if (!Utf16ToUtf8(src, src != nullptr ? src_len : 0, &text)) return 0;
  output->str = Copy(text);
  output->length = text.size();
  output->dtor = FreeUtf8;
  return 1;
}

void cef_string_utf16_clear(cef_string_utf16_t* str) {
  // A structure without a dtor only borrows its characters, so they are left alone. Resetting all
  // fields afterwards makes a second clear harmless.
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
  // The structure itself comes from calloc and its characters from GLib, so each goes back to its
  // own allocator.
  std::free(str);
}

}  // extern "C"
