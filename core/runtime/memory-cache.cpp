#include "core/runtime/memory-cache.h"

#include <cstdlib>

#include "core/runtime/sanitizers.h"

namespace core::memory {
namespace {

constexpr bool kCacheEnabled = !kAddressSanitizer;

// Classes of 16 bytes up to 1 KiB; at most 8 blocks each, so a thread keeps
// at most about 270 KiB.
constexpr size_t kClassStep = 16;
constexpr size_t kLargestCached = 1024;
constexpr size_t kClasses = kLargestCached / kClassStep + 1;
constexpr int kDepth = 8;

size_t ClassOf(size_t size) { return (size + kClassStep - 1) / kClassStep; }

struct Shelf {
  int count = 0;
  CachedBlock blocks[kDepth];
};

// Made on a thread's first free, given back at its exit.
struct ThreadCache {
  Shelf shelves[kClasses];
};

void FreeAll(ThreadCache* cache) {
  for (Shelf& shelf : cache->shelves) {
    while (shelf.count > 0) std::free(shelf.blocks[--shelf.count].base);
  }
}

struct CacheOwner {
  ThreadCache* cache = nullptr;
  ~CacheOwner() {
    if (cache == nullptr) return;
    FreeAll(cache);
    std::free(cache);
    cache = nullptr;
  }
};

thread_local ThreadCache* t_cache = nullptr;
thread_local bool t_cache_gone = false;
thread_local CacheOwner t_cache_owner;

ThreadCache* OwnCache() {
  if (t_cache != nullptr || t_cache_gone) return t_cache;
  // From the C allocator directly: the cache is no core block.
  t_cache = static_cast<ThreadCache*>(std::calloc(1, sizeof(ThreadCache)));
  t_cache_owner.cache = t_cache;
  return t_cache;
}

}  // namespace

size_t CacheAllocationSize(size_t size) {
  if (!kCacheEnabled || size == 0 || size > kLargestCached) return size;
  return ClassOf(size) * kClassStep;
}

bool CacheTake(size_t size, CachedBlock* block) {
  if (!kCacheEnabled || size == 0 || size > kLargestCached || t_cache == nullptr) return false;
  Shelf& shelf = t_cache->shelves[ClassOf(size)];
  if (shelf.count == 0) return false;
  *block = shelf.blocks[--shelf.count];
  return true;
}

bool CachePut(uint8_t* base, size_t size, size_t usable, uint64_t header, size_t guard_overhead) {
  if (!kCacheEnabled || size == 0 || size > kLargestCached) return false;
  const size_t cls = ClassOf(size);
  if (usable < guard_overhead + cls * kClassStep) return false;
  ThreadCache* cache = OwnCache();
  if (cache == nullptr) return false;
  Shelf& shelf = cache->shelves[cls];
  if (shelf.count == kDepth) return false;
  CachedBlock& kept = shelf.blocks[shelf.count++];
  kept.base = base;
  kept.size = size;
  kept.usable = usable;
  kept.header = header;
  return true;
}

void CacheDrain() {
  if (t_cache != nullptr) FreeAll(t_cache);
}

}  // namespace core::memory
