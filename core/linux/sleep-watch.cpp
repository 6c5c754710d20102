/*
 * Tells registered callbacks when the login manager announces a sleep about to start or just
 * ended. One shared bus connection and subscription serve all the watchers: the first add sets
 * them up and the removal of the last one drops them. Nothing here locks, so adding, removing and
 * signal delivery must not overlap on different threads. GDBus delivers the signal in the main
 * context that was the thread default at the first add.
 */
#include "core/desktop/sleep-watch.h"

#include <gio/gio.h>

#include <algorithm>
#include <utility>
#include <vector>

#include "core/desktop/bus.h"

namespace {

using Watcher = std::pair<SleepWatchFunc, void*>;

struct SleepWatch {
  std::vector<Watcher> watchers;
  GDBusConnection* system = nullptr;
  guint subscription = 0;
};

SleepWatch& Watch() {
  static SleepWatch watch;
  return watch;
}

void OnPrepareForSleep(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parameters,
                       gpointer) {
  if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(b)"))) return;
  gboolean sleeping = FALSE;
  g_variant_get(parameters, "(b)", &sleeping);
  // A watcher may remove itself or others while being told.
  const std::vector<Watcher> told = Watch().watchers;
  for (const Watcher& watcher : told) {
    const auto& now = Watch().watchers;
    // The live list is asked again before each call: if A removes B while being told, B is skipped
    // although the copy still holds it.
    if (std::find(now.begin(), now.end(), watcher) != now.end()) watcher.first(watcher.second, sleeping != FALSE);
  }
}

}  // namespace

bool SleepWatch_Add(SleepWatchFunc function, void* user) {
  SleepWatch& watch = Watch();
  if (watch.system == nullptr) {
    watch.system = Desktop_GetBus(false);
    if (watch.system == nullptr) return false;
    watch.subscription = g_dbus_connection_signal_subscribe(
        watch.system, "org.freedesktop.login1", "org.freedesktop.login1.Manager", "PrepareForSleep",
        "/org/freedesktop/login1", nullptr, G_DBUS_SIGNAL_FLAGS_NONE, OnPrepareForSleep, nullptr, nullptr);
  }
  watch.watchers.emplace_back(function, user);
  return true;
}

void SleepWatch_Remove(SleepWatchFunc function, void* user) {
  SleepWatch& watch = Watch();
  // Equal pairs all go at once, so one removal undoes a double add.
  std::erase(watch.watchers, Watcher(function, user));
  if (!watch.watchers.empty() || watch.system == nullptr) return;
  g_dbus_connection_signal_unsubscribe(watch.system, watch.subscription);
  g_object_unref(watch.system);
  watch.system = nullptr;
  watch.subscription = 0;
}
