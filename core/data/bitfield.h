// A fixed-size vector of bits with a kept count of set bits: the piece sets
// of the repository (complete, in flight, masked for a copy).
//
// Bit i lives in byte i / 8 under the mask 0x80 >> (i % 8), the order a
// Base64 text of the bytes carries. The bits of the last byte beyond the bit
// count are always 0. An index outside the field and combining fields of
// different sizes are broken preconditions and stop the process.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "core/runtime/printable.h"

namespace core {

class BitField : public Printable {
 public:
  BitField();
  BitField(const BitField& other);
  BitField& operator=(const BitField& other);

  // Resizes to `count` bits. When `clear` is true or the count changes, every
  // bit becomes 0; otherwise the bits stay. False (nothing changed) for a
  // negative count.
  bool SetTotalBits(int count, bool clear);

  // Replaces the bits with the Base64-decoded bytes (partial decoding), cut
  // or zero-padded to the current size; the bit count stays. A non-empty text
  // that decodes to nothing leaves the bits and answers false; an empty text
  // clears them.
  bool FromBase64String(std::string_view text);

  // Fatal when the index is outside the field.
  bool operator[](int index) const;
  void Set(int index, bool value);

  // Whether the `count` bits from `first` (cut at the end of the field) are
  // all set; true for an empty range. False when `first` lies before the
  // field or past its end.
  bool IsRangeSet(int first, int count) const;

  void Invert();
  // Union and difference; fatal when the bit counts differ.
  BitField& operator+=(const BitField& other);
  BitField& operator-=(const BitField& other);

  std::vector<uint8_t> bytes;
  int32_t bit_count = 0;
  int32_t set_bit_count = 0;

 private:
  void CheckIndex(int index) const;
  void ClearPadBits();
  void Recount();
};

}  // namespace core
