/*
 * Pins down the compare-and-swap calls for 32-bit integers and pointers: one at a time, under
 * contention from several threads, and on misaligned targets. Both take the target, the new value
 * and then the expected value, and return what the target held, so a swap took place when the
 * return equals the expected value.
 */
#include "core/platform/platform-atomic.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace {

TEST(PlatformAtomic, CompareAndSwap) {
  struct Case {
    int32_t held;
    int32_t new_value;
    int32_t expected;
    int32_t found;
    int32_t after;
  } const cases[] = {
      {0, 1, 0, 0, 1},
      {5, 1, 0, 5, 5},
      {7, 0, 0, 7, 7},  // an atomic read
      {0, 0, 0, 0, 0},
      {-1, INT32_MIN, -1, -1, INT32_MIN},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.held);
    alignas(4) volatile int32_t value = c.held;
    EXPECT_EQ(Platform_CAS(&value, c.new_value, c.expected), c.found);
    EXPECT_EQ(value, c.after);
  }
}

TEST(PlatformAtomic, CompareAndSwapPointer) {
  int a = 0;
  int b = 0;
  void* volatile slot = &a;
  EXPECT_EQ(Platform_CASPointer(&slot, &b, nullptr), &a);
  EXPECT_EQ(slot, &a);
  EXPECT_EQ(Platform_CASPointer(&slot, &b, &a), &a);
  EXPECT_EQ(slot, &b);
}

TEST(PlatformAtomic, IncrementsFromManyThreadsAreNotLost) {
  constexpr int kThreads = 8;
  constexpr int kIncrements = 20000;
  volatile int32_t counter = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < kIncrements; ++i) {
        int32_t seen = Platform_CAS(&counter, 0, 0);
        // The swap of 0 for 0 above only reads. A lost race returns the newer value, which becomes
        // the base of the next try; 8 threads with 20000 increments each must reach 160000.
        for (int32_t found; (found = Platform_CAS(&counter, seen + 1, seen)) != seen;) seen = found;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(counter, kThreads * kIncrements);
}

TEST(PlatformAtomicDeathTest, UnalignedTargets) {
  alignas(16) char buffer[32] = {};
  EXPECT_DEATH(Platform_CAS(reinterpret_cast<volatile int32_t*>(buffer + 2), 1, 0),
               "Assertion failed \\(\\(reinterpret_cast<unsigned long>\\(value\\) & 3\\) == 0\\) Unaligned value");
  // An offset of 4 suits a 32-bit value but not an 8-byte pointer.
  EXPECT_DEATH(Platform_CASPointer(reinterpret_cast<void* volatile*>(buffer + 4), nullptr, nullptr),
               "Assertion failed \\(\\(reinterpret_cast<intptr_t>\\(pointer\\) & \\(sizeof\\(void \\*\\) - 1\\)\\) "
               "== 0\\) Unaligned value");
}

}  // namespace
