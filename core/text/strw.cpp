/*
 * Converts text between UTF-8 and UTF-16, UTF-32, Windows-1252 and numeric or named character
 * references, one character at a time. Readers of UTF-8 call Decode and advance by the length it
 * reports; writers turn each value into bytes with Encode. FromUtf16, FromUtf32 and
 * StringAnsi_CreateUtf8 walk their input twice, first adding up EncodedLength and then encoding
 * into a buffer of exactly that size, so both walks must see the same values. DecodeHtml instead
 * rewrites its buffer in place. The functions share only constants and small helpers, and need no
 * order of calls.
 */
#include "core/text/strw.h"

#include <cctype>
#include <charconv>
#include <cstdlib>
#include <cstring>

#include "core/core.h"
#include "core/text/html-entities.h"
#include "core/text/utf8-codec.h"

namespace {

using core::utf8::CodePoint;
using core::utf8::Decode;
using core::utf8::Encode;
using core::utf8::EncodedLength;

// Room that lets Decode stop at the terminating NUL of a C string.
constexpr size_t kTerminated = 6;

// The Unicode values of the Windows-1252 bytes 0x80 to 0x9F; 0 marks the
// bytes Windows-1252 leaves undefined, which keep their own value.
constexpr char16_t kAnsi80Utf16Table[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178,
};

bool IsHighSurrogate(uint32_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool IsLowSurrogate(uint32_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

void AppendUtf8(std::string& out, uint32_t value) {
  char bytes[6];
  out.append(bytes, Encode(value, bytes));
}

// Walks a UTF-16 text as code points: a surrogate pair is one, every other
// unit stands for itself. Returns the number of units consumed.
size_t NextUtf16(std::u16string_view text, size_t i, uint32_t* value) {
  uint32_t unit = text[i];
  // The bounds test comes before the look at the next unit, so a high surrogate at the end of the
  // text stands for itself.
  if (IsHighSurrogate(unit) && i + 1 < text.size() && IsLowSurrogate(text[i + 1])) {
    *value = 0x10000 + ((unit - 0xD800) << 10) + (text[i + 1] - 0xDC00);
    return 2;
  }
  *value = unit;
  return 1;
}

char16_t AnsiToUnicode(unsigned char byte) {
  // Byte 0x80 gives 0x20AC; 0x81 has a 0 in the table and falls through to give 0x81.
  if (byte >= 0x80 && byte <= 0x9F && kAnsi80Utf16Table[byte - 0x80] != 0) return kAnsi80Utf16Table[byte - 0x80];
  return byte;
}

// std::tolower is defined only for unsigned char values and EOF, so units above 0xFF must not
// reach it and compare unfolded.
char16_t FoldCase(char16_t unit) { return unit <= 0xFF ? static_cast<char16_t>(std::tolower(unit)) : unit; }

// A number read like strtol, cut to a code point (or 16 bits) for encoding.
uint32_t ReferenceValue(long number) {
  // Negative numbers also take the 16-bit branch: -1 becomes 0xFFFF.
  return number >= 0 && number <= static_cast<long>(core::utf8::kMaxCodePoint) ? static_cast<uint32_t>(number)
                                                                                 : static_cast<uint32_t>(number & 0xFFFF);
}

}  // namespace

namespace core {

std::u16string ToUtf16(std::string_view text) {
  // One unit per input byte is enough room: two units come only from values above 0xFFFF, which
  // take at least four bytes in UTF-8.
  std::u16string result(text.size(), u'\0');
  size_t count = 0;
  for (size_t i = 0; i < text.size();) {
    utf8::Char c = Decode(text.data() + i, text.size() - i);
    i += c.length;
    uint32_t value = CodePoint(c.value);
    if (value > 0xFFFF) {
      // For U+1F600 the remainder is 0xF600; its upper bits 0x3D give 0xD83D and its low ten bits
      // 0x200 give 0xDE00.
      value -= 0x10000;
      result[count++] = static_cast<char16_t>(0xD800 + (value >> 10));
      result[count++] = static_cast<char16_t>(0xDC00 + (value & 0x3FF));
    } else {
      result[count++] = static_cast<char16_t>(value);
    }
  }
  result.resize(count);
  return result;
}

std::string FromUtf16(std::u16string_view text) {
  size_t length = 0;
  uint32_t value;
  for (size_t i = 0; i < text.size();) {
    i += NextUtf16(text, i, &value);
    length += EncodedLength(value);
  }
  std::string result(length, '\0');
  char* out = result.data();
  for (size_t i = 0; i < text.size();) {
    i += NextUtf16(text, i, &value);
    out += Encode(value, out);
  }
  return result;
}

std::string FromUtf16BE(std::u16string text) {
  // The text is taken by value, so the swap leaves the caller's string alone. 0x4100 becomes
  // 0x0041.
  for (char16_t& unit : text) unit = static_cast<char16_t>((unit >> 8) | (unit << 8));
  return FromUtf16(text);
}

std::string FromUtf32(std::u32string_view text) {
  size_t length = 0;
  for (char32_t value : text) {
    int n = EncodedLength(value);
    // A length of 0 marks a value with no UTF-8 form. The caller cannot tell this result from that
    // of an empty input.
    if (n == 0) return {};
    length += n;
  }
  std::string result(length, '\0');
  char* out = result.data();
  for (char32_t value : text) out += Encode(value, out);
  return result;
}

std::string& DecodeHtml(std::string& text) {
  const size_t size = text.size();
  char* buffer = text.data();
  // Bytes before write are finished output and bytes from read on are untouched input. This relies
  // on no reference being shorter than its encoded form: "&#233;" is six bytes read and two
  // written.
  size_t write = 0;
  // Position of the next ';' after the read position (size: none); npos
  // until first needed.
  size_t semicolon = std::string::npos;
  for (size_t read = 0; read < size;) {
    char c = buffer[read];
    if (c == '\r' || c == '\n') {
      ++read;
      continue;
    }
    if (c != '&') {
      buffer[write++] = c;
      ++read;
      continue;
    }
    // The position is kept across '&' characters and searched again only once read has passed it;
    // otherwise a text with many '&' and a distant ';' would be scanned over and over.
    if (semicolon == std::string::npos || semicolon < read) {
      const void* found = std::memchr(buffer + read, ';', size - read);
      semicolon = found ? static_cast<const char*>(found) - buffer : size;
    }
    if (semicolon == size) {
      buffer[write++] = c;
      ++read;
      continue;
    }
    size_t name = read + 1;
    while (name < semicolon && (buffer[name] == '&' || buffer[name] == '#')) ++name;
    std::optional<uint32_t> value = HtmlEntity_Find(std::string_view(buffer + name, semicolon - name));
    // The ';' lies after read, so read + 1 is inside the text, and once that byte is '#', so is
    // the first digit position.
    if (!value && buffer[read + 1] == '#') {
      // The digits end at the ';' at the latest.
      const char* digits = buffer + read + 2;
      // The digit tests keep out the blanks and signs that strtol would accept, so "&#-5;" is not
      // read as a number.
      if (digits[0] == 'x' && std::isxdigit(static_cast<unsigned char>(digits[1])))
        value = ReferenceValue(std::strtol(digits + 1, nullptr, 16));
      else if (std::isdigit(static_cast<unsigned char>(digits[0])))
        value = ReferenceValue(std::strtol(digits, nullptr, 10));
    }
    // Only the '&' is copied and reading resumes right after it, so a later reference that ends at
    // the same ';' still gets its turn.
    if (!value) {
      buffer[write++] = c;
      ++read;
      continue;
    }
    write += Encode(*value, buffer + write);
    read = semicolon + 1;
  }
  // The string keeps its old size until here, so buffer stays valid throughout the loop.
  text.resize(write);
  return text;
}

std::string DecodeHtml(const char* text) {
  CHECK_POINTER(text);
  std::string result(text);
  DecodeHtml(result);
  return result;
}

}  // namespace core

bool CharUtf64_CopyToUtf8(uint64_t value, char* out, size_t room, int* length) {
  CHECK_POINTER(out);
  CHECK_POINTER(length);
  int n = core::utf8::EncodedLength(value);
  // *length is left unwritten on this path, unlike the short-room case below.
  if (n == 0) return false;
  if (room < static_cast<size_t>(n)) {
    *length = 0;
    return true;
  }
  *length = Encode(static_cast<uint32_t>(value), out);
  return true;
}

char16_t CharUtf8_ConvertToUtf16(const char* text, int& length) {
  CHECK_POINTER(text);
  // A caller that steps by length must stop here, as length 0 would not move it on.
  if (*text == '\0') {
    length = 0;
    return 0;
  }
  core::utf8::Char c = Decode(text, kTerminated);
  length = c.length;
  return static_cast<char16_t>(c.value);
}

bool CharUtf8_IsPrintable(const char* text, int& length) {
  CHECK_POINTER(text);
  auto byte = static_cast<unsigned char>(*text);
  length = 1;
  if (byte < 0x20) return byte == '\t' || byte == '\n' || byte == '\r';
  if (byte < 0x80) return byte != 0x7F;
  core::utf8::Char c = Decode(text, kTerminated);
  // length is still 1, so the caller can step over the bad byte.
  if (!c.sequence) return false;
  length = c.length;
  return core::utf8::IsPrintableValue(c.value);
}

unsigned StringUtf8_Length(std::string_view text) {
  unsigned count = 0;
  for (size_t i = 0; i < text.size(); ++count) i += Decode(text.data() + i, text.size() - i).length;
  return count;
}

std::string StringUtf8_EncodeString(const char* text) {
  CHECK_POINTER(text);
  std::string result;
  // Only a starting size: a two-byte character such as U+00E9 grows to the six bytes of "&#233;".
  result.reserve(std::strlen(text));
  while (*text) {
    if (static_cast<unsigned char>(*text) < 0x80) {
      result += *text++;
      continue;
    }
    core::utf8::Char c = Decode(text, kTerminated);
    text += c.length;
    // The largest value a UTF-8 form can carry, 0x7FFFFFFF, has ten decimal digits, so to_chars
    // has room enough and its error code is not looked at.
    char number[16];
    auto end = std::to_chars(number, number + sizeof(number), CodePoint(c.value)).ptr;
    result += "&#";
    result.append(number, end);
    result += ';';
  }
  return result;
}

std::string StringUtf8_DecodeString(const char* text) {
  CHECK_POINTER(text);
  std::string result;
  result.reserve(std::strlen(text));
  while (*text) {
    if ((text[0] == '&' || text[0] == '#') && text[1] == '#') {
      // Base 0 lets the prefix choose the base: "&#0x41;" gives "A", and "&#010;" is octal and
      // gives U+0008.
      AppendUtf8(result, ReferenceValue(std::strtol(text + 2, nullptr, 0)));
      // Whatever stands between the number and the ';' is dropped; without a ';' the rest of the
      // text goes too, so "&#65 abc" gives "A".
      const char* semicolon = std::strchr(text + 2, ';');
      text = semicolon ? semicolon + 1 : text + std::strlen(text);
      continue;
    }
    result += *text++;
  }
  return result;
}

int StringUtf16_Length(const char16_t* text) {
  CHECK_POINTER(text);
  return static_cast<int>(std::char_traits<char16_t>::length(text));
}

size_t StringUtf16_CopyLength(char16_t* dst, std::u16string_view src, size_t size) {
  // Must come first, since size - 1 below would wrap around for 0. It also means dst is not
  // checked when size is 0.
  if (size == 0) return 0;
  CHECK_POINTER(dst);
  size_t count = std::min(size - 1, src.size());
  std::char_traits<char16_t>::copy(dst, src.data(), count);
  dst[count] = 0;
  return count;
}

bool StringUtf16_FindChar(const char16_t* text, char16_t c, const char16_t** out) {
  CHECK_POINTER(text);
  CHECK_POINTER(out);
  *out = std::char_traits<char16_t>::find(text, std::char_traits<char16_t>::length(text), c);
  // The searched length excludes the terminator, so looking for 0 finds nothing, unlike
  // String_FindChar.
  return *out != nullptr;
}

bool StringUtf16_CompareWildcardWithoutCase(const char16_t* text, const char16_t* pattern) {
  CHECK_POINTER(text);
  CHECK_POINTER(pattern);
  // Greedy match that remembers only the last '*': a later '*' can absorb
  // anything an earlier one could, so retrying earlier ones is never needed.
  const char16_t* star = nullptr;
  const char16_t* resume = nullptr;
  while (*text) {
    if (*pattern == u'*') {
      // With "*bc" against "abbc", the star first takes "a"; "b" then matches but "c" fails on the
      // second "b", so the star takes "ab" and "bc" matches the rest.
      star = ++pattern;
      resume = text;
    } else if (*pattern && FoldCase(*pattern) == FoldCase(*text)) {
      ++pattern;
      ++text;
    } else if (star) {
      pattern = star;
      text = ++resume;
    } else {
      return false;
    }
  }
  while (*pattern == u'*') ++pattern;
  // The text is used up here, so any pattern unit left after trailing stars means no match.
  return *pattern == 0;
}

char* StringAnsi_CreateUtf8(const char* text) {
  CHECK_POINTER(text);
  size_t length = 0;
  // Each byte needs one to three bytes: 0xE9 takes two, and 0x80, which maps to U+20AC, takes
  // three.
  for (const char* p = text; *p; ++p) length += EncodedLength(AnsiToUnicode(static_cast<unsigned char>(*p)));
  char* result = new char[length + 1];
  char* out = result;
  for (const char* p = text; *p; ++p) out += Encode(AnsiToUnicode(static_cast<unsigned char>(*p)), out);
  *out = '\0';
  return result;
}
