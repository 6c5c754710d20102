// Per-thread reuse of guarded blocks.
//
// A guarded block freed by a thread is kept (still allocated from the C
// allocator, no longer counted as live) in a small cache of that thread, by
// size class, so the next allocation of the class on the thread skips the C
// allocator. Its guards stay written: a block taken again for the same size
// only gets its header back. The cache of a thread is freed when the thread
// exits and by CacheDrain; frees made after its exit go to the C allocator.
//
// Only the calling thread's cache is touched; no lock. Under AddressSanitizer
// nothing is cached, so that a use after free of a core block is still seen.
// The take and put paths are inline: they run on every guarded allocation.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/runtime/sanitizers.h"

namespace core::memory {

struct CachedBlock {
  uint8_t* base;    // the C allocator's block (A)
  size_t size;      // the size the guards were written for
  size_t usable;    // the C allocator's usable size of the block
  uint64_t header;  // the encoded size header for `size`
};

inline constexpr bool kCacheEnabled = !kAddressSanitizer;

// Classes of 16 bytes up to 1 KiB; at most 8 blocks each, so a thread keeps
// at most about 270 KiB.
inline constexpr size_t kCacheClassStep = 16;
inline constexpr size_t kCacheLargest = 1024;
inline constexpr size_t kCacheClasses = kCacheLargest / kCacheClassStep + 1;
inline constexpr int kCacheDepth = 8;

struct CacheShelf {
  int count;
  CachedBlock blocks[kCacheDepth];
};

struct ThreadCache {
  CacheShelf shelves[kCacheClasses];
};

// The calling thread's cache; null before its first put and after its exit.
extern thread_local ThreadCache* t_cache;
// Makes the thread's cache; null once the thread's cache is gone.
ThreadCache* CacheCreate();

inline size_t CacheClassOf(size_t size) { return (size + kCacheClassStep - 1) / kCacheClassStep; }

inline bool CacheHolds(size_t size) { return kCacheEnabled && size != 0 && size <= kCacheLargest; }

// The bytes to ask the C allocator for (besides the guards) so that a block
// of `size` can later serve any size of its class; `size` itself when the
// size is not cached.
inline size_t CacheAllocationSize(size_t size) {
  return CacheHolds(size) ? CacheClassOf(size) * kCacheClassStep : size;
}

// A block whose class holds `size`; false when none is kept.
inline bool CacheTake(size_t size, CachedBlock* block) {
  ThreadCache* cache = t_cache;
  if (!CacheHolds(size) || cache == nullptr) return false;
  CacheShelf& shelf = cache->shelves[CacheClassOf(size)];
  if (shelf.count == 0) return false;
  *block = shelf.blocks[--shelf.count];
  return true;
}

// Keeps the block (the fields of a CachedBlock, passed in registers: a
// record built on the stack just before would be read back through a
// stalled store-to-load forward); false, and the caller frees it, when its
// class is full or its allocation cannot serve the whole class.
inline bool CachePut(uint8_t* base, size_t size, size_t usable, uint64_t header, size_t guard_overhead) {
  if (!CacheHolds(size)) return false;
  const size_t cls = CacheClassOf(size);
  if (usable < guard_overhead + cls * kCacheClassStep) return false;
  ThreadCache* cache = t_cache != nullptr ? t_cache : CacheCreate();
  if (cache == nullptr) return false;
  CacheShelf& shelf = cache->shelves[cls];
  if (shelf.count == kCacheDepth) return false;
  CachedBlock& kept = shelf.blocks[shelf.count++];
  kept.base = base;
  kept.size = size;
  kept.usable = usable;
  kept.header = header;
  return true;
}

// Frees every block of the calling thread's cache.
void CacheDrain();

}  // namespace core::memory
