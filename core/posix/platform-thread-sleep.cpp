// Millisecond sleeps and yields, replaceable by tests through a sleep hook.
#include <time.h>

#include <atomic>

#include "core/platform/platform-thread.h"

namespace {

// Null selects SystemSleep. It is atomic because threads may sleep while the hook is exchanged.
std::atomic<PlatformSleep> g_sleep{nullptr};

void SystemSleep(int milliseconds) {
  if (milliseconds <= 0) return;
  // 1500 ms becomes 1 s and 500000000 ns; the nanosecond part must stay below one second.
  const struct timespec duration = {milliseconds / 1000, static_cast<long>(milliseconds % 1000) * 1000000L};
  nanosleep(&duration, nullptr);
}

}  // namespace

PlatformSleep Platform_SetSleep(PlatformSleep sleep) { return g_sleep.exchange(sleep); }

void Platform_SleepMS(int milliseconds) {
  const PlatformSleep sleep = g_sleep.load();
  (sleep ? sleep : SystemSleep)(milliseconds);
}

// Goes through Platform_SleepMS, so an installed hook sees yields as sleeps of 1 ms.
void Platform_Yield() { Platform_SleepMS(1); }
