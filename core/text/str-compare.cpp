// Equality comparisons and searches over NUL-terminated texts.
#include <strings.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>
#include <cstring>

#include "core/core.h"
#include "core/text/str.h"

namespace {

char Lower(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }

// Whether the first n bytes agree; a NUL in both ends the comparison.
template <bool kFold>
bool EqualPrefix(const char* a, const char* b, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    const char ca = kFold ? Lower(a[i]) : a[i];
    const char cb = kFold ? Lower(b[i]) : b[i];
    if (ca != cb) return false;
    if (ca == '\0') return true;
  }
  return true;
}

template <bool kFold>
bool Equal(const char* a, const char* b) {
  CHECK_POINTER(a);
  CHECK_POINTER(b);
  if (a == b) return true;
  return EqualPrefix<kFold>(a, b, SIZE_MAX);
}

template <bool kFold>
bool EqualLength(const char* a, const char* b, size_t n) {
  CHECK_POINTER(a);
  CHECK_POINTER(b);
  if (a == b) return true;
  return EqualPrefix<kFold>(a, b, n);
}

template <bool kFold>
bool Beginning(const char* text, const char* prefix) {
  CHECK_POINTER(text);
  CHECK_POINTER(prefix);
  if (text == prefix) return true;
  return EqualPrefix<kFold>(text, prefix, std::strlen(prefix));
}

template <bool kFold>
bool Ending(const char* text, const char* suffix) {
  CHECK_POINTER(text);
  CHECK_POINTER(suffix);
  if (text == suffix) return true;
  const size_t text_length = std::strlen(text);
  const size_t suffix_length = std::strlen(suffix);
  if (suffix_length > text_length) return false;
  return EqualPrefix<kFold>(text + text_length - suffix_length, suffix, suffix_length);
}

template <bool kFold>
bool Find(const char* text, const char* sub, const char** out) {
  CHECK_POINTER(text);
  CHECK_POINTER(sub);
  CHECK_POINTER(out);
  *out = nullptr;
  if (*text == '\0') return false;
  const size_t sub_length = std::strlen(sub);
  for (const char* p = text; *p != '\0'; ++p) {
    // sub holds no NUL in its length, so the end of text is a mismatch.
    if (EqualPrefix<kFold>(p, sub, sub_length)) {
      *out = p;
      return true;
    }
  }
  return false;
}

}  // namespace

const std::ctype<wchar_t>& core::internal::CaseFacet() {
  // The global locale is never changed, so the facet stays valid.
  static const std::locale locale;
  static const auto& facet = std::use_facet<std::ctype<wchar_t>>(locale);
  return facet;
}

bool String_Compare(const char* a, const char* b) { return Equal<false>(a, b); }
bool String_CompareWithoutCase(const char* a, const char* b) { return Equal<true>(a, b); }

bool String_CompareLength(const char* a, const char* b, size_t n) {
  return EqualLength<false>(a, b, n);
}
bool String_CompareLengthWithoutCase(const char* a, const char* b, size_t n) {
  return EqualLength<true>(a, b, n);
}

bool String_CompareBeginning(const char* text, const char* prefix) {
  return Beginning<false>(text, prefix);
}
bool String_CompareBeginningWithoutCase(const char* text, const char* prefix) {
  return Beginning<true>(text, prefix);
}

bool String_CompareEnding(const char* text, const char* suffix) {
  return Ending<false>(text, suffix);
}
bool String_CompareEndingWithoutCase(const char* text, const char* suffix) {
  return Ending<true>(text, suffix);
}

bool String_ContainsChar(const char* text, char c) {
  CHECK_POINTER(text);
  return c != '\0' && std::strchr(text, c) != nullptr;
}

bool String_FindChar(const char* text, char c, const char** out) {
  CHECK_POINTER(text);
  CHECK_POINTER(out);
  *out = std::strchr(text, c);
  return *out != nullptr;
}

bool String_FindCharLength(const char* text, size_t n, char c, const char** out) {
  CHECK_POINTER(text);
  CHECK_POINTER(out);
  *out = nullptr;
  for (size_t i = 0; i < n; ++i) {
    if (text[i] == c) {
      *out = text + i;
      return true;
    }
    if (text[i] == '\0') break;
  }
  return false;
}

bool String_FindCharReverse(const char* text, char c, const char** out) {
  CHECK_POINTER(text);
  CHECK_POINTER(out);
  *out = std::strrchr(text, c);
  return *out != nullptr;
}

bool String_FindCharReverse(char* text, char c, char** out) {
  CHECK_POINTER(out);
  const char* found = nullptr;
  const bool result = String_FindCharReverse(static_cast<const char*>(text), c, &found);
  *out = const_cast<char*>(found);
  return result;
}

bool String_FindFirstChar(const char* text, const char* set, const char** out) {
  CHECK_POINTER(text);
  CHECK_POINTER(set);
  CHECK_POINTER(out);
  *out = std::strpbrk(text, set);
  return *out != nullptr;
}

bool String_FindFirstCharReverse(const char* text, const char* set, const char** out) {
  CHECK_POINTER(text);
  CHECK_POINTER(set);
  CHECK_POINTER(out);
  *out = nullptr;
  for (const char* p = text; *p != '\0'; ++p) {
    if (std::strchr(set, *p) != nullptr) *out = p;
  }
  return *out != nullptr;
}

bool String_FindString(const char* text, const char* sub, const char** out) {
  return Find<false>(text, sub, out);
}

bool String_FindStringWithoutCase(const char* text, const char* sub, const char** out) {
  return Find<true>(text, sub, out);
}

bool String_ContainsStringWithoutCase(const char* text, const char* sub) {
  const char* found = nullptr;
  return String_FindStringWithoutCase(text, sub, &found);
}

namespace core {

// The hash's fold: no locale call per byte (a look-up hashes every byte of
// its key), and never finer than tolower's in any locale, so that keys equal
// under the locale's fold still hash alike: ASCII letters to lower case,
// except "I" and "i", which like every byte from 0x80 (a locale may fold
// those among themselves: Turkish "I" to dotless "i", Latin-1 capitals to
// small letters) hash as one byte.
constexpr std::array<uint8_t, 256> kHashFold = [] {
  std::array<uint8_t, 256> fold{};
  for (int c = 0; c < 256; ++c) fold[c] = static_cast<uint8_t>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  for (int c = 0x80; c < 256; ++c) fold[c] = 0x80;
  fold['I'] = fold['i'] = 0x80;
  return fold;
}();

size_t StringCaseHash::operator()(std::string_view text) const {
  uint64_t hash = 0xcbf29ce484222325ULL;
  for (const char c : text) {
    hash ^= kHashFold[static_cast<uint8_t>(c)];
    hash *= 0x100000001b3ULL;
  }
  return static_cast<size_t>(hash);
}

bool StringCaseEqualTo::operator()(std::string_view a, std::string_view b) const {
  return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

bool StringCaseLess::operator()(std::string_view a, std::string_view b) const {
  const size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    const auto ca = static_cast<unsigned char>(Lower(a[i]));
    const auto cb = static_cast<unsigned char>(Lower(b[i]));
    if (ca != cb) return ca < cb;
  }
  return a.size() < b.size();
}

}  // namespace core
