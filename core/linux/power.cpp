// Sleep prevention through logind inhibitor locks and the session's screen
// saver, with a power thread that watches the deadline and sleep
// announcements.
#include "core/desktop/power.h"

#include <gio/gio.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <utility>

#include "core/desktop/bus.h"
#include "core/desktop/power-internal.h"
#include "core/platform/platform-thread.h"
#include "core/runtime/log.h"
#include "core/runtime/time.h"
#include "core/threads/signal.h"

namespace {

constexpr double kHoldSeconds = 300;
// The clock is read this often while a deadline is set: a condition wait
// for the whole span would not count time the machine spent asleep.
constexpr unsigned kCheckMilliseconds = 1000;
constexpr int kCallTimeoutMilliseconds = 5000;

constexpr char kLogin[] = "org.freedesktop.login1";
constexpr char kLoginPath[] = "/org/freedesktop/login1";
constexpr char kLoginManager[] = "org.freedesktop.login1.Manager";
constexpr char kScreenSaver[] = "org.freedesktop.ScreenSaver";
constexpr char kScreenSaverPath[] = "/org/freedesktop/ScreenSaver";
constexpr char kWho[] = "tarnex";
constexpr char kWhy[] = "Workflows have work queued";

struct PowerState {
  std::mutex lock;
  double deadline = 0;  // Time_GetCurrent seconds; 0: none
  int idle_lock = -1;   // logind inhibitor descriptors
  int sleep_lock = -1;
  bool display_held = false;
  uint32_t display_cookie = 0;
  // The power thread, from the first held locks until tear-down.
  bool running = false;
  pthread_t thread{};
  GMainContext* context = nullptr;
  GDBusConnection* system = nullptr;
  guint subscription = 0;
  std::atomic<bool> stop{false};
};

PowerState g_power;

void CloseLock(int& descriptor) {
  if (descriptor >= 0) close(descriptor);
  descriptor = -1;
}

// Caller holds the lock.
void DropLoginLocks() {
  CloseLock(g_power.idle_lock);
  CloseLock(g_power.sleep_lock);
  g_power.deadline = 0;
}

// Caller holds the lock.
void DropDisplay() {
  if (!g_power.display_held) return;
  g_power.display_held = false;
  GDBusConnection* session = Desktop_GetBus(true);
  if (session == nullptr) return;
  GVariant* reply = g_dbus_connection_call_sync(session, kScreenSaver, kScreenSaverPath, kScreenSaver, "UnInhibit",
                                                g_variant_new("(u)", g_power.display_cookie), nullptr,
                                                G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMilliseconds, nullptr, nullptr);
  if (reply != nullptr) g_variant_unref(reply);
  g_object_unref(session);
}

// Caller holds the lock. A session without a screen saver is no failure.
void TakeDisplay() {
  if (g_power.display_held) return;
  GDBusConnection* session = Desktop_GetBus(true);
  if (session == nullptr) return;
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(session, kScreenSaver, kScreenSaverPath, kScreenSaver, "Inhibit",
                                                g_variant_new("(ss)", kWho, kWhy), G_VARIANT_TYPE("(u)"),
                                                G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMilliseconds, nullptr, &error);
  g_object_unref(session);
  if (reply == nullptr) {
    LOG_DEBUG("Unable to keep the display on (%s)", error->message);
    g_error_free(error);
    return;
  }
  g_variant_get(reply, "(u)", &g_power.display_cookie);
  g_variant_unref(reply);
  g_power.display_held = true;
}

// One inhibitor lock; -1 when the login manager refused or is missing.
int Inhibit(GDBusConnection* system, const char* what, const char* mode) {
  GUnixFDList* descriptors = nullptr;
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_with_unix_fd_list_sync(
      system, kLogin, kLoginPath, kLoginManager, "Inhibit", g_variant_new("(ssss)", what, kWho, kWhy, mode),
      G_VARIANT_TYPE("(h)"), G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMilliseconds, nullptr, &descriptors, nullptr,
      &error);
  if (reply == nullptr) {
    LOG_DEBUG("Unable to take the %s lock (%s)", what, error->message);
    g_error_free(error);
    return -1;
  }
  gint32 index = -1;
  g_variant_get(reply, "(h)", &index);
  g_variant_unref(reply);
  const int descriptor = descriptors != nullptr ? g_unix_fd_list_get(descriptors, index, nullptr) : -1;
  if (descriptors != nullptr) g_object_unref(descriptors);
  return descriptor;
}

// On the power thread (or from Settle): the deadline has passed.
void CheckDeadline() {
  std::lock_guard guard(g_power.lock);
  if (g_power.deadline != 0 && Time_GetCurrent() >= g_power.deadline) {
    LOG_DEBUG("Sleep prevention ended");
    DropLoginLocks();
  }
}

// A sleep about to start (true) finds the delay lock only while the
// deadline lies ahead; past it the lock goes at once so the sleep need not
// wait for the login manager's time-out.
void OnPrepareForSleep(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parameters,
                       gpointer) {
  gboolean starting = FALSE;
  if (g_variant_is_of_type(parameters, G_VARIANT_TYPE("(b)"))) g_variant_get(parameters, "(b)", &starting);
  if (!starting) return;
  CheckDeadline();
  std::lock_guard guard(g_power.lock);
  if (g_power.deadline == 0) CloseLock(g_power.sleep_lock);
}

gboolean OnCheckTimer(gpointer) {
  CheckDeadline();
  return G_SOURCE_CONTINUE;
}

bool HasDeadline() {
  std::lock_guard guard(g_power.lock);
  return g_power.deadline != 0;
}

void* PowerThread(void*) {
  Platform_ThreadSelfSetDescription("power");
  g_main_context_push_thread_default(g_power.context);
  while (!g_power.stop.load()) {
    GSource* timer = nullptr;
    if (HasDeadline()) {
      timer = g_timeout_source_new(kCheckMilliseconds);
      g_source_set_callback(timer, OnCheckTimer, nullptr, nullptr);
      g_source_attach(timer, g_power.context);
    }
    g_main_context_iteration(g_power.context, TRUE);
    if (timer != nullptr) {
      g_source_destroy(timer);
      g_source_unref(timer);
    }
  }
  g_main_context_pop_thread_default(g_power.context);
  return nullptr;
}

// Caller holds the lock. Subscribes on the power thread's context, makes
// sure the bus has the subscription before anything can be announced, and
// starts the thread.
bool StartPowerThread(GDBusConnection* system) {
  g_power.context = g_main_context_new();
  g_main_context_push_thread_default(g_power.context);
  g_power.subscription = g_dbus_connection_signal_subscribe(system, kLogin, kLoginManager, "PrepareForSleep",
                                                            kLoginPath, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
                                                            OnPrepareForSleep, nullptr, nullptr);
  g_main_context_pop_thread_default(g_power.context);
  GVariant* reply = g_dbus_connection_call_sync(system, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                "org.freedesktop.DBus", "GetId", nullptr, nullptr,
                                                G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMilliseconds, nullptr, nullptr);
  if (reply != nullptr) g_variant_unref(reply);
  g_power.system = static_cast<GDBusConnection*>(g_object_ref(system));
  g_power.stop = false;
  int id = 0;
  g_power.running = Platform_ThreadBegin(PowerThread, nullptr, &id, &g_power.thread);
  if (!g_power.running) {
    LOG_WARNING("Unable to start the power thread");
    g_dbus_connection_signal_unsubscribe(system, g_power.subscription);
    g_object_unref(g_power.system);
    g_main_context_unref(g_power.context);
    g_power.system = nullptr;
    g_power.context = nullptr;
    g_power.subscription = 0;
  }
  return g_power.running;
}

bool Prevent() {
  std::lock_guard guard(g_power.lock);
  if (g_power.idle_lock < 0 || g_power.sleep_lock < 0) {
    GDBusConnection* system = Desktop_GetBus(false);
    if (system == nullptr) return false;
    if (g_power.idle_lock < 0) g_power.idle_lock = Inhibit(system, "idle", "block");
    if (g_power.sleep_lock < 0) g_power.sleep_lock = Inhibit(system, "sleep", "delay");
    const bool held = g_power.idle_lock >= 0 && g_power.sleep_lock >= 0 && (g_power.running || StartPowerThread(system));
    g_object_unref(system);
    if (!held) {
      DropLoginLocks();
      return false;
    }
  }
  g_power.deadline = Time_GetCurrent() + kHoldSeconds;
  TakeDisplay();
  // The power thread sets up its timer for the new deadline.
  g_main_context_wakeup(g_power.context);
  return true;
}

}  // namespace

namespace core::power {

void Settle() {
  GMainContext* context;
  {
    std::lock_guard guard(g_power.lock);
    if (!g_power.running) return;
    context = g_main_context_ref(g_power.context);
  }
  core::Signal done(false);
  g_main_context_invoke(
      context,
      [](gpointer signal) {
        CheckDeadline();
        static_cast<core::Signal*>(signal)->Set(true);
        return G_SOURCE_REMOVE;
      },
      &done);
  done.Wait(-1);
  g_main_context_unref(context);
}

}  // namespace core::power

bool Platform_PreventSystemSleep(bool prevent) {
  if (prevent) return Prevent();
  std::lock_guard guard(g_power.lock);
  DropLoginLocks();
  DropDisplay();
  return true;
}

void Platform_SleepPreventionRemove() {
  pthread_t thread;
  {
    std::lock_guard guard(g_power.lock);
    DropLoginLocks();
    DropDisplay();
    if (!g_power.running) return;
    thread = g_power.thread;
    g_power.stop = true;
    g_main_context_wakeup(g_power.context);
  }
  Platform_ThreadJoin(thread);
  GDBusConnection* system;
  GMainContext* context;
  guint subscription;
  {
    std::lock_guard guard(g_power.lock);
    system = std::exchange(g_power.system, nullptr);
    context = std::exchange(g_power.context, nullptr);
    subscription = std::exchange(g_power.subscription, 0);
    g_power.running = false;
  }
  g_dbus_connection_signal_unsubscribe(system, subscription);
  // Announcements still queued for the thread hold the subscription, which
  // holds the context: they are handled (harmlessly) so that both go.
  while (g_main_context_iteration(context, FALSE)) {
  }
  g_main_context_unref(context);
  g_object_unref(system);
}
