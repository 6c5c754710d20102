// The loop of a test that shows windows: GLib's default main context (GTK,
// WebKit), the main thread's queue and the notification center, run until a
// condition holds.
#pragma once

#include <functional>

namespace test {

class MainThread;

// Runs them until `done` answers true (at most `seconds`); a timer wakes
// the blocking GLib iteration every 10 ms to look again. False on time-out.
bool PumpGuiUntil(MainThread& main, const std::function<bool()>& done, int seconds = 30);

}  // namespace test
