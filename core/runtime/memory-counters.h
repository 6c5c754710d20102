// The allocator's live block and byte counts. Every thread counts into a
// slot of its own, so the hot path needs no locked instruction and threads do
// not fight over one cache line; a reading is the sum of all slots.
#pragma once

#include <cstdint>

namespace core::memory {

void Count(int64_t blocks, int64_t bytes);
// The counts since the last CountReset.
int64_t CountedBlocks();
int64_t CountedBytes();
// Makes the current counts the new zero.
void CountReset();

}  // namespace core::memory
