/*
 * Reads single bytes and variable-length integers from a bounded buffer, moving the caller's
 * position only on success. Both integer readers share one template and differ in type, byte count
 * and limit.
 */
#include <cstdint>

#include "core/core.h"
#include "core/streams/vcdiff.h"

namespace {

// Base-128 digits, most significant first. The range test comes before each
// shift, so a value can never wrap: `limit` is the largest value allowed.
template <typename T>
bool ReadVarInt(const uint8_t* bytes, size_t length, size_t* position, T* value, int max_bytes, uint64_t limit) {
  CHECK_POINTER(position);
  CHECK_POINTER(value);
  size_t at = *position;
  uint64_t result = 0;
  // Leading zero digits count too, so a small value padded beyond max_bytes fails.
  for (int n = 0; n < max_bytes; ++n) {
    if (at >= length) return false;
    CHECK_POINTER(bytes);
    const uint8_t byte = bytes[at++];
    // For INT32_MAX the bound is 16777215; shifting it and adding a digit of 127 gives exactly
    // 2147483647.
    if (result > (limit >> 7)) return false;
    // The bytes 0x81 0x00 give 1, then 1 * 128 + 0 = 128.
    result = (result << 7) | (byte & 0x7f);
    if (result > limit) return false;
    if ((byte & 0x80) == 0) {
      *value = static_cast<T>(result);
      *position = at;
      return true;
    }
  }
  return false;
}

}  // namespace

bool AddrCache_ReadByte(const uint8_t* bytes, size_t length, size_t* position, uint8_t* value) {
  CHECK_POINTER(position);
  CHECK_POINTER(value);
  if (*position >= length) return false;
  CHECK_POINTER(bytes);
  *value = bytes[(*position)++];
  return true;
}

bool AddrCache_ReadVarInt32(const uint8_t* bytes, size_t length, size_t* position, int32_t* value) {
  return ReadVarInt(bytes, length, position, value, 5, INT32_MAX);
}

bool AddrCache_ReadVarInt64(const uint8_t* bytes, size_t length, size_t* position, int64_t* value) {
  return ReadVarInt(bytes, length, position, value, 10, INT64_MAX);
}
