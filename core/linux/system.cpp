// System requests of the desktop: restart through logind.
#include "core/desktop/system.h"

#include <gio/gio.h>

#include "core/desktop/bus.h"

namespace {
constexpr int kCallTimeoutMilliseconds = 5000;
}  // namespace

bool Platform_Reboot() {
  GDBusConnection* bus = Desktop_GetBus(false);
  if (bus == nullptr) return false;
  GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.login1", "/org/freedesktop/login1",
                                                "org.freedesktop.login1.Manager", "Reboot", g_variant_new("(b)", FALSE),
                                                nullptr, G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMilliseconds, nullptr,
                                                nullptr);
  g_object_unref(bus);
  if (reply == nullptr) return false;
  g_variant_unref(reply);
  return true;
}

bool Platform_EnablePrivilege(int) { return true; }

bool Platform_CreateShortcut(const char*, const char*, const char*, const char*) { return false; }

bool Platform_RemoveShortcut(const char*) { return false; }
