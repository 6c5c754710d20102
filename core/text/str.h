// Small text operations: bounded copies into fixed buffers, comparisons,
// searches, trims, splits, separator lists, '*' wildcards, hexadecimal and
// dotted IPv4 conversion, boolean and version texts, code-to-text tables,
// random texts and instance identifiers.
//
// Texts are 8-bit strings, UTF-8 by convention. `String_` functions take
// NUL-terminated texts and report through a bool result and pointer outputs;
// `String` functions without the underscore take std::string_view or
// std::string&. Nothing here keeps state or locks: every function is safe on
// any thread as long as the caller owns the buffers it passes.
//
// Null pointers where a function documents "Pointer is NULL" stop the
// process (always checked, also in release builds). No function logs.
//
// The process never changes its locale, so every case folding here changes
// only the ASCII letters.
#pragma once

#include <cstddef>
#include <cstdint>
#include <locale>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/text/str-stream.h"

namespace core {

namespace internal {
// The wide-character classification facet of the process's global locale.
const std::ctype<wchar_t>& CaseFacet();
}  // namespace internal

// Case-insensitive map keys: equality and order fold every byte with
// tolower, as the WithoutCase functions below fold. The hash folds more
// coarsely (ASCII letters to lower case; "I", "i" and every byte from 0x80 as
// one), so keys that compare equal hash alike under any locale; all three
// accept any text that converts to std::string_view (heterogeneous look-ups).
struct StringCaseHash {
  using is_transparent = void;
  size_t operator()(std::string_view text) const;  // 64-bit FNV-1a of the folded bytes
  template <typename Traits>
  size_t operator()(std::basic_string_view<char, Traits> text) const {
    return (*this)(std::string_view(text.data(), text.size()));
  }
  template <typename Traits, typename Allocator>
  size_t operator()(const std::basic_string<char, Traits, Allocator>& text) const {
    return (*this)(std::string_view(text.data(), text.size()));
  }
};
struct StringCaseEqualTo {
  using is_transparent = void;
  bool operator()(std::string_view a, std::string_view b) const;
};
struct StringCaseLess {
  using is_transparent = void;
  bool operator()(std::string_view a, std::string_view b) const;
};

// Character traits of case-insensitive strings and views. Each unit
// (a char taken as unsigned) is upper-cased with the wide-character facet of
// the global locale; `compare` answers the difference of the first differing
// pair of upper-cased units (unsigned 8-bit for char, unsigned 16-bit for
// char16_t), 0 when all n are equal. `find` uses the same folding.
template <typename CharT>
struct CharCaseTraits : std::char_traits<CharT> {
  using Unsigned = std::make_unsigned_t<CharT>;

  static Unsigned Upper(CharT c) {
    const auto unit = static_cast<wchar_t>(static_cast<Unsigned>(c));
    return static_cast<Unsigned>(internal::CaseFacet().toupper(unit));
  }
  static bool eq(CharT a, CharT b) { return Upper(a) == Upper(b); }
  static bool lt(CharT a, CharT b) { return Upper(a) < Upper(b); }
  static int compare(const CharT* a, const CharT* b, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
      const Unsigned ua = Upper(a[i]);
      const Unsigned ub = Upper(b[i]);
      if (ua != ub) return static_cast<int>(ua) - static_cast<int>(ub);
    }
    return 0;
  }
  static const CharT* find(const CharT* s, std::size_t n, const CharT& c) {
    const Unsigned uc = Upper(c);
    for (std::size_t i = 0; i < n; ++i) {
      if (Upper(s[i]) == uc) return s + i;
    }
    return nullptr;
  }
};

}  // namespace core

// One row of a code-to-text table; tables are constant arrays passed as spans.
struct StringTableItem {
  int64_t value;
  const char* text;
};

// ---- Bounded copies ---------------------------------------------------------
// Every text output into a caller buffer follows String_CopyLength: at most
// size-1 bytes and a NUL. Null dst or src: "Pointer is NULL".

// Answers the count copied, or size (count copied plus 1) when src was cut;
// 0 and nothing written when size is 0. dst may equal src (cut in place).
size_t String_CopyLength(char* dst, const char* src, size_t size);
// Copies min(size-1, src.size()) bytes and a NUL; answers the count copied
// (no truncation mark); 0 when size is 0.
size_t String_CopyLength(char* dst, std::string_view src, size_t size);
// Appends src to the text in dst (shorter than size, total buffer size) with
// the room left; the result follows the String_CopyLength overload used.
size_t String_CatLength(char* dst, const char* src, size_t size);
// Answers the count appended; 0 when dst is already full.
size_t String_CatLength(char* dst, std::string_view src, size_t size);

// ---- Comparisons (equality only; null: "Pointer is NULL") ------------------
// The WithoutCase forms fold each byte with tolower.

bool String_Compare(const char* a, const char* b);
bool String_CompareWithoutCase(const char* a, const char* b);
// The first n bytes are equal (a NUL in both ends early with true); n = 0: true.
bool String_CompareLength(const char* a, const char* b, size_t n);
bool String_CompareLengthWithoutCase(const char* a, const char* b, size_t n);
// text begins with prefix; an empty prefix: true.
bool String_CompareBeginning(const char* text, const char* prefix);
bool String_CompareBeginningWithoutCase(const char* text, const char* prefix);
// text ends with suffix; an empty suffix: true; one longer than text: false.
bool String_CompareEnding(const char* text, const char* suffix);
bool String_CompareEndingWithoutCase(const char* text, const char* suffix);

// ---- Searches ----------------------------------------------------------------
// `out` receives the position found, or null; the result says whether
// something was found. Null text, set, sub or out: "Pointer is NULL".

// Whether byte c occurs before the NUL; c = 0 answers false.
bool String_ContainsChar(const char* text, char c);
// First occurrence of c (c = 0 finds the terminating NUL).
bool String_FindChar(const char* text, char c, const char** out);
// First occurrence of c within the first n bytes; a NUL ends the search.
bool String_FindCharLength(const char* text, size_t n, char c, const char** out);
// Last occurrence of c; c = 0 finds the terminating NUL.
bool String_FindCharReverse(char* text, char c, char** out);
bool String_FindCharReverse(const char* text, char c, const char** out);
// First / last byte of text that occurs in set; an empty set finds nothing.
bool String_FindFirstChar(const char* text, const char* set, const char** out);
bool String_FindFirstCharReverse(const char* text, const char* set, const char** out);
// First occurrence of sub; an empty sub is found at the start of a non-empty
// text; an empty text finds nothing.
bool String_FindString(const char* text, const char* sub, const char** out);
bool String_FindStringWithoutCase(const char* text, const char* sub, const char** out);
bool String_ContainsStringWithoutCase(const char* text, const char* sub);

// ---- Text edits ----------------------------------------------------------------

// Upper- / lower-case every byte with toupper / tolower.
std::string& StringUpper(std::string& text);
std::string& StringLower(std::string& text);
std::string StringUpper(std::string_view text);
std::string StringLower(std::string_view text);

// Removes from both ends every byte that belongs to chars; empty chars means
// white space (isspace: blank, tab, LF, VT, FF, CR).
std::string& StringTrim(std::string& text, std::string_view chars = {});
std::string_view StringTrim(std::string_view text, std::string_view chars = {});
// The same at the start only.
std::string_view StringTrimLeft(std::string_view text, std::string_view chars = {});

// Copies only the bytes 0x21 to 0x7E; dst may equal src. Always true.
// Null: "Pointer is NULL".
bool String_Strip(char* dst, const char* src);
// Removes the first n bytes in place; a text shorter than n is left alone and
// answers false. Null: "Pointer is NULL".
bool String_ShiftLeft(char* text, size_t n);

// Replaces every occurrence of from, left to right; inserted text is never
// searched again. An empty from leaves the text unchanged.
std::string& StringReplace(std::string& text, std::string_view from, std::string_view to);

// The pieces between separators, each trimmed of white space. At most max
// splits are made (the last piece keeps the rest with its separators); max < 0
// means no limit. An empty text yields one empty piece.
std::vector<std::string_view> StringSplit(std::string_view text, char sep, int max = -1);

// ---- Separator lists -------------------------------------------------------------

// Whether a member of list (pieces between sep bytes, each stripped of the
// bytes 0x01 to 0x20 at both ends) equals member exactly. member itself is not
// trimmed. Null: "Pointer is NULL".
bool String_ListContainsMember(const char* list, char sep, const char* member);
// Piece number index (0-based; below 1 gives the first piece), trimmed of
// white space when trim is true; no value when the list has fewer separators
// than index. A list ending in sep has an empty last piece.
std::optional<std::string_view> String_ListGetMember(std::string_view list, char sep, bool trim,
                                                     int index);

// ---- Wildcards ('*' only: no single-character wildcard, no escape) --------------
// Null pattern or list: "Pointer is NULL". Time is at most proportional to
// text length times pattern length.

bool String_CompareWildcard(std::string_view text, const char* pattern);
bool String_CompareWildcardWithoutCase(std::string_view text, const char* pattern);
// text against patterns separated by ';' (blanks after each ';' skipped),
// ignoring case. "*" matches everything, an empty list nothing.
bool String_CompareWildcardListWithoutCase(const char* text, const char* list);

// ---- Hexadecimal -------------------------------------------------------------------

// The value of one hexadecimal digit (either case), or -1.
constexpr int String_HexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Two digits per byte, high nibble first, lowercase or uppercase, writing
// through `out`; at most maxChars digits (SIZE_MAX: no limit); with an odd
// limit the last byte contributes only its high digit. Answers the iterator.
template <typename OutputIt>
OutputIt ToHex(OutputIt out, std::span<const uint8_t> data, bool lower, size_t maxChars) {
  const char* digits = lower ? "0123456789abcdef" : "0123456789ABCDEF";
  size_t left = maxChars;
  for (uint8_t byte : data) {
    if (left == 0) break;
    *out++ = digits[byte >> 4];
    if (--left == 0) break;
    *out++ = digits[byte & 0x0F];
    --left;
  }
  return out;
}

std::string String_ConvertToHex(const uint8_t* data, size_t len, bool lower,
                                size_t maxChars = SIZE_MAX);
// Bytes from pairs of hex digits (either case) after an optional "0x"/"0X";
// stops at the first pair that is not two hex digits; an odd last digit is
// ignored.
std::vector<uint8_t> String_ConvertFromHex(std::string_view text);
// All the digits as a 32-bit unsigned number (digits beyond eight wrap);
// -1 when any character is not a hex digit; 0 for an empty text.
int64_t String_NumericFromHex(std::string_view text);

// ---- Other conversions ----------------------------------------------------------------

// Dotted IPv4 with an optional ":port" ("::1" is 127.0.0.1). Each number is
// read as strtol base 0 does (a leading 0 is octal) and keeps its low 8 bits.
// True, and out written in text order, only when exactly four numbers were
// read; out is untouched on failure. *port (when given) is set to 0 first.
// Null text or out: "Pointer is NULL".
bool String_ConvertToIP(const char* text, uint8_t out[4], int* port);
// After one optional '-', every byte is a decimal digit or '.'; an empty text
// and a lone '-' count as numeric. Null: "Pointer is NULL".
bool String_IsNumeric(const char* text);
// "1", "yes", "on", "true" / "0", "no", "off", "false", ignoring case; any
// other text has no value.
std::optional<bool> String_DecodeBoolean(std::string_view text);

// "%d.%d.%d.%d".
std::string String_EncodeVersion(int major, int minor, int patch, int build);
// Reads "[vV]major[.,]minor[[.,]patch[[.,]build]]". Given outputs are first
// set to 0 and *rest to text; *rest ends just after the last part read (or the
// separator skipped). False when no digit starts the text (after an optional
// 'v'), or when what follows major is neither a digit nor the end. A null
// output stops the reading there. Numbers beyond the int range saturate.
// Null text: "Pointer is NULL".
bool String_DecodeVersion(const char* text, int* major, int* minor, int* patch, int* build,
                          const char** rest);
// *result is 1, -1 or (for equal numbers) the strcmp-like difference of the
// rests; false, with *result 0, when either text does not decode.
// Null: "Pointer is NULL".
bool String_CompareVersion(const char* a, const char* b, int* result);

// The text of the first row whose value is value; the first row's text when
// none matches. An empty table: "Assertion failed (!table.empty()) Empty string table".
const char* String_FromTable(std::span<const StringTableItem> table, int value);
// The value of the first row whose text equals text ignoring case
// (core::CharCaseTraits); the first row's value when none matches.
int String_ValueFromTable(std::span<const StringTableItem> table, std::string_view text);

// n characters from cryptographic random bytes, from the 35-character alphabet
// a c e .. y, B D F .. Z, 1 .. 9. A negative n throws std::length_error.
std::string String_Random(int n);
// A new identifier: 32 lowercase hex digits, or with dashes the 8-4-4-4-12
// form.
std::string String_Guid(bool dashes = false);
// Zeroes dst (size bytes), then writes the 32 digits and a NUL; false (with
// the buffer zeroed) when size is below 33. Null dst: "Pointer is NULL".
bool String_Guid(char* dst, size_t size);
