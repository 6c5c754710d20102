/*
 * Packs bits into bytes and keeps a running count of the set ones. SetTotalBits fixes the size
 * first, since loading text, indexing and combining all work within it. Single-bit writes adjust
 * the count by one, while loads and combinations recount the bytes. Those recounts rely on the
 * unused low bits of the last byte being 0.
 */
#include "core/data/bitfield.h"

#include <algorithm>
#include <bit>

#include "core/text/base64.h"
#include "core/core.h"

namespace core {
namespace {

constexpr uint8_t kMaskLookupTable[8] = {0x80, 0x40, 0x20, 0x10, 0x08, 0x04, 0x02, 0x01};
// The valid high bits of the last byte, by bit count mod 8.
constexpr uint8_t kMaskPadTable[8] = {255, 128, 192, 224, 240, 248, 252, 254};

}  // namespace

BitField::BitField() : Printable("BitField", nullptr) {}

BitField::BitField(const BitField& other) : BitField() { *this = other; }

BitField& BitField::operator=(const BitField& other) {
  bytes = other.bytes;
  bit_count = other.bit_count;
  set_bit_count = other.set_bit_count;
  return *this;
}

bool BitField::SetTotalBits(int count, bool clear) {
  if (count < 0) return false;
  if (clear || count != bit_count) {
    bytes.clear();
    set_bit_count = 0;
  }
  // Widening before adding 7 keeps the rounding from overflowing for counts near the int maximum;
  // 10 bits take 2 bytes.
  bytes.resize((static_cast<size_t>(count) + 7) / 8, 0);
  bit_count = count;
  return true;
}

bool BitField::FromBase64String(std::string_view text) {
  std::vector<uint8_t> decoded = Base64::Decode(text, true);
  if (!text.empty() && decoded.empty()) {
    if (GetVerboseLevel() >= 0) Log(Severity::kDebug, "Error: Unable to decode bitfield");
    return false;
  }
  decoded.resize(bytes.size(), 0);
  bytes = std::move(decoded);
  // Must precede Recount, which counts whole bytes and would include stray pad bits from the text.
  ClearPadBits();
  Recount();
  return true;
}

void BitField::CheckIndex(int index) const {
  if (index < 0 || index >= bit_count) DEBUG_ABORT("Bit outside boundary %d >= %d", index, bit_count);
}

bool BitField::operator[](int index) const {
  CheckIndex(index);
  return (bytes[index / 8] & kMaskLookupTable[index % 8]) != 0;
}

void BitField::Set(int index, bool value) {
  CheckIndex(index);
  uint8_t& byte = bytes[index / 8];
  const uint8_t mask = kMaskLookupTable[index % 8];
  // Writing the value a bit already has must not move the count.
  if (((byte & mask) != 0) == value) return;
  if (value) {
    byte |= mask;
    ++set_bit_count;
  } else {
    byte &= static_cast<uint8_t>(~mask);
    --set_bit_count;
  }
}

bool BitField::IsRangeSet(int first, int count) const {
  if (first < 0 || first > bit_count) return false;
  // Cutting count by subtraction avoids overflow in first + count. A negative count gives an empty
  // range, hence true.
  const int end = first + std::min(count, bit_count - first);
  int bit = first;
  while (bit < end && bit % 8 != 0) {
    if (!(*this)[bit++]) return false;
  }
  // Whole bytes are compared at once: for bits 5 to 16, bits 5-7 go singly, byte 1 here, then bit
  // 16 singly.
  for (; bit + 8 <= end; bit += 8) {
    if (bytes[bit / 8] != 0xff) return false;
  }
  while (bit < end) {
    if (!(*this)[bit++]) return false;
  }
  return true;
}

void BitField::Invert() {
  for (uint8_t& byte : bytes) byte = static_cast<uint8_t>(~byte);
  ClearPadBits();
  // Every valid bit flipped, so no recount is needed: 3 set of 10 becomes 7.
  set_bit_count = bit_count - set_bit_count;
}

BitField& BitField::operator+=(const BitField& other) {
  if (bit_count != other.bit_count) DEBUG_ABORT("Bit mismatch on combine (%d != %d)", bit_count, other.bit_count);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] |= other.bytes[i];
  Recount();
  return *this;
}

BitField& BitField::operator-=(const BitField& other) {
  if (bit_count != other.bit_count) DEBUG_ABORT("Bit mismatch on except (%d != %d)", bit_count, other.bit_count);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] &= static_cast<uint8_t>(~other.bytes[i]);
  Recount();
  return *this;
}

void BitField::ClearPadBits() {
  // With 10 bits, 10 % 8 = 2 selects 192, keeping the top two bits; a multiple of 8 selects 255
  // and keeps all.
  if (!bytes.empty()) bytes.back() &= kMaskPadTable[bit_count % 8];
}

void BitField::Recount() {
  int count = 0;
  for (uint8_t byte : bytes) count += std::popcount(byte);
  set_bit_count = count;
}

}  // namespace core
