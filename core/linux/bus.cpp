// Desktop bus connections over GDBus, one per address, without autolaunch.
#include "core/desktop/bus.h"

#include <sys/stat.h>

#include <cstdlib>
#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace {

// Hands out shared connections to the session and system bus, opened on demand and cached by
// address. An address comes from the override if one is set, otherwise from the environment or a
// usual socket path. One mutex guards both overrides and cache; Desktop_GetBus locks it only after
// Desktop_GetBusAddress has returned, because that function takes it too and std::mutex is not
// recursive.
std::mutex g_lock;
// Indexed by the session flag: 0 is the system bus, 1 the session bus.
std::optional<std::string> g_override[2];
std::map<std::string, GDBusConnection*> g_connections;

bool IsSocket(const std::string& path) {
  struct stat status;
  return ::stat(path.c_str(), &status) == 0 && S_ISSOCK(status.st_mode);
}

std::string AddressFromEnvironment(bool session) {
  if (const char* address = std::getenv(session ? "DBUS_SESSION_BUS_ADDRESS" : "DBUS_SYSTEM_BUS_ADDRESS");
      address != nullptr && *address != '\0')
    return address;
  std::string socket;
  if (!session) {
    socket = "/run/dbus/system_bus_socket";
  } else if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime != nullptr && *runtime != '\0') {
    socket = std::string(runtime) + "/bus";
  }
  return !socket.empty() && IsSocket(socket) ? "unix:path=" + socket : std::string();
}

}  // namespace

std::string Desktop_GetBusAddress(bool session) {
  std::lock_guard guard(g_lock);
  return g_override[session].value_or(AddressFromEnvironment(session));
}

GDBusConnection* Desktop_GetBus(bool session) {
  const std::string address = Desktop_GetBusAddress(session);
  std::lock_guard guard(g_lock);
  if (address.empty()) return nullptr;
  auto found = g_connections.find(address);
  // A closed connection cannot be reopened, so the cache drops its reference and connects again
  // below.
  if (found != g_connections.end() && g_dbus_connection_is_closed(found->second)) {
    g_object_unref(found->second);
    g_connections.erase(found);
    found = g_connections.end();
  }
  if (found == g_connections.end()) {
    GDBusConnection* connection = g_dbus_connection_new_for_address_sync(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    if (connection == nullptr) return nullptr;
    // With this flag on, GDBus would end the process when the bus goes away.
    g_dbus_connection_set_exit_on_close(connection, FALSE);
    found = g_connections.emplace(address, connection).first;
  }
  // The cache keeps its own reference; the caller must unref the one returned here.
  return static_cast<GDBusConnection*>(g_object_ref(found->second));
}

void Desktop_SetBusAddress(bool session, const char* address) {
  std::lock_guard guard(g_lock);
  if (address == nullptr) {
    g_override[session].reset();
  } else {
    g_override[session] = address;
  }
}
