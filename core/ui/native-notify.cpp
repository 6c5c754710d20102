/*
 * Sends a Notify call to the desktop's notification service without waiting, and keeps the number
 * that the service gives back in OnNotified. The next update for the same id passes that number as
 * the one to replace, so the map in Shown links the two functions. Both run on the main thread,
 * and the map has no lock.
 */
#include "core/ui/native-notify.h"

#include <gio/gio.h>

#include <map>

#include "core/core.h"
#include "core/desktop/bus.h"
#include "core/runtime/log.h"
#include "core/text/strw.h"
#include "core/text/utf8-codec.h"

namespace {

// The service's id of the notification last shown for each of ours, so the
// next one with that id replaces it.
std::map<int, guint32>& Shown() {
  static std::map<int, guint32> shown;
  return shown;
}

void OnNotified(GObject* source, GAsyncResult* result, gpointer user) {
  // The id travels inside the user pointer itself, so nothing has to be allocated or freed for the
  // reply.
  const int id = GPOINTER_TO_INT(user);
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
  if (reply == nullptr) {
    LOG_ERROR("Unable to raise notification [E:%ld]", static_cast<long>(error != nullptr ? error->code : 0));
    g_clear_error(&error);
    return;
  }
  guint32 shown = 0;
  g_variant_get(reply, "(u)", &shown);
  g_variant_unref(reply);
  Shown()[id] = shown;
}

}  // namespace

bool NativeNotify_Update(void*, int id, void*, int type, const char* title, const char* body) {
  CHECK_POINTER(title);
  CHECK_POINTER(body);
  GDBusConnection* bus = Desktop_GetBus(true);
  if (bus == nullptr) {
    LOG_ERROR("Unable to raise notification");
    return false;
  }
  const auto found = Shown().find(id);
  // 0 tells the service that nothing is replaced.
  const guint32 replaces = found != Shown().end() ? found->second : 0;
  const guchar urgency = type == 2 ? 2 : type == 1 ? 1 : 0;
  GVariantBuilder actions;
  g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
  GVariantBuilder hints;
  g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&hints, "{sv}", "urgency", g_variant_new_byte(urgency));
  // D-Bus strings are well-formed UTF-8, whatever the page or a character
  // reference gave.
  const std::string summary = core::utf8::MakeWellFormed(StringUtf8_DecodeString(title));
  const std::string text = core::utf8::MakeWellFormed(StringUtf8_DecodeString(body));
  const char* application = g_get_application_name();
  // g_variant_new copies the strings and consumes both builders, so the locals may go while the
  // call is in flight. The first -1 leaves the display time to the service, the second is the
  // default call timeout.
  g_dbus_connection_call(bus, "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
                         "org.freedesktop.Notifications", "Notify",
                         g_variant_new("(susssasa{sv}i)", application != nullptr ? application : "", replaces, "",
                                       summary.c_str(), text.c_str(), &actions, &hints, -1),
                         G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, OnNotified, GINT_TO_POINTER(id));
  g_object_unref(bus);
  return true;
}
