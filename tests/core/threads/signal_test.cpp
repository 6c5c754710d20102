/*
 * Checks both kinds of core::Signal: built with true, a successful wait clears it; built with
 * false, it stays set until Set(false). Wait polls at 0, gives up after a positive time, waits
 * without limit when negative, and returns whether it saw the signal set.
 */
#include "core/threads/signal.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

TEST(Signal, AutoResetSatisfiesOneWaitPerSet) {
  core::Signal signal(true);
  EXPECT_FALSE(signal.Wait(0));
  signal.Set(true);
  // Sets do not add up: two in a row satisfy a single wait.
  signal.Set(true);
  EXPECT_TRUE(signal.Wait(0));
  EXPECT_FALSE(signal.Wait(0));
}

TEST(Signal, ManualResetSatisfiesEveryWaitUntilCleared) {
  core::Signal signal(false);
  signal.Set(true);
  EXPECT_TRUE(signal.Wait(0));
  EXPECT_TRUE(signal.Wait(5));
  EXPECT_TRUE(signal.Wait(-1));
  signal.Set(false);
  EXPECT_FALSE(signal.Wait(0));
}

TEST(Signal, PositiveTimeOutEndsUnset) {
  for (bool auto_reset : {true, false}) {
    core::Signal signal(auto_reset);
    EXPECT_FALSE(signal.Wait(1)) << auto_reset;
  }
}

TEST(SignalConcurrency, NegativeTimeWaitsUntilSetFromAnotherThread) {
  for (bool auto_reset : {true, false}) {
    core::Signal signal(auto_reset);
    std::atomic<bool> woke{false};
    std::thread waiter([&] { woke = signal.Wait(-1); });
    // May come before or after the waiter begins to wait; the wait must succeed either way.
    signal.Set(true);
    waiter.join();
    EXPECT_TRUE(woke) << auto_reset;
  }
}

TEST(SignalConcurrency, PositiveTimeSeesASetBeforeTheDeadline) {
  core::Signal signal(true);
  std::atomic<bool> woke{false};
  std::thread waiter([&] { woke = signal.Wait(60000); });
  signal.Set(true);
  waiter.join();
  EXPECT_TRUE(woke);
}

TEST(SignalConcurrency, ManualResetReleasesAllWaiters) {
  core::Signal signal(false);
  std::atomic<int> woke{0};
  std::vector<std::thread> waiters;
  for (int i = 0; i < 4; ++i) waiters.emplace_back([&] { woke += signal.Wait(-1); });
  signal.Set(true);
  for (auto& waiter : waiters) waiter.join();
  EXPECT_EQ(woke, 4);
}

TEST(SignalConcurrency, AutoResetHandsEachSetToOneWaiter) {
  core::Signal signal(true);
  // Paces the sets: each waits until a waiter has used the one before. Without this, two sets
  // could merge into one and leave a waiter blocked for good.
  core::Signal taken(true);
  std::atomic<int> woke{0};
  std::vector<std::thread> waiters;
  for (int i = 0; i < 4; ++i)
    waiters.emplace_back([&] {
      if (signal.Wait(-1)) ++woke;
      taken.Set(true);
    });
  for (int i = 0; i < 4; ++i) {
    signal.Set(true);
    EXPECT_TRUE(taken.Wait(-1));
  }
  for (auto& waiter : waiters) waiter.join();
  EXPECT_EQ(woke, 4);
  EXPECT_FALSE(signal.Wait(0));
}

}  // namespace
