// Per-thread reuse of guarded blocks.
//
// A guarded block freed by a thread is kept (still allocated from the C
// allocator, no longer counted as live) in a small cache of that thread, by
// size class, so the next allocation of the class on the thread skips the C
// allocator. Its guards stay written: a block taken again for the same size
// only gets its header back. The cache of a thread is freed when the thread
// exits and by CacheDrain.
//
// Only the calling thread's cache is touched; no lock. Under AddressSanitizer
// nothing is cached, so that a use after free of a core block is still seen.
#pragma once

#include <cstddef>
#include <cstdint>

namespace core::memory {

struct CachedBlock {
  uint8_t* base;    // the C allocator's block (A)
  size_t size;      // the size the guards were written for
  size_t usable;    // the C allocator's usable size of the block
  uint64_t header;  // the encoded size header for `size`
};

// The bytes to ask the C allocator for (besides the guards) so that a block
// of `size` can later serve any size of its class; `size` itself when the
// size is not cached.
size_t CacheAllocationSize(size_t size);
// A block whose class holds `size`; false when none is kept.
bool CacheTake(size_t size, CachedBlock* block);
// Keeps the block (the fields of a CachedBlock, passed in registers: a
// record built on the stack just before would be read back through a
// stalled store-to-load forward); false, and the caller frees it, when its
// class is full or its allocation cannot serve the whole class.
bool CachePut(uint8_t* base, size_t size, size_t usable, uint64_t header, size_t guard_overhead);
// Frees every block of the calling thread's cache.
void CacheDrain();

}  // namespace core::memory
