/*
 * Queues bytes for the two directions of a connection in two independent Sides driven by the same
 * helpers. Put checks the room, lets Reserve make space and appends; Get copies from the front and
 * lets Drop remove what was copied. A parser can instead lock the read side, look at the queued
 * bytes in place and discard what it consumed. Block, head and count change under the side's lock,
 * while the count can also be read without it.
 */
#include "core/streams/dupstream.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <new>

#include "core/core.h"

namespace {

// Smallest allocation of a side that receives bytes.
constexpr int kDuplexStreamFirstBlock = 4096;

// One direction: the queued bytes are block[head, head + used). Gets move
// head forward instead of shifting the rest to the front; a put shifts
// only when the free space behind the bytes is too short, so the queued
// bytes always stay contiguous for the view.
struct Side {
  // Recursive because Put, Get and the discard lock for themselves, even when the caller already
  // holds the side through DuplexStream_ReadLock or DuplexStream_WriteLock.
  std::recursive_mutex lock;
  uint8_t* block = nullptr;
  int allocated = 0;
  int head = 0;
  // Stored only under the lock, so holders load it relaxed; the release stores pair with the
  // acquire loads of the functions that report it without locking.
  std::atomic<int> used{0};
};

}  // namespace

struct DuplexStream {
  uint32_t tag = kDuplexStreamClassTag;
  Side read;
  Side write;
};

namespace {

DuplexStream* Self(DuplexStream* stream) {
  CHECK_RECORD(stream, kDuplexStreamClassTag);
  return stream;
}

// Makes room for `extra` bytes behind the queued ones; the caller holds the
// lock and has checked that used + extra fits the capacity.
void Reserve(Side& side, int extra) {
  // With 4096 allocated, head 3000 and 1000 used, 50 more bytes fit behind the queue. For 200 more
  // the queue is first moved to the front, and 4000 more need a new block of 8192.
  const int used = side.used.load(std::memory_order_relaxed);
  if (side.head + used + extra <= side.allocated) return;
  if (used + extra <= side.allocated) {
    std::memmove(side.block, side.block + side.head, used);
    side.head = 0;
    return;
  }
  // Doubling keeps the number of copies low. The cut to the capacity cannot fall below the need,
  // since the caller has checked that used + extra fits.
  const int grown = std::min(std::max({used + extra, side.allocated * 2, kDuplexStreamFirstBlock}),
                             kDuplexStreamCapacity);
  auto* block = static_cast<uint8_t*>(MEMORY_ALLOC(grown, 0));
  if (used > 0) std::memcpy(block, side.block + side.head, used);
  MEMORY_FREE(side.block);
  side.block = block;
  side.allocated = grown;
  side.head = 0;
}

bool Put(Side& side, const void* bytes, int n) {
  CHECK_ASSERT(n >= 0, "Negative length (%d)", n);
  if (n == 0) return true;
  CHECK_POINTER(bytes);
  std::lock_guard<std::recursive_mutex> hold(side.lock);
  const int used = side.used.load(std::memory_order_relaxed);
  // Written as a subtraction because used + n could overflow for a huge n, while used never
  // exceeds the capacity.
  if (n > kDuplexStreamCapacity - used) return false;
  Reserve(side, n);
  std::memcpy(side.block + side.head + used, bytes, n);
  side.used.store(used + n, std::memory_order_release);
  return true;
}

// Drops up to n bytes from the front; the caller holds the lock.
void Drop(Side& side, int n) {
  const int used = side.used.load(std::memory_order_relaxed);
  const int k = std::clamp(n, 0, used);
  // Emptying the queue resets head, so the whole block is free again without moving bytes. With
  // head 3000 and 1000 used, dropping 400 gives head 3400, dropping 1000 gives head 0.
  side.head = k == used ? 0 : side.head + k;
  side.used.store(used - k, std::memory_order_release);
}

int Get(Side& side, void* destination, int capacity) {
  std::lock_guard<std::recursive_mutex> hold(side.lock);
  // A negative capacity counts as 0, and the destination may be null when nothing is moved.
  const int k = std::clamp(capacity, 0, side.used.load(std::memory_order_relaxed));
  if (k == 0) return 0;
  CHECK_POINTER(destination);
  std::memcpy(destination, side.block + side.head, k);
  Drop(side, k);
  return k;
}

void Free(Side& side) {
  MEMORY_FREE(side.block);
  side.block = nullptr;
}

}  // namespace

DuplexStream* DuplexStream_Create() {
  void* block = MEMORY_ALLOC(sizeof(DuplexStream), kMemoryZeroFill);
  // The mutexes and atomics need their constructors run, which zeroed memory does not replace.
  return new (block) DuplexStream;
}

void DuplexStream_Delete(DuplexStream** stream) {
  CHECK_POINTER(stream);
  DuplexStream* self = Self(*stream);
  // A Side has no destructor that frees its block, so both blocks go before the object is
  // destroyed.
  Free(self->read);
  Free(self->write);
  self->~DuplexStream();
  MEMORY_FREE(self);
  *stream = nullptr;
}

bool DuplexStream_ReadPut(DuplexStream* stream, const void* bytes, int n) { return Put(Self(stream)->read, bytes, n); }

int DuplexStream_ReadGet(DuplexStream* stream, void* destination, int capacity) {
  return Get(Self(stream)->read, destination, capacity);
}

bool DuplexStream_ReadGet(DuplexStream* stream, const uint8_t** bytes, int* count) {
  Side& side = Self(stream)->read;
  CHECK_POINTER(bytes);
  CHECK_POINTER(count);
  // This guard ends with the call. Only the caller's own read lock keeps a later put from moving
  // or freeing the block under the view.
  std::lock_guard<std::recursive_mutex> hold(side.lock);
  *count = side.used.load(std::memory_order_relaxed);
  *bytes = *count > 0 ? side.block + side.head : nullptr;
  return true;
}

void DuplexStream_ReadDiscard(DuplexStream* stream, int n) {
  Side& side = Self(stream)->read;
  std::lock_guard<std::recursive_mutex> hold(side.lock);
  Drop(side, n);
}

int DuplexStream_ReadGetBufferUsed(DuplexStream* stream) {
  return Self(stream)->read.used.load(std::memory_order_acquire);
}

int DuplexStream_ReadGetBufferLeft(DuplexStream* stream) {
  return kDuplexStreamCapacity - DuplexStream_ReadGetBufferUsed(stream);
}

void DuplexStream_ReadLock(DuplexStream* stream) { Self(stream)->read.lock.lock(); }

void DuplexStream_ReadUnlock(DuplexStream* stream) { Self(stream)->read.lock.unlock(); }

bool DuplexStream_WritePut(DuplexStream* stream, const void* bytes, int n) {
  return Put(Self(stream)->write, bytes, n);
}

int DuplexStream_WriteGet(DuplexStream* stream, void* destination, int capacity) {
  return Get(Self(stream)->write, destination, capacity);
}

int DuplexStream_WriteGetBufferUsed(DuplexStream* stream) {
  return Self(stream)->write.used.load(std::memory_order_acquire);
}

int DuplexStream_WriteGetBufferLeft(DuplexStream* stream) {
  return kDuplexStreamCapacity - DuplexStream_WriteGetBufferUsed(stream);
}

// Each lock needs its own unlock from the same thread, as the mutex counts nested locking.
void DuplexStream_WriteLock(DuplexStream* stream) { Self(stream)->write.lock.lock(); }

void DuplexStream_WriteUnlock(DuplexStream* stream) { Self(stream)->write.lock.unlock(); }
