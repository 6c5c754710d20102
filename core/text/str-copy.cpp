// Bounded copies into fixed buffers and in-place byte edits.
#include <cstring>

#include "core/core.h"
#include "core/text/str.h"

// A result equal to size means the text was cut: with size 4, "abc" returns 3, while "abcdef"
// stores "abc" and returns 4.
size_t String_CopyLength(char* dst, const char* src, size_t size) {
  CHECK_POINTER(dst);
  CHECK_POINTER(src);
  if (size == 0) return 0;
  const size_t length = strnlen(src, size);
  if (length < size) {
    std::memmove(dst, src, length + 1);
    return length;
  }
  std::memmove(dst, src, size - 1);
  dst[size - 1] = '\0';
  return size;
}

// Here a cut text returns the characters stored, at most size - 1, so the result does not reveal
// the cut.
size_t String_CopyLength(char* dst, std::string_view src, size_t size) {
  CHECK_POINTER(dst);
  if (size == 0) return 0;
  const size_t count = src.size() < size - 1 ? src.size() : size - 1;
  if (count > 0) std::memmove(dst, src.data(), count);
  dst[count] = '\0';
  return count;
}

// The result counts from the old end of dst. When dst has no NUL within size, no room is left and
// nothing is written.
size_t String_CatLength(char* dst, const char* src, size_t size) {
  CHECK_POINTER(dst);
  CHECK_POINTER(src);
  const size_t used = strnlen(dst, size);
  return String_CopyLength(dst + used, src, size - used);
}

size_t String_CatLength(char* dst, std::string_view src, size_t size) {
  CHECK_POINTER(dst);
  const size_t used = strnlen(dst, size);
  return String_CopyLength(dst + used, src, size - used);
}

// dst may be src itself, because the write position never passes the read position.
bool String_Strip(char* dst, const char* src) {
  CHECK_POINTER(dst);
  CHECK_POINTER(src);
  char* out = dst;
  for (const char* in = src; *in != '\0'; ++in) {
    const auto byte = static_cast<unsigned char>(*in);
    if (byte >= 0x21 && byte <= 0x7E) *out++ = *in;
  }
  *out = '\0';
  return true;
}

bool String_ShiftLeft(char* text, size_t n) {
  CHECK_POINTER(text);
  if (n == 0) return true;
  const size_t length = std::strlen(text);
  if (length < n) return false;
  // The extra byte moves the NUL along.
  std::memmove(text, text + n, length - n + 1);
  return true;
}
