// The offset cache: a use-ordered list of copies with a hash map from
// stream offset to list position.
#include "base/storage/offsetcache.h"

#include <algorithm>
#include <cstdarg>
#include <cstring>
#include <list>
#include <mutex>
#include <shared_mutex>
#include <unordered_map>
#include <vector>

#include "base/storage/prefixed-log.h"
#include "core/core.h"
#include "core/data/dictionary.h"
#include "core/runtime/core-class.h"

namespace {

struct Entry {
  // Repeated from the map key, so that evicting the front of the list can find the entry's place
  // in the index.
  int64_t offset;
  std::vector<uint8_t> bytes;
};

}  // namespace

struct OffsetCache {
  ClassStruct header;
  std::shared_mutex lock;
  std::list<Entry> entries;  // least recently used first
  // Holds one iterator for each list entry. List iterators survive splicing and the removal of
  // other entries, so reordering never touches the map.
  std::unordered_map<int64_t, std::list<Entry>::iterator> index;
  int32_t size = 0;
  // The sum of the entries' byte counts. It never exceeds `size`, because Put makes room before it
  // adds.
  int32_t used = 0;
  int32_t hits = 0;
  int32_t misses = 0;
  int64_t read_bytes = 0;
  void* log_user = nullptr;
  OffsetCacheLogCallback log = nullptr;
};

namespace {

OffsetCache* Self(OffsetCache* cache) {
  CHECK_CLASS(cache, kOffsetCacheClassTag);
  return cache;
}

void Log(OffsetCache* self, const char* format, ...) __attribute__((format(printf, 2, 3)));
void Log(OffsetCache* self, const char* format, ...) {
  va_list args;
  va_start(args, format);
  base::PrefixedLogV(self->log, self->log_user, "OffsetCache", format, args);
  va_end(args);
}

// Under the exclusive lock.
void DropAll(OffsetCache* self) {
  // List and index go together, since the index would otherwise keep iterators to destroyed
  // entries. The counters are left to the caller.
  self->entries.clear();
  self->index.clear();
  self->used = 0;
}

// Reached through the class header from Class_Release. The destructor is called by hand because
// the object was built in a MEMORY_ALLOC block, which delete must not free.
bool DeleteCallback(void** location) {
  auto* self = Self(static_cast<OffsetCache*>(*location));
  self->~OffsetCache();
  MEMORY_FREE(self);
  *location = nullptr;
  return true;
}

}  // namespace

OffsetCache* OffsetCache_Create() {
  void* block = MEMORY_ALLOC(sizeof(OffsetCache), kMemoryZeroFill);
  auto* self = new (block) OffsetCache();
  // Set after construction, which would otherwise overwrite it.
  self->header = ClassStruct(kOffsetCacheClassTag, DeleteCallback);
  return self;
}

bool OffsetCache_Delete(OffsetCache** cache) {
  CHECK_POINTER(cache);
  Self(*cache);
  Class_Release(reinterpret_cast<void**>(cache));
  return true;
}

bool OffsetCache_SetLogCallback(OffsetCache* cache, void* user, OffsetCacheLogCallback log) {
  auto* self = Self(cache);
  std::unique_lock lock(self->lock);
  self->log_user = user;
  self->log = log;
  return true;
}

bool OffsetCache_SetSize(OffsetCache* cache, int32_t bytes) {
  auto* self = Self(cache);
  std::unique_lock lock(self->lock);
  DropAll(self);
  // A negative size counts as 0 and disables the cache.
  self->size = std::max(bytes, 0);
  return true;
}

bool OffsetCache_Reset(OffsetCache* cache) {
  auto* self = Self(cache);
  std::unique_lock lock(self->lock);
  DropAll(self);
  self->hits = self->misses = 0;
  self->read_bytes = 0;
  return true;
}

bool OffsetCache_AllocEvictAll(OffsetCache* cache) {
  auto* self = Self(cache);
  std::unique_lock lock(self->lock);
  DropAll(self);
  return true;
}

bool OffsetCache_Get(OffsetCache* cache, int64_t offset, uint8_t* out, int32_t capacity, int32_t* length) {
  auto* self = Self(cache);
  CHECK_POINTER(length);
  std::unique_lock lock(self->lock);
  if (self->size == 0) return false;
  const auto found = self->index.find(offset);
  if (found == self->index.end()) {
    ++self->misses;
    return false;
  }
  // Splicing relinks the node without copying its bytes, and the iterator in the index stays valid
  // for the read below.
  self->entries.splice(self->entries.end(), self->entries, found->second);
  const std::vector<uint8_t>& bytes = found->second->bytes;
  *length = int32_t(bytes.size());
  ++self->hits;
  self->read_bytes += *length;
  // With an entry of 100 bytes and a capacity of 64, 64 bytes are copied while *length says 100,
  // so the caller can see the cut. A null `out` still counts as a hit.
  if (out != nullptr) std::memcpy(out, bytes.data(), size_t(std::clamp(*length, 0, capacity)));
  return true;
}

bool OffsetCache_Put(OffsetCache* cache, int64_t offset, const uint8_t* bytes, int32_t length) {
  auto* self = Self(cache);
  std::unique_lock lock(self->lock);
  if (self->size == 0) return false;
  const auto found = self->index.find(offset);
  if (found != self->index.end()) {
    self->entries.splice(self->entries.end(), self->entries, found->second);
    return true;
  }
  CHECK_ASSERT(length > 0, "Assertion failed (%s) OffsetCache length must be greater than 0", "length > 0");
  CHECK_POINTER(bytes);
  // The sum is taken in 64 bits so that it cannot overflow. With a cap of 100, 90 used and 30 to
  // store, dropping an oldest entry of 40 leaves 50, and 80 fits.
  while (!self->entries.empty() && int64_t(self->size) < int64_t(self->used) + length) {
    const Entry& oldest = self->entries.front();
    // Logged under the exclusive lock, so the log callback must not call back into this cache.
    // `oldest` refers into the list, so it is used up before pop_front destroys it.
    Log(self, "Evict (%lli) (%zd)", static_cast<long long>(oldest.offset), oldest.bytes.size());
    self->used -= int32_t(oldest.bytes.size());
    self->index.erase(oldest.offset);
    self->entries.pop_front();
  }
  // Here the list is empty and the bytes still do not fit. The answer stays true, because false is
  // kept for a disabled cache.
  if (length > self->size) {
    Log(self, "Unable to clear enough cache space (%d)", length);
    return true;
  }
  self->entries.push_back(Entry{offset, std::vector<uint8_t>(bytes, bytes + length)});
  self->index.emplace(offset, std::prev(self->entries.end()));
  self->used += length;
  return true;
}

bool OffsetCache_Dump(OffsetCache* cache, void* dictionary) {
  auto* self = Self(cache);
  CHECK_POINTER(dictionary);
  // Shared is enough, as the dump changes nothing.
  std::shared_lock lock(self->lock);
  Dictionary_SetIntByKey(dictionary, "size", self->size);
  Dictionary_SetIntByKey(dictionary, "hits", self->hits);
  Dictionary_SetIntByKey(dictionary, "misses", self->misses);
  Dictionary_SetIntByKey(dictionary, "used", self->used);
  Dictionary_SetIntByKey(dictionary, "readBytes", self->read_bytes);
  return true;
}
