// The console user: logind's active session on seat0, asked over the
// system bus.
#include <gio/gio.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "core/desktop/bus.h"
#include "core/linux/platform-linux.h"

namespace core::platform {
namespace {

// logind answers at once or not at all; a missing bus fails before this.
constexpr int kCallTimeoutMilliseconds = 1000;

// One property of a logind object, or null.
GVariant* GetProperty(GDBusConnection* bus, const char* object, const char* interface, const char* property) {
  // Get wraps its answer in a variant, hence the "(v)". Without auto-start, a system where logind
  // is not running gives null instead of having it launched.
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.login1", object, "org.freedesktop.DBus.Properties", "Get",
      g_variant_new("(ss)", interface, property), G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NO_AUTO_START,
      kCallTimeoutMilliseconds, nullptr, nullptr);
  if (reply == nullptr) return nullptr;
  GVariant* value = nullptr;
  // "v" yields a new reference to the inner value, which outlives the reply. The caller must unref
  // it.
  g_variant_get(reply, "(v)", &value);
  g_variant_unref(reply);
  return value;
}

// Nullopt when the seat names no session, a property cannot be read or has another type, or the
// session's class is not "user".
std::optional<uid_t> ActiveSessionUser(GDBusConnection* bus) {
  GVariant* session = GetProperty(bus, "/org/freedesktop/login1/seat/seat0", "org.freedesktop.login1.Seat",
                                  "ActiveSession");
  if (session == nullptr) return std::nullopt;
  std::optional<uid_t> uid;
  if (g_variant_is_of_type(session, G_VARIANT_TYPE("(so)"))) {
    const char* path = nullptr;
    // "&" lends the path from inside `session` without a copy, so `session` may be released only
    // after both property calls below.
    g_variant_get(session, "(&s&o)", nullptr, &path);
    // A greeter holds the seat while nobody is logged in.
    GVariant* session_class = GetProperty(bus, path, "org.freedesktop.login1.Session", "Class");
    GVariant* user = GetProperty(bus, path, "org.freedesktop.login1.Session", "User");
    // The types are checked before reading because GVariant's getters demand a match. "(uo)" is
    // the uid followed by the user's object path, and just the uid is kept.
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

// The text of a string property, or empty.
std::string StringProperty(GDBusConnection* bus, const char* object, const char* interface, const char* property) {
  // A missing property, a failed call and a value of another type all give the same empty text.
  GVariant* value = GetProperty(bus, object, interface, property);
  if (value == nullptr) return {};
  std::string text;
  if (g_variant_is_of_type(value, G_VARIANT_TYPE_STRING)) text = g_variant_get_string(value, nullptr);
  g_variant_unref(value);
  return text;
}

}  // namespace

// Builds "NAME=value" entries for what logind knows of the user. The parts are looked up
// independently, so the list may hold some of them or be empty.
std::vector<std::string> LogindSessionEnvironment(uid_t uid) {
  std::vector<std::string> environment;
  GDBusConnection* bus = Desktop_GetBus(false);
  if (bus == nullptr) return environment;
  // logind names its user objects by uid: 1000 becomes "/org/freedesktop/login1/user/_1000".
  const std::string user = "/org/freedesktop/login1/user/_" + std::to_string(uid);
  const std::string runtime = StringProperty(bus, user.c_str(), "org.freedesktop.login1.User", "RuntimePath");
  if (!runtime.empty()) {
    environment.push_back("XDG_RUNTIME_DIR=" + runtime);
    struct stat bus_socket;
    const std::string bus_path = runtime + "/bus";
    // The runtime folder can exist without a user bus. Testing for the socket, such as
    // /run/user/1000/bus, avoids handing out an address where nothing was ever bound.
    if (stat(bus_path.c_str(), &bus_socket) == 0 && S_ISSOCK(bus_socket.st_mode)) {
      environment.push_back("DBUS_SESSION_BUS_ADDRESS=unix:path=" + bus_path);
    }
  }
  // Two different properties share this name: the user's Display is its graphical session as id
  // and path, while that session's Display is the X11 display, such as ":0". When the latter is
  // empty, no DISPLAY entry is added.
  GVariant* display_session = GetProperty(bus, user.c_str(), "org.freedesktop.login1.User", "Display");
  if (display_session != nullptr) {
    if (g_variant_is_of_type(display_session, G_VARIANT_TYPE("(so)"))) {
      const char* path = nullptr;
      g_variant_get(display_session, "(&s&o)", nullptr, &path);
      const std::string display = StringProperty(bus, path, "org.freedesktop.login1.Session", "Display");
      if (!display.empty()) environment.push_back("DISPLAY=" + display);
    }
    g_variant_unref(display_session);
  }
  g_object_unref(bus);
  return environment;
}

// Nullopt covers a missing bus as well as the cases in ActiveSessionUser, so callers cannot tell
// them apart. The bus reference is dropped on both outcomes of the query.
std::optional<uid_t> LogindConsoleUser() {
  GDBusConnection* bus = Desktop_GetBus(false);
  if (bus == nullptr) return std::nullopt;
  const std::optional<uid_t> uid = ActiveSessionUser(bus);
  g_object_unref(bus);
  return uid;
}

}  // namespace core::platform
