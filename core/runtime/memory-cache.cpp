#include "core/runtime/memory-cache.h"

#include <cstdlib>

namespace core::memory {
namespace {

void FreeAll(ThreadCache* cache) {
  for (CacheShelf& shelf : cache->shelves) {
    while (shelf.count > 0) std::free(shelf.blocks[--shelf.count].base);
  }
}

thread_local bool t_cache_gone = false;

// Gives the thread's cache back at its exit.
struct CacheOwner {
  ThreadCache* cache = nullptr;
  ~CacheOwner() {
    if (cache == nullptr) return;
    FreeAll(cache);
    std::free(cache);
    cache = nullptr;
    // Frees made later by other exiting thread objects go to the C allocator.
    t_cache = nullptr;
    t_cache_gone = true;
  }
};

thread_local CacheOwner t_cache_owner;

}  // namespace

thread_local ThreadCache* t_cache = nullptr;

ThreadCache* CacheCreate() {
  if (t_cache != nullptr || t_cache_gone) return t_cache;
  // From the C allocator directly: the cache is no core block.
  t_cache = static_cast<ThreadCache*>(std::calloc(1, sizeof(ThreadCache)));
  t_cache_owner.cache = t_cache;
  return t_cache;
}

void CacheDrain() {
  if (t_cache != nullptr) FreeAll(t_cache);
}

}  // namespace core::memory
