#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "core/runtime/memory.h"

namespace {

// Every destination alignment against lengths around the aligned head and
// the 64-byte steps: the bytes land exactly, and none beside them changes.
TEST(MemoryCopyUncached, EveryAlignmentAndLengthLandsExactly) {
  constexpr size_t kGuard = 80;
  const size_t lengths[] = {0, 1, 15, 16, 17, 63, 64, 65, 79, 80, 127, 128, 129, 191, 4096 + 33, 128 * 1024};
  std::vector<uint8_t> source(128 * 1024 + 64);
  for (size_t i = 0; i < source.size(); ++i) source[i] = uint8_t(i * 131 + 7);
  for (size_t shift = 0; shift < 16; ++shift) {
    for (size_t length : lengths) {
      SCOPED_TRACE("shift " + std::to_string(shift) + ", length " + std::to_string(length));
      std::vector<uint8_t> space(length + 2 * kGuard + 16, 0xa5);
      // Aligned storage plus `shift`, and the source off its alignment too.
      auto* start = reinterpret_cast<uint8_t*>((reinterpret_cast<uintptr_t>(space.data()) + kGuard + 15) & ~uintptr_t(15));
      uint8_t* destination = start + shift;
      Memory_CopyUncached(destination, source.data() + 3, length);
      EXPECT_EQ(std::vector<uint8_t>(destination, destination + length),
                std::vector<uint8_t>(source.begin() + 3, source.begin() + 3 + std::ptrdiff_t(length)));
      for (uint8_t* at = space.data(); at < destination; ++at) ASSERT_EQ(*at, 0xa5) << "before, at " << destination - at;
      for (uint8_t* at = destination + length; at < space.data() + space.size(); ++at)
        ASSERT_EQ(*at, 0xa5) << "after, at " << at - destination - length;
    }
  }
}

}  // namespace
