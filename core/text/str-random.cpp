// Random texts and instance identifiers.
#include <cstring>
#include <iterator>
#include <stdexcept>

#include "core/core.h"
#include "core/platform/platform-guid.h"
#include "core/runtime/memory.h"
#include "core/text/str.h"

namespace {

constexpr size_t kGuidDigits = 32;

// A fresh identifier; a time- and address-based platform UUID (version 1)
// would reveal the machine, so it is replaced by a random version-4 one.
std::array<uint8_t, 16> NewGuidBytes() {
  std::array<uint8_t, 16> bytes = Platform_CreateGuid();
  if ((bytes[6] >> 4) == 1) {
    Memory_CryptFill(bytes.data(), bytes.size());
    // The version sits in the high half of byte 6 and the variant in the top two bits of byte 8,
    // so they are set after the fill, which overwrites them: 0xA7 becomes 0x47 and 0xD2 becomes
    // 0x92.
    bytes[6] = static_cast<uint8_t>((bytes[6] & 0x0F) | 0x40);
    bytes[8] = static_cast<uint8_t>((bytes[8] & 0x3F) | 0x80);
  }
  return bytes;
}

}  // namespace

std::string String_Random(int n) {
  // The check precedes the cast, which would turn a negative length into a huge one.
  if (n < 0) throw std::length_error("String_Random: negative length");
  std::string bytes(static_cast<size_t>(n), '\0');
  Memory_CryptFill(reinterpret_cast<uint8_t*>(bytes.data()), bytes.size());
  for (char& c : bytes) {
    // There are 35 symbols: letters alternate in case by position and the digits run from 1 to 9.
    // Byte 36 gives 1 and 'B', byte 62 gives 27 and '2'.
    const int v = static_cast<unsigned char>(c) % 35;
    if (v < 26) {
      c = static_cast<char>(v % 2 == 0 ? 'a' + v : 'A' + v);
    } else {
      c = static_cast<char>('1' + (v - 26));
    }
  }
  return bytes;
}

std::string String_Guid(bool dashes) {
  const std::array<uint8_t, 16> bytes = NewGuidBytes();
  std::string text;
  text.reserve(kGuidDigits + 4);
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (dashes && (i == 4 || i == 6 || i == 8 || i == 10)) text.push_back('-');
    ToHex(std::back_inserter(text), std::span<const uint8_t>(&bytes[i], 1), true, 2);
  }
  return text;
}

bool String_Guid(char* dst, size_t size) {
  CHECK_POINTER(dst);
  // Clearing first leaves an empty string when the buffer is too small and zeros after the 32
  // digits otherwise.
  std::memset(dst, 0, size);
  if (size < kGuidDigits + 1) return false;
  const std::array<uint8_t, 16> bytes = NewGuidBytes();
  ToHex(dst, std::span<const uint8_t>(bytes), true, kGuidDigits);
  return true;
}
