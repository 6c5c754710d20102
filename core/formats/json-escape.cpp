#include "core/formats/json-escape.h"

#include <iterator>

#include "core/text/utf8-codec.h"

namespace core {
namespace {

constexpr char kHex[] = "0123456789ABCDEF";

size_t WriteUnicodeEscape(char* out, uint32_t unit) {
  out[0] = '\\';
  out[1] = 'u';
  // Takes the highest four bits first: 0x1F gives the digits 0, 0, 1, F.
  for (int i = 0; i < 4; ++i) out[2 + i] = kHex[(unit >> (12 - 4 * i)) & 0xF];
  return 6;
}

size_t WriteShortEscape(char* out, char c) {
  out[0] = '\\';
  out[1] = c;
  return 2;
}

}  // namespace

size_t JsonEscape::EscapeOne(const char* p, size_t room, char* buffer, size_t* used) {
  const auto byte = static_cast<unsigned char>(*p);
  *used = 1;
  switch (byte) {
    case '\b':
      return WriteShortEscape(buffer, 'b');
    case '\t':
      return WriteShortEscape(buffer, 't');
    case '\n':
      return WriteShortEscape(buffer, 'n');
    case '\f':
      return WriteShortEscape(buffer, 'f');
    case '\r':
      return WriteShortEscape(buffer, 'r');
    case '"':
    case '\\':
      return WriteShortEscape(buffer, static_cast<char>(byte));
  }
  utf8::Char c = utf8::Decode(p, room);
  // Only well-formed UTF-8 is decoded. Single bytes and malformed sequences
  // (overlong forms, surrogates, values beyond U+10FFFF) are escaped byte by
  // byte: decoding "\xC0\xAF" to "/" would hand a reader a character the
  // text never held.
  const bool surrogate = c.value >= 0xD800 && c.value <= 0xDFFF;
  const bool well_formed = c.sequence && c.value <= utf8::kMaxCodePoint && !surrogate &&
                           utf8::EncodedLength(c.value) == c.length;
  // `*used` is still 1 here, so the remaining bytes of a bad sequence are each examined again in
  // later calls.
  if (!well_formed) return WriteUnicodeEscape(buffer, byte);
  *used = c.length;
  if (utf8::IsPrintableValue(c.value)) {
    for (int i = 0; i < c.length; ++i) buffer[i] = p[i];
    return c.length;
  }
  if (c.value <= 0xFFFF) return WriteUnicodeEscape(buffer, c.value);
  uint32_t offset = c.value - 0x10000;
  size_t n = WriteUnicodeEscape(buffer, 0xD800 + (offset >> 10));
  return n + WriteUnicodeEscape(buffer + n, 0xDC00 + (offset & 0x3FF));
}

std::ostream& operator<<(std::ostream& stream, const JsonEscape& text) {
  text.Copy(std::ostreambuf_iterator<char>(stream));
  return stream;
}

}  // namespace core
