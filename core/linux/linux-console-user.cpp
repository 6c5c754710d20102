// The console user: logind's active session on seat0, asked over the
// system bus.
#include <gio/gio.h>

#include "core/linux/platform-linux.h"

namespace core::platform {
namespace {

// logind answers at once or not at all; a missing bus fails before this.
constexpr int kCallTimeoutMilliseconds = 1000;

// One property of a logind object, or null.
GVariant* GetProperty(GDBusConnection* bus, const char* object, const char* interface, const char* property) {
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.login1", object, "org.freedesktop.DBus.Properties", "Get",
      g_variant_new("(ss)", interface, property), G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NO_AUTO_START,
      kCallTimeoutMilliseconds, nullptr, nullptr);
  if (reply == nullptr) return nullptr;
  GVariant* value = nullptr;
  g_variant_get(reply, "(v)", &value);
  g_variant_unref(reply);
  return value;
}

std::optional<uid_t> ActiveSessionUser(GDBusConnection* bus) {
  GVariant* session = GetProperty(bus, "/org/freedesktop/login1/seat/seat0", "org.freedesktop.login1.Seat",
                                  "ActiveSession");
  if (session == nullptr) return std::nullopt;
  std::optional<uid_t> uid;
  if (g_variant_is_of_type(session, G_VARIANT_TYPE("(so)"))) {
    const char* path = nullptr;
    g_variant_get(session, "(&s&o)", nullptr, &path);
    // A greeter holds the seat while nobody is logged in.
    GVariant* session_class = GetProperty(bus, path, "org.freedesktop.login1.Session", "Class");
    GVariant* user = GetProperty(bus, path, "org.freedesktop.login1.Session", "User");
    if (session_class != nullptr && user != nullptr && g_variant_is_of_type(session_class, G_VARIANT_TYPE_STRING) &&
        g_strcmp0(g_variant_get_string(session_class, nullptr), "user") == 0 &&
        g_variant_is_of_type(user, G_VARIANT_TYPE("(uo)"))) {
      guint32 id = 0;
      g_variant_get(user, "(u&o)", &id, nullptr);
      uid = static_cast<uid_t>(id);
    }
    if (session_class != nullptr) g_variant_unref(session_class);
    if (user != nullptr) g_variant_unref(user);
  }
  g_variant_unref(session);
  return uid;
}

}  // namespace

std::optional<uid_t> LogindConsoleUser() {
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SYSTEM, nullptr, nullptr);
  if (bus == nullptr) return std::nullopt;
  const std::optional<uid_t> uid = ActiveSessionUser(bus);
  g_object_unref(bus);
  return uid;
}

}  // namespace core::platform
