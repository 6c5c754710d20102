/*
 * Runs one GLib iteration, one flush of the main thread's queue and all pending notifications per
 * round, until the condition or the deadline ends the loop.
 */
#include "tests/support/gui_pump.h"

#include <glib.h>

#include <chrono>

#include "core/notify/notification.h"
#include "tests/support/main_thread.h"

namespace test {
namespace {

gboolean Wake(gpointer) { return G_SOURCE_CONTINUE; }

}  // namespace

bool PumpGuiUntil(MainThread& main, const std::function<bool()>& done, int seconds) {
  const guint timer = g_timeout_add(10, Wake, nullptr);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  bool reached = false;
  // The condition is tested before the clock, so one already true succeeds even with 0 seconds.
  while (!(reached = done()) && std::chrono::steady_clock::now() < deadline) {
    g_main_context_iteration(nullptr, TRUE);
    main.Pump();
    while (NotificationCenter_Process()) {
    }
  }
  g_source_remove(timer);
  return reached;
}

}  // namespace test
