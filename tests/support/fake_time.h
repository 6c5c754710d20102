// A fake clock for one scope: Time_GetCurrent and Time_GetCurrentEncodedGMT
// answer the fake time, and Platform_SleepMS / Platform_Yield advance it
// instead of sleeping. One at a time per process.
#pragma once

#include "core/platform/platform-thread.h"
#include "core/runtime/time.h"

namespace test {

class FakeTime {
 public:
  // The monotonic reading and the encoded time the clock starts at.
  explicit FakeTime(double monotonic = 1000.0, double encoded = 1797199497.0);
  ~FakeTime();
  FakeTime(const FakeTime&) = delete;
  FakeTime& operator=(const FakeTime&) = delete;

  // Moves both clocks forward.
  void Advance(double seconds);
  // From now on every reading of the monotonic clock moves both clocks on
  // by `seconds` after it is taken (0: the clock stands still), so that
  // loops that watch the clock see time pass.
  void SetTick(double seconds);
  // Milliseconds slept through Platform_SleepMS since the scope began.
  long long SleptMilliseconds() const;

 private:
  TimeClock previous_clock_;
  PlatformSleep previous_sleep_;
};

}  // namespace test
