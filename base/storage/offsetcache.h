// The offset cache: copies of file regions keyed by their position in a
// metafile's byte stream, under a byte cap, evicted least recently used
// first. Delta sources read their source regions through it, so that
// neighbouring deltas reading the same regions do not read the disk again.
//
// Entries are private copies: a lookup copies the bytes out under the lock,
// so an entry never disappears under a reader and the caller's buffer may
// be reused at once. Lookup and insertion are O(1): a hash map over a
// use-ordered list.
//
// A reference-counted handle. Any thread: one reader/writer lock, exclusive
// for every change (a hit reorders), shared for the dump.
#pragma once

#include <cstdint>

constexpr unsigned kOffsetCacheClassTag = 0x38bc9180;

struct OffsetCache;

using OffsetCacheLogCallback = bool (*)(void* user, const char* format, ...);

// An empty cache with a cap of 0 (disabled).
OffsetCache* OffsetCache_Create();
bool OffsetCache_Delete(OffsetCache** cache);
bool OffsetCache_SetLogCallback(OffsetCache* cache, void* user, OffsetCacheLogCallback log);
// Drops every entry and sets the cap (0 disables the cache); counters kept.
bool OffsetCache_SetSize(OffsetCache* cache, int32_t bytes);
// Drops every entry and zeroes the counters (hits, misses, read bytes).
bool OffsetCache_Reset(OffsetCache* cache);
// Drops every entry; counters kept.
bool OffsetCache_AllocEvictAll(OffsetCache* cache);
// On a hit: the entry becomes the most recently used, its bytes are copied
// into `out` (at most `capacity` of them), its full length goes to *length,
// and the hit is counted. False on a miss (counted) or with a cap of 0 (not
// counted).
bool OffsetCache_Get(OffsetCache* cache, int64_t offset, uint8_t* out, int32_t capacity, int32_t* length);
// Stores a copy as the most recently used entry, evicting from the least
// recently used end until it fits. An offset already held only becomes the
// most recently used (its bytes stay). Bytes larger than the cap are not
// kept (logged). False only when the cap is 0. Fatal for a length of 0 or
// less.
bool OffsetCache_Put(OffsetCache* cache, int64_t offset, const uint8_t* bytes, int32_t length);
// "size", "hits", "misses", "used", "readBytes".
bool OffsetCache_Dump(OffsetCache* cache, void* dictionary);
