/*
 * Matches a whole text against a pattern of '*' wildcards without regard to case, in one loop
 * without recursion.
 */
#include <cctype>

#include "core/str.h"

namespace {

bool SameLetter(char a, char b) {
  // tolower is undefined for negative values other than EOF, hence the casts.
  return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
}

}  // namespace

// Greedy matching that backtracks only to the latest '*': linear in
// practice, never exponential.
bool String_CompareWildcardWithoutCase(std::string_view text, const char* pattern) {
  const std::string_view wild(pattern ? pattern : "");
  size_t t = 0, p = 0, star = std::string_view::npos, resume = 0;
  while (t < text.size()) {
    if (p < wild.size() && wild[p] == '*') {
      star = p++;
      resume = t;
    } else if (p < wild.size() && SameLetter(wild[p], text[t])) {
      ++p;
      ++t;
    } else if (star != std::string_view::npos) {
      // The latest '*' takes one more character and the rest is retried: "*ab" on "aab" fails at
      // the second 'a', then matches from there.
      p = star + 1;
      t = ++resume;
    } else {
      return false;
    }
  }
  while (p < wild.size() && wild[p] == '*') ++p;
  return p == wild.size();
}
