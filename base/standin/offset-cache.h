// Seam for the offset cache of delta sources (OffsetCache), until the delta
// reader exists: file regions keyed by their stream offset, under a byte
// cap. This stand-in keeps what fits and never evicts; the real cache
// evicts the least recently used. Any thread; one lock.
#pragma once

#include <cstdint>

struct OffsetCache;

OffsetCache* OffsetCache_Create();
bool OffsetCache_Delete(OffsetCache** cache);
// Drops every entry and sets the cap (0 disables the cache).
bool OffsetCache_SetSize(OffsetCache* cache, int32_t bytes);
// Copies the entry at `offset` into `out` (at most `capacity` bytes) and
// gives its length; false on a miss or a disabled cache.
bool OffsetCache_Get(OffsetCache* cache, int64_t offset, uint8_t* out, int32_t capacity, int32_t* length);
// Stores a copy; an entry at the offset is kept as it is. False when the cap
// is 0 or the bytes do not fit.
bool OffsetCache_Put(OffsetCache* cache, int64_t offset, const uint8_t* bytes, int32_t length);
