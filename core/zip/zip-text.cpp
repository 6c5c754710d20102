/*
 * Turns the stored bytes of an entry's name into UTF-8. EntryNameToUtf8 walks the extra data for a
 * usable Unicode name, falls back to the stored bytes and, as a last resort, hands them to
 * Cp437ToUtf8, which encodes through the table and AppendUtf8. No state is kept between calls, and
 * a malformed extra field is no error: it only ends the walk.
 */
#include "core/zip/zip-text-internal.h"

#include <zlib.h>

#include <cstdint>

#include "core/text/utf8-codec.h"

namespace core::zip {

namespace {

constexpr uint16_t kUnicodePathField = 0x7075;

// Indexed by the byte minus 0x80: byte 0x81 reads entry 1, 0x00fc, which AppendUtf8 writes as C3
// BC.
constexpr uint16_t kCp437High[128] = {
    0x00c7, 0x00fc, 0x00e9, 0x00e2, 0x00e4, 0x00e0, 0x00e5, 0x00e7,
    0x00ea, 0x00eb, 0x00e8, 0x00ef, 0x00ee, 0x00ec, 0x00c4, 0x00c5,
    0x00c9, 0x00e6, 0x00c6, 0x00f4, 0x00f6, 0x00f2, 0x00fb, 0x00f9,
    0x00ff, 0x00d6, 0x00dc, 0x00a2, 0x00a3, 0x00a5, 0x20a7, 0x0192,
    0x00e1, 0x00ed, 0x00f3, 0x00fa, 0x00f1, 0x00d1, 0x00aa, 0x00ba,
    0x00bf, 0x2310, 0x00ac, 0x00bd, 0x00bc, 0x00a1, 0x00ab, 0x00bb,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,
    0x2555, 0x2563, 0x2551, 0x2557, 0x255d, 0x255c, 0x255b, 0x2510,
    0x2514, 0x2534, 0x252c, 0x251c, 0x2500, 0x253c, 0x255e, 0x255f,
    0x255a, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256c, 0x2567,
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256b,
    0x256a, 0x2518, 0x250c, 0x2588, 0x2584, 0x258c, 0x2590, 0x2580,
    0x03b1, 0x00df, 0x0393, 0x03c0, 0x03a3, 0x03c3, 0x00b5, 0x03c4,
    0x03a6, 0x0398, 0x03a9, 0x03b4, 0x221e, 0x03c6, 0x03b5, 0x2229,
    0x2261, 0x00b1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00f7, 0x2248,
    0x00b0, 0x2219, 0x00b7, 0x221a, 0x207f, 0x00b2, 0x25a0, 0x00a0};

// Has no four-byte form: callers pass only ASCII and table values, the largest being 0x25a0.
void AppendUtf8(uint32_t value, std::string& out) {
  if (value < 0x80) {
    out.push_back(static_cast<char>(value));
  } else if (value < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (value >> 6)));
    out.push_back(static_cast<char>(0x80 | (value & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xE0 | (value >> 12)));
    out.push_back(static_cast<char>(0x80 | ((value >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (value & 0x3F)));
  }
}

uint32_t Little(const uint8_t* p, int bytes) {
  uint32_t value = 0;
  for (int i = bytes - 1; i >= 0; --i) value = (value << 8) | p[i];
  return value;
}

}  // namespace

std::string Cp437ToUtf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    const auto byte = static_cast<uint8_t>(c);
    AppendUtf8(byte < 0x80 ? byte : kCp437High[byte - 0x80], out);
  }
  return out;
}

std::string EntryNameToUtf8(std::string_view stored, bool utf8_flag, std::string_view extra) {
  const auto* p = reinterpret_cast<const uint8_t*>(extra.data());
  size_t left = extra.size();
  while (left >= 4) {
    const uint32_t id = Little(p, 2), size = Little(p + 2, 2);
    // A size running past the data ends the walk here, which keeps the reads below inside extra
    // and the subtraction from left from wrapping.
    if (size > left - 4) break;
    // Version 1, the CRC-32 of the stored name, then the UTF-8 name.
    if (id == kUnicodePathField && size >= 5 && p[4] == 1) {
      const uint32_t check = Little(p + 5, 4);
      // Taken over the raw stored bytes, so a Unicode name that no longer belongs to the stored
      // name fails the match and the walk goes on.
      const uLong crc = crc32(0, reinterpret_cast<const Bytef*>(stored.data()), static_cast<uInt>(stored.size()));
      // The size includes the version byte and the CRC: a size of 8 leaves 3 name bytes.
      const std::string_view name(reinterpret_cast<const char*>(p + 9), size - 5);
      if (check == crc && utf8::IsWellFormed(name)) return std::string(name);
    }
    p += 4 + size;
    left -= 4 + size;
  }
  if (utf8_flag || utf8::IsWellFormed(stored)) return std::string(stored);
  return Cp437ToUtf8(stored);
}

}  // namespace core::zip
