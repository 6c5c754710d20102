// Version texts "major.minor.patch.build" with an optional rest.
#include <climits>
#include <cstdio>
#include <cstdlib>

#include "core/core.h"
#include "core/text/str.h"

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Reads a decimal number at *p (which starts with a digit) and moves past
// it; values beyond the int range saturate, as strtol itself does for long.
int ReadNumber(const char** p) {
  // The caller has already checked that *p is a digit, so strtol skips no blanks or sign, the
  // value is not negative, and end lies at least one character further on.
  char* end = nullptr;
  const long value = std::strtol(*p, &end, 10);
  *p = end;
  // Matters where long is wider than int: without it the cast would keep only the low bits of a
  // large number.
  if (value > INT_MAX) return INT_MAX;
  return static_cast<int>(value);
}

void SkipSeparator(const char** p) {
  if (**p == '.' || **p == ',') ++*p;
}

}  // namespace

std::string String_EncodeVersion(int major, int minor, int patch, int build) {
  char text[64];
  std::snprintf(text, sizeof text, "%d.%d.%d.%d", major, minor, patch, build);
  return text;
}

bool String_DecodeVersion(const char* text, int* major, int* minor, int* patch, int* build,
                          const char** rest) {
  CHECK_POINTER(text);
  for (int* part : {major, minor, patch, build}) {
    if (part != nullptr) *part = 0;
  }
  if (rest != nullptr) *rest = text;
  const char* p = text;
  if (*p == 'v' || *p == 'V') ++p;
  if (!IsDigit(*p)) return false;
  // The parts nest, so a null output ends the reading there. With minor null, "1.2.3" leaves *rest
  // at "2.3".
  if (major != nullptr) {
    *major = ReadNumber(&p);
    SkipSeparator(&p);
    // "1" and "1." pass, while "1x" and "1..2" fail with *major already written.
    if (!IsDigit(*p) && *p != '\0') return false;
    if (minor != nullptr) {
      if (IsDigit(*p)) *minor = ReadNumber(&p);
      SkipSeparator(&p);
      // The later parts are optional and never cause a failure: "1.2.3-rc1" gives 1, 2, 3, 0 and
      // *rest at "-rc1".
      if (patch != nullptr && IsDigit(*p)) {
        *patch = ReadNumber(&p);
        SkipSeparator(&p);
        if (build != nullptr && IsDigit(*p)) *build = ReadNumber(&p);
      }
    }
  }
  if (rest != nullptr) *rest = p;
  return true;
}

bool String_CompareVersion(const char* a, const char* b, int* result) {
  CHECK_POINTER(a);
  CHECK_POINTER(b);
  CHECK_POINTER(result);
  *result = 0;
  int left[4];
  int right[4];
  const char* left_rest = nullptr;
  const char* right_rest = nullptr;
  if (!String_DecodeVersion(a, &left[0], &left[1], &left[2], &left[3], &left_rest) ||
      !String_DecodeVersion(b, &right[0], &right[1], &right[2], &right[3], &right_rest)) {
    return false;
  }
  // Parts compare as numbers, so "1.10" is above "1.9", and absent parts count as 0, so "1.2"
  // equals "1.2.0".
  for (int i = 0; i < 4; ++i) {
    if (left[i] != right[i]) {
      *result = left[i] > right[i] ? 1 : -1;
      return true;
    }
  }
  const auto* l = reinterpret_cast<const unsigned char*>(left_rest);
  const auto* r = reinterpret_cast<const unsigned char*>(right_rest);
  // Testing only *l for NUL is enough, because equality stops the walk when r ends first. For
  // "1.2" against "1.2-b" the result is 0 - 45 = -45.
  while (*l != '\0' && *l == *r) {
    ++l;
    ++r;
  }
  *result = static_cast<int>(*l) - static_cast<int>(*r);
  return true;
}
