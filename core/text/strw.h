// Text encodings.
//
// Text inside the system is UTF-8. These functions convert it to and from
// UTF-16, UTF-32, Windows-1252, HTML character references and the entitized
// form ("&#233;") of configuration texts, and answer per-character questions.
//
// Invalid input never fails a conversion: a byte that does not start a
// complete sequence is one character whose value is the byte itself (so bytes
// 0x80 to 0xFF read as Latin-1). Overlong forms and encoded surrogates are
// accepted as they come. Characters above U+FFFF travel through UTF-16 as
// surrogate pairs, and a surrogate pair becomes one 4-byte UTF-8 sequence;
// where a target holds only 16 bits per character (CharUtf8_ConvertToUtf16),
// the low 16 bits of the value are kept.
//
// A null pointer given to any function here stops the process with
// "Pointer is NULL".
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace core {

// One code unit per decoded character, two (a surrogate pair) for a
// character from U+10000 to U+10FFFF; NUL bytes give 0 units. Values above
// U+10FFFF (5- and 6-byte forms) keep their low 16 bits.
std::u16string ToUtf16(std::string_view text);

// Each code unit as UTF-8 (1 to 3 bytes); a high surrogate directly followed
// by a low surrogate becomes one 4-byte sequence.
std::string FromUtf16(std::u16string_view text);

// The same for big-endian units: the two bytes of every unit are swapped
// before conversion.
std::string FromUtf16BE(std::u16string text);

// Each value as UTF-8 (1 to 6 bytes); a value of 0x80000000 or above makes
// the whole result empty.
std::string FromUtf32(std::u32string_view text);

// Decodes HTML and XML character references in place: named references of
// HTML 4.01 (plus "apos" and the "<br>" forms), "&#NNN;" and "&#xHHH;".
// Carriage returns and line feeds of the input are dropped; a reference that
// cannot be decoded stays as written. Returns `text`.
std::string& DecodeHtml(std::string& text);
std::string DecodeHtml(const char* text);

}  // namespace core

// Writes the UTF-8 form of `value` (1 to 6 bytes, no terminator) to `out` and
// its byte count to `*length`. False only for a value above 0x7FFFFFFF. When
// `room` cannot hold all the bytes nothing is written, `*length` is 0 and the
// result is true.
bool CharUtf64_CopyToUtf8(uint64_t value, char* out, size_t room, int* length);

// The value (low 16 bits) of the character at `text` and its byte length; an
// empty text gives 0 with length 0.
char16_t CharUtf8_ConvertToUtf16(const char* text, int& length);

// Whether the character at `text` is printable (tab, line feed, carriage
// return, 0x20 to 0x7E, U+0085, and from U+00A0 on except surrogates, U+FFFE
// and U+FFFF by the value's low 16 bits), and its byte length.
bool CharUtf8_IsPrintable(const char* text, int& length);

// The number of characters; an invalid byte and a NUL count as one each.
unsigned StringUtf8_Length(std::string_view text);

// ASCII bytes kept; every other character becomes "&#N;" with its value in
// decimal (a byte that starts no valid sequence: the byte's value).
std::string StringUtf8_EncodeString(const char* text);

// The reverse: "&#" or "##" followed by a number (read like strtol with base
// 0) and running to the next ';' (or to the end of the text) becomes the
// UTF-8 of that value; everything else is copied.
std::string StringUtf8_DecodeString(const char* text);

// Units before the terminating 0.
int StringUtf16_Length(const char16_t* text);

// Copies min(size - 1, src.size()) units and a 0 unit to `dst`; returns the
// number of units copied. Size 0 writes nothing and returns 0.
size_t StringUtf16_CopyLength(char16_t* dst, std::u16string_view src, size_t size);

// The first occurrence of `c` in `text` through `*out` (null when absent).
bool StringUtf16_FindChar(const char16_t* text, char16_t c, const char16_t** out);

// Whether `text` matches `pattern`, where '*' stands for any run of units
// (also none) and every other unit must equal the text's unit after folding
// both with tolower. Runs in O(text x pattern) at worst.
bool StringUtf16_CompareWildcardWithoutCase(const char16_t* text, const char16_t* pattern);

// A new NUL-terminated UTF-8 copy of a Windows-1252 text; the caller frees it
// with delete[]. The five bytes Windows-1252 leaves undefined keep their own
// value.
char* StringAnsi_CreateUtf8(const char* text);
