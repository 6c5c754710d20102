// Searches for a byte or a byte pattern in memory.
#include <cstring>

#include "core/core.h"
#include "core/runtime/memory.h"

// Wraps the C library's memmem, memchr and memrchr with pointer checks, treats an empty range as a
// miss, and reports hits as pointers into the caller's data.
bool Memory_FindPattern(const uint8_t* data, int data_length, const uint8_t* pattern, size_t pattern_length,
                        const uint8_t** found) {
  CHECK_POINTER(data);
  CHECK_POINTER(pattern);
  CHECK_POINTER(found);
  *found = nullptr;
  // The sign is tested first, because a negative length would become a huge size_t in the casts.
  if (data_length <= 0 || pattern_length == 0 || pattern_length > static_cast<size_t>(data_length)) return false;
  const void* hit = memmem(data, static_cast<size_t>(data_length), pattern, pattern_length);
  *found = static_cast<const uint8_t*>(hit);
  return hit != nullptr;
}

bool Memory_FindByte(const uint8_t* data, size_t length, uint8_t value, uint8_t** found) {
  CHECK_POINTER(data);
  const void* hit = length ? memchr(data, value, length) : nullptr;
  // Here `found` may be null, unlike in the pattern search; a miss stores null.
  if (found) *found = static_cast<uint8_t*>(const_cast<void*>(hit));
  return hit != nullptr;
}

bool Memory_FindLastByte(const uint8_t* data, int length, uint8_t value, uint8_t** found) {
  CHECK_POINTER(data);
  const void* hit = length > 0 ? memrchr(data, value, static_cast<size_t>(length)) : nullptr;
  if (found) *found = static_cast<uint8_t*>(const_cast<void*>(hit));
  return hit != nullptr;
}
