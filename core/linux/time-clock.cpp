// The two clocks. The monotonic clock is CLOCK_BOOTTIME, which keeps counting
// while the machine is suspended.
#include <sys/time.h>
#include <time.h>

#include <atomic>

#include "core/runtime/time.h"

namespace {

// Null selects the system clock.
std::atomic<double (*)()> g_monotonic{nullptr};
std::atomic<double (*)()> g_encoded_gmt{nullptr};

double SystemMonotonic() {
  struct timespec now;
  clock_gettime(CLOCK_BOOTTIME, &now);
  // 5 s and 250,000,000 ns give 5.25.
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

double SystemEncodedGMT() {
  struct timeval now;
  gettimeofday(&now, nullptr);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_usec) / 1e6;
}

}  // namespace

TimeClock Time_SetClock(TimeClock clock) {
  // Returns the previous pair, so a caller can put it back later. Each pointer is swapped
  // atomically, but the two are not swapped as one step.
  return {g_monotonic.exchange(clock.monotonic), g_encoded_gmt.exchange(clock.encoded_gmt)};
}

double Time_GetCurrent() {
  // Loaded once, so the test and the call see the same pointer even if the clock is replaced in
  // between.
  auto monotonic = g_monotonic.load();
  return monotonic ? monotonic() : SystemMonotonic();
}

double Time_GetCurrentEncodedGMT() {
  auto encoded_gmt = g_encoded_gmt.load();
  return encoded_gmt ? encoded_gmt() : SystemEncodedGMT();
}
