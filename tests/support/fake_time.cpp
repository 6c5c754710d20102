/*
 * Keeps a monotonic and an encoded time in process-wide atomics, because the clock and sleep hooks
 * are plain functions without a context argument. A FakeTime resets them, installs the hooks and
 * puts the previous ones back at the end. Sleeping, ticking and Advance move both times by the
 * same amount.
 */
#include "tests/support/fake_time.h"

#include <atomic>

#include <gtest/gtest.h>

namespace test {
namespace {

std::atomic<bool> g_active{false};
std::atomic<double> g_monotonic{0};
std::atomic<double> g_encoded{0};
std::atomic<long long> g_slept{0};
std::atomic<double> g_tick{0};

void AdvanceBy(double seconds) {
  g_monotonic.fetch_add(seconds);
  g_encoded.fetch_add(seconds);
}

double Monotonic() {
  const double now = g_monotonic.load();
  // The tick counts after the reading: from 1000 with a tick of 0.5, successive readings give
  // 1000, 1000.5 and 1001.
  if (const double tick = g_tick.load(); tick > 0) AdvanceBy(tick);
  return now;
}
double Encoded() { return g_encoded.load(); }

void Sleep(int milliseconds) {
  if (milliseconds <= 0) return;
  g_slept.fetch_add(milliseconds);
  AdvanceBy(milliseconds / 1000.0);
}

}  // namespace

FakeTime::FakeTime(double monotonic, double encoded) {
  EXPECT_FALSE(g_active.exchange(true)) << "only one FakeTime at a time";
  g_monotonic = monotonic;
  g_encoded = encoded;
  g_slept = 0;
  g_tick = 0;
  previous_clock_ = Time_SetClock({Monotonic, Encoded});
  previous_sleep_ = Platform_SetSleep(Sleep);
}

FakeTime::~FakeTime() {
  Platform_SetSleep(previous_sleep_);
  Time_SetClock(previous_clock_);
  g_active = false;
}

void FakeTime::Advance(double seconds) { AdvanceBy(seconds); }

void FakeTime::SetTick(double seconds) { g_tick = seconds; }

long long FakeTime::SleptMilliseconds() const { return g_slept.load(); }

}  // namespace test
