/*
 * Plays the desktop's notification daemon: it exports an object on its own bus connection, claims
 * the well-known name and records what clients send. Incoming calls are dispatched by the default
 * GLib main context, so OnCall runs only while something iterates that loop, as Wait does. The
 * calls vector is the shared state: OnCall appends to it, and Wait and the tests read it.
 */
#include "tests/support/notification_service.h"

#include <chrono>
#include <thread>

#include "core/desktop/bus.h"
#include "tests/support/dbus_peer.h"

namespace test {
namespace {

// GDBus checks incoming arguments against this description, so OnCall can unpack them with a fixed
// format string. The two must change together.
constexpr const char* kInterface = R"(<node><interface name="org.freedesktop.Notifications">
  <method name="Notify"><arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
    <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
    <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/><arg type="u" direction="out"/></method>
</interface></node>)";

}  // namespace

NotificationService::NotificationService(const std::string& address) : connection_(ConnectToBus(address)) {
  if (connection_ == nullptr) return;
  GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kInterface, nullptr);
  static const GDBusInterfaceVTable vtable = {OnCall, nullptr, nullptr, {}};
  // The object is exported before the name is requested, so a client that finds the name also
  // finds the object. It receives this as user data, which must stay valid until the destructor
  // unregisters it.
  registration_ = g_dbus_connection_register_object(connection_, "/org/freedesktop/Notifications",
                                                    node->interfaces[0], &vtable, this, nullptr, nullptr);
  g_dbus_node_info_unref(node);
  GVariant* reply = g_dbus_connection_call_sync(
      connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
      g_variant_new("(su)", "org.freedesktop.Notifications", 4u), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
      nullptr);
  if (reply != nullptr) g_variant_unref(reply);
}

NotificationService::~NotificationService() {
  if (connection_ == nullptr) return;
  g_dbus_connection_unregister_object(connection_, registration_);
  g_object_unref(connection_);
}

// The count is a total since construction, as calls is not cleared here: after two notifications,
// waiting for one more means Wait(3). Iterating without blocking, with a short sleep when idle,
// keeps the deadline checked.
bool NotificationService::Wait(size_t count) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (calls.size() < count && std::chrono::steady_clock::now() < deadline) {
    if (!g_main_context_iteration(nullptr, FALSE)) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // The caller's connection delivers in order: once a later round trip on
  // it is back, the service's answer has arrived and only waits for the
  // loop.
  GDBusConnection* caller = Desktop_GetBus(true);
  GVariant* id = g_dbus_connection_call_sync(caller, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                             "org.freedesktop.DBus", "GetId", nullptr, nullptr,
                                             G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
  if (id != nullptr) g_variant_unref(id);
  g_object_unref(caller);
  // Dispatches everything already queued, which can include further Notify calls, so calls may end
  // up longer than count.
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
  return calls.size() >= count;
}

void NotificationService::OnCall(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                                 GVariant* parameters, GDBusMethodInvocation* invocation, gpointer user) {
  auto* self = static_cast<NotificationService*>(user);
  const gchar* summary = nullptr;
  const gchar* body = nullptr;
  guint32 replaces = 0;
  GVariant* hints = nullptr;
  // The "&s" strings are borrowed from parameters and must not be freed, while "@a{sv}" hands out
  // a reference that is released below. The null pointers skip the application name, icon, actions
  // and timeout.
  g_variant_get(parameters, "(&su&s&s&sas@a{sv}i)", nullptr, &replaces, nullptr, &summary, &body, nullptr, &hints,
                nullptr);
  // The lookup leaves this value alone when the hint is missing or not a byte, so 255 in a record
  // means that no usable urgency was sent.
  guchar urgency = 255;
  g_variant_lookup(hints, "urgency", "y", &urgency);
  g_variant_unref(hints);
  self->calls.push_back({replaces, summary, body, urgency});
  // The size is taken after the append, so the first call is answered with 100 + 1 = 101.
  g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", guint32(100 + self->calls.size())));
}

}  // namespace test
