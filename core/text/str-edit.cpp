// Case changes, trims, replacement, splitting and separator lists.
#include <cctype>
#include <cstring>

#include "core/core.h"
#include "core/text/str.h"

namespace {

// The cast is needed because isspace is undefined for negative values other than EOF.
bool IsSpace(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

// Whether c is to be trimmed: one of chars, or white space when chars is empty.
bool IsTrimmed(char c, std::string_view chars) {
  return chars.empty() ? IsSpace(c) : chars.find(c) != std::string_view::npos;
}

size_t LeadingTrimmed(std::string_view text, std::string_view chars) {
  size_t start = 0;
  while (start < text.size() && IsTrimmed(text[start], chars)) ++start;
  return start;
}

// Stopping at start keeps the end from crossing it: a text that is trimmed entirely gives end
// equal to start, so callers get an empty piece and no negative length.
size_t TrailingEnd(std::string_view text, size_t start, std::string_view chars) {
  size_t end = text.size();
  while (end > start && IsTrimmed(text[end - 1], chars)) --end;
  return end;
}

// Bytes are converted one at a time, so the length stays the same and multibyte characters are not
// treated as units.
template <typename Convert>
std::string& ConvertBytes(std::string& text, Convert convert) {
  for (char& c : text) c = static_cast<char>(convert(static_cast<unsigned char>(c)));
  return text;
}

// Plain wrappers give the template one function to deduce, since std::toupper and std::tolower can
// also name overloads from the locale header.
int Upper(int c) { return std::toupper(c); }
int Lower(int c) { return std::tolower(c); }

}  // namespace

std::string& StringUpper(std::string& text) { return ConvertBytes(text, Upper); }
std::string& StringLower(std::string& text) { return ConvertBytes(text, Lower); }

std::string StringUpper(std::string_view text) {
  std::string copy(text);
  return ConvertBytes(copy, Upper);
}

std::string StringLower(std::string_view text) {
  std::string copy(text);
  return ConvertBytes(copy, Lower);
}

std::string& StringTrim(std::string& text, std::string_view chars) {
  const size_t start = LeadingTrimmed(text, chars);
  // The tail goes first, because erasing the front would shift the end position just computed.
  text.erase(TrailingEnd(text, start, chars));
  text.erase(0, start);
  return text;
}

std::string_view StringTrim(std::string_view text, std::string_view chars) {
  const size_t start = LeadingTrimmed(text, chars);
  return text.substr(start, TrailingEnd(text, start, chars) - start);
}

std::string_view StringTrimLeft(std::string_view text, std::string_view chars) {
  return text.substr(LeadingTrimmed(text, chars));
}

std::string& StringReplace(std::string& text, std::string_view from, std::string_view to) {
  // An empty pattern matches at every position, so the loop below would not end.
  if (from.empty()) return text;
  size_t position = text.find(from);
  while (position != std::string::npos) {
    text.replace(position, from.size(), to);
    // The search resumes after the inserted text, so a replacement that contains the pattern is
    // not replaced again: "a" to "aa" turns "aba" into "aabaa".
    position = text.find(from, position + to.size());
  }
  return text;
}

// max limits the splits, not the pieces: "a,b,c" with max 1 gives "a" and "b,c", and a negative
// max sets no limit. There is always at least one piece, even for an empty text. The pieces are
// views, so the caller's text must outlive them.
std::vector<std::string_view> StringSplit(std::string_view text, char sep, int max) {
  std::vector<std::string_view> pieces;
  size_t start = 0;
  for (int splits = 0; max < 0 || splits < max; ++splits) {
    const size_t found = text.find(sep, start);
    if (found == std::string_view::npos) break;
    pieces.push_back(StringTrim(text.substr(start, found - start)));
    start = found + 1;
  }
  pieces.push_back(StringTrim(text.substr(start)));
  return pieces;
}

bool String_ListContainsMember(const char* list, char sep, const char* member) {
  CHECK_POINTER(list);
  CHECK_POINTER(member);
  // List pieces are compared without the bytes 0x01 to 0x20 at their ends.
  static constexpr char kControlAndBlank[] =
      "\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0a\x0b\x0c\x0d\x0e\x0f\x10"
      "\x11\x12\x13\x14\x15\x16\x17\x18\x19\x1a\x1b\x1c\x1d\x1e\x1f\x20";
  // The member itself is not trimmed, so one with a blank at either end matches no piece.
  const std::string_view wanted(member);
  const std::string_view all(list);
  size_t start = 0;
  while (true) {
    size_t end = all.find(sep, start);
    if (end == std::string_view::npos) end = all.size();
    if (StringTrim(all.substr(start, end - start), kControlAndBlank) == wanted) return true;
    // Reaching the end of the list marks the last piece. After a closing separator one more empty
    // piece is still compared, so "a," contains the empty member.
    if (end == all.size()) return false;
    start = end + 1;
  }
}

// Skips index separators to find the piece: in "a,b,c" index 2 starts at offset 4, and index 3
// gives no result. A negative index skips none and acts as 0. An empty piece is a result, distinct
// from a missing one.
std::optional<std::string_view> String_ListGetMember(std::string_view list, char sep, bool trim,
                                                     int index) {
  size_t start = 0;
  for (int i = 0; i < index; ++i) {
    const size_t found = list.find(sep, start);
    if (found == std::string_view::npos) return std::nullopt;
    start = found + 1;
  }
  size_t end = list.find(sep, start);
  if (end == std::string_view::npos) end = list.size();
  const std::string_view piece = list.substr(start, end - start);
  return trim ? StringTrim(piece) : piece;
}
