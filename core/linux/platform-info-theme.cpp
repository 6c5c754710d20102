// The desktop's colour-scheme preference from the settings portal.
#include <gio/gio.h>

#include <string>

#include "core/desktop/bus.h"
#include "core/platform/platform-info.h"

namespace {

constexpr int kCallTimeoutMilliseconds = 1000;
// org.freedesktop.appearance color-scheme: 0 no preference, 1 dark, 2 light.
constexpr guint32 kColorSchemeDark = 1;

}  // namespace

std::string Platform_GetSystemTheme() {
  GDBusConnection* bus = Desktop_GetBus(true);
  if (bus == nullptr) return "light";
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop", "org.freedesktop.portal.Settings",
      "Read", g_variant_new("(ss)", "org.freedesktop.appearance", "color-scheme"), G_VARIANT_TYPE("(v)"),
      G_DBUS_CALL_FLAGS_NO_AUTO_START, kCallTimeoutMilliseconds, nullptr, nullptr);
  g_object_unref(bus);
  if (reply == nullptr) return "light";
  // Read wraps the value in one variant more than the portal documents.
  GVariant* value = nullptr;
  g_variant_get(reply, "(v)", &value);
  while (value != nullptr && g_variant_is_of_type(value, G_VARIANT_TYPE_VARIANT)) {
    GVariant* inner = g_variant_get_variant(value);
    g_variant_unref(value);
    value = inner;
  }
  const bool dark =
      value != nullptr && g_variant_is_of_type(value, G_VARIANT_TYPE_UINT32) && g_variant_get_uint32(value) == kColorSchemeDark;
  if (value != nullptr) g_variant_unref(value);
  g_variant_unref(reply);
  return dark ? "dark" : "light";
}
