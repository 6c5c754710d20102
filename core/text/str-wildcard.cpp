// '*' wildcard matching of whole texts and of ';'-separated pattern lists.
#include <cctype>

#include "core/core.h"
#include "core/text/str.h"

namespace {

// Whether the whole text matches the pattern, which ends at NUL or at
// `terminator`. Greedy: on a mismatch the walk returns to the most recent '*'
// and lets it take one more character; an earlier '*' never needs to be
// retried, because the later one can take whatever the earlier one would.
// So the time stays at most text length times pattern length.
bool MatchWildcard(std::string_view text, const char* pattern, char terminator, bool fold) {
  const auto at_end = [terminator](const char* p) { return *p == '\0' || *p == terminator; };
  const auto same = [fold](char a, char b) {
    if (!fold) return a == b;
    return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
  };
  size_t t = 0;
  const char* p = pattern;
  const char* star = nullptr;  // the pattern just after the most recent '*'
  size_t star_text = 0;        // where that star's text would resume
  while (t < text.size()) {
    if (*p == '*') {
      ++p;
      if (at_end(p)) return true;
      star = p;
      star_text = t;
    } else if (!at_end(p) && same(*p, text[t])) {
      ++p;
      ++t;
    } else if (star != nullptr) {
      p = star;
      t = ++star_text;
    } else {
      return false;
    }
  }
  while (*p == '*') ++p;
  return at_end(p);
}

}  // namespace

bool String_CompareWildcard(std::string_view text, const char* pattern) {
  CHECK_POINTER(pattern);
  return MatchWildcard(text, pattern, '\0', false);
}

bool String_CompareWildcardWithoutCase(std::string_view text, const char* pattern) {
  CHECK_POINTER(pattern);
  return MatchWildcard(text, pattern, '\0', true);
}

bool String_CompareWildcardListWithoutCase(const char* text, const char* list) {
  CHECK_POINTER(text);
  CHECK_POINTER(list);
  if (list[0] == '*' && list[1] == '\0') return true;
  const char* p = list;
  while (*p != '\0') {
    if (MatchWildcard(text, p, ';', true)) return true;
    while (*p != '\0' && *p != ';') ++p;
    if (*p == ';') ++p;
    while (*p == ' ') ++p;
  }
  return false;
}
