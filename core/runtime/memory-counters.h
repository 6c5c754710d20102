// The allocator's live block and byte counts. Every thread counts into a
// slot of its own, so the hot path needs no locked instruction and threads do
// not fight over one cache line; a reading is the sum of all slots.
#pragma once

#include <atomic>
#include <cstdint>

namespace core::memory {

// Written only by its owner thread (relaxed store of its own value), read by
// any thread.
struct alignas(64) CountSlot {
  std::atomic<int64_t> blocks{0};
  std::atomic<int64_t> bytes{0};
};

// The calling thread's slot; null before its first count and after exit.
extern thread_local CountSlot* t_count_slot;

// Takes a slot for the thread, or counts into the shared totals once the
// thread has given its slot back.
void CountSlow(int64_t blocks, int64_t bytes);

inline void Count(int64_t blocks, int64_t bytes) {
  if (CountSlot* slot = t_count_slot) {
    slot->blocks.store(slot->blocks.load(std::memory_order_relaxed) + blocks, std::memory_order_relaxed);
    slot->bytes.store(slot->bytes.load(std::memory_order_relaxed) + bytes, std::memory_order_relaxed);
    return;
  }
  CountSlow(blocks, bytes);
}
// The counts since the last CountReset.
int64_t CountedBlocks();
int64_t CountedBytes();
// Makes the current counts the new zero.
void CountReset();

}  // namespace core::memory
