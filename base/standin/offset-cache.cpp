// The offset cache seam: a map of byte regions under a cap.
#include "base/standin/offset-cache.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>
#include <vector>

#include "core/core.h"

// Keeps copies of byte regions keyed by their start offset, under one mutex and a total byte cap.
// A region is found only by the exact offset it was stored under. Nothing is evicted: a full cache
// refuses new regions until OffsetCache_SetSize empties it. The cap starts at 0, which turns the
// cache off, so that call must come first.
struct OffsetCache {
  std::mutex lock;
  std::map<int64_t, std::vector<uint8_t>> entries;
  int64_t used = 0;
  int32_t cap = 0;
};

OffsetCache* OffsetCache_Create() { return new OffsetCache(); }

bool OffsetCache_Delete(OffsetCache** cache) {
  CHECK_POINTER(cache);
  delete *cache;
  *cache = nullptr;
  return true;
}

bool OffsetCache_SetSize(OffsetCache* cache, int32_t bytes) {
  CHECK_POINTER(cache);
  std::lock_guard lock(cache->lock);
  cache->entries.clear();
  cache->used = 0;
  cache->cap = bytes;
  return true;
}

bool OffsetCache_Get(OffsetCache* cache, int64_t offset, uint8_t* out, int32_t capacity, int32_t* length) {
  CHECK_POINTER(cache);
  CHECK_POINTER(length);
  std::lock_guard lock(cache->lock);
  const auto found = cache->entries.find(offset);
  if (cache->cap == 0 || found == cache->entries.end()) return false;
  *length = int32_t(found->second.size());
  std::memcpy(out, found->second.data(), size_t(std::min(*length, capacity)));
  return true;
}

bool OffsetCache_Put(OffsetCache* cache, int64_t offset, const uint8_t* bytes, int32_t length) {
  CHECK_POINTER(cache);
  std::lock_guard lock(cache->lock);
  if (cache->cap == 0 || length <= 0) return false;
  // The first copy stays, and the new bytes are ignored.
  if (cache->entries.count(offset) != 0) return true;
  // With a cap of 100 and 80 used, 20 bytes still fit and 21 are refused.
  if (cache->used + length > cache->cap) return false;
  cache->entries.emplace(offset, std::vector<uint8_t>(bytes, bytes + length));
  cache->used += length;
  return true;
}
