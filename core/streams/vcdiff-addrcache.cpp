/*
 * Decodes the COPY addresses of a VCDIFF window from its address section, using the near and same
 * caches of RFC 3284. AddressCache_Reset must come before the first address of each window;
 * AddressCache_Decode then consumes the section in order. Each accepted address enters both
 * caches, so the results depend on the order of the calls.
 */
#include <cstdint>
#include <new>

#include "core/core.h"
#include "core/runtime/core-class.h"
#include "core/streams/vcdiff.h"

namespace {
constexpr int kSameSlots = kAddressCacheSameSize * 256;
constexpr int kModeSelf = 0;
constexpr int kModeHere = 1;
constexpr int kModeFirstNear = 2;
constexpr int kModeFirstSame = kModeFirstNear + kAddressCacheNearSize;
}  // namespace

struct AddressCache {
  ClassStruct header;
  int64_t near[kAddressCacheNearSize];
  // The near slot to be overwritten next; the slots are reused in rotation.
  uint16_t next_slot;
  int64_t same[kSameSlots];
  // Borrowed from the caller; the bytes must stay alive while addresses are decoded.
  const uint8_t* section;
  size_t length;
  size_t position;
};

namespace {

AddressCache* Self(AddressCache* cache) {
  CHECK_CLASS(cache, kAddressCacheClassTag);
  return cache;
}

bool AddressCache_DeleteInt(void** location) {
  AddressCache* cache = Self(static_cast<AddressCache*>(*location));
  MEMORY_FREE(cache);
  *location = nullptr;
  return true;
}

}  // namespace

AddressCache* AddressCache_Create() {
  void* block = MEMORY_ALLOC(sizeof(AddressCache), kMemoryZeroFill);
  auto* cache = static_cast<AddressCache*>(block);
  // Only the header needs a constructor; the zero fill leaves an empty section and cleared caches.
  new (&cache->header) ClassStruct(kAddressCacheClassTag, AddressCache_DeleteInt);
  return cache;
}

void AddressCache_Delete(AddressCache** cache) {
  CHECK_POINTER(cache);
  Self(*cache);
  Class_Release(reinterpret_cast<void**>(cache));
}

// With the RFC's default sizes, 4 near and 3 same, this is 8.
int AddressCache_DefaultLastMode() { return 1 + kAddressCacheNearSize + kAddressCacheSameSize; }

bool AddressCache_Reset(AddressCache* cache, const uint8_t* bytes, size_t length) {
  Self(cache);
  if (length > 0) CHECK_POINTER(bytes);
  for (int64_t& slot : cache->near) slot = 0;
  for (int64_t& slot : cache->same) slot = 0;
  cache->next_slot = 0;
  cache->section = bytes;
  cache->length = length;
  cache->position = 0;
  return true;
}

bool AddressCache_Decode(AddressCache* cache, int64_t here, int mode, int64_t* address) {
  Self(cache);
  CHECK_POINTER(address);
  const size_t start = cache->position;
  int64_t result = 0;
  if (mode < kModeFirstSame) {
    int64_t value = 0;
    if (mode < 0 || !AddrCache_ReadVarInt64(cache->section, cache->length, &cache->position, &value)) return false;
    if (mode == kModeSelf) {
      result = value;
    } else if (mode == kModeHere) {
      result = here - value;  // both lie in [0, 2^63): no wrap
    } else {
      const int64_t base = cache->near[mode - kModeFirstNear];
      // base is never negative, since only checked addresses are cached, so this comparison cannot
      // overflow while the sum could.
      if (value > INT64_MAX - base) {
        cache->position = start;
        return false;
      }
      result = base + value;
    }
  } else if (mode <= AddressCache_DefaultLastMode()) {
    uint8_t byte = 0;
    if (!AddrCache_ReadByte(cache->section, cache->length, &cache->position, &byte)) return false;
    // The byte picks a slot within the mode's group of 256. With sizes 4 and 3, address 1000 was
    // stored in slot 1000 % 768 = 232, which mode 6 and byte 232 find again.
    result = cache->same[(mode - kModeFirstSame) * 256 + byte];
  } else {
    return false;
  }
  // RFC 3284 section 5.3: an address lies below the current position.
  if (result < 0 || result >= here) {
    // Gives the consumed bytes back, so a rejected address leaves both the section position and
    // the caches as they were.
    cache->position = start;
    return false;
  }
  // The encoder makes the same updates for each address, whatever its mode; skipping one would
  // make later cached addresses decode differently.
  cache->near[cache->next_slot] = result;
  cache->next_slot = static_cast<uint16_t>((cache->next_slot + 1) % kAddressCacheNearSize);
  cache->same[result % kSameSlots] = result;
  *address = result;
  return true;
}
