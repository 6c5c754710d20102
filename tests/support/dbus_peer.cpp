/*
 * Gives a test its own message bus and the means to watch it. PrivateBus starts the daemon and
 * points the core's session bus at it, Keyring starts a service on a bus that is already up, and
 * SignalRecorder connects by address. A failed start throws nothing: it shows as a false ok() or
 * as a recorder that records nothing. The recorder listens on a private main context, so signals
 * are handed over only while Wait turns it.
 */
#include "tests/support/dbus_peer.h"

#include <signal.h>
#include <sys/wait.h>

#include <cstdio>
#include <sstream>

#include "core/desktop/bus.h"
#include "tests/support/peer_command.h"

namespace test {

GDBusConnection* ConnectToBus(const std::string& address) {
  // A message bus needs both flags: one to authenticate as a client, the other to say Hello and
  // receive a unique name. No error is asked for, so a failure shows only as null.
  return g_dbus_connection_new_for_address_sync(
      address.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, nullptr);
}

PrivateBus::PrivateBus() {
  if (!HaveProgram("dbus-daemon")) return;
  const std::string command = "dbus-daemon --session --fork --nopidfile --print-address=1 --print-pid=1 --address=unix:path=" +
                              dir_ / "bus";
  const std::optional<std::string> output = RunCommand(command);
  if (!output) return;
  std::istringstream lines(*output);
  std::string address;
  long pid = -1;
  // The daemon prints its address, then its process id. address_ is set only after both were read,
  // so ok() also means that there is a process to stop.
  if (!std::getline(lines, address) || !(lines >> pid)) return;
  address_ = address;
  pid_ = static_cast<pid_t>(pid);
  core_bus_set_ = true;
  Desktop_SetBusAddress(true, address_.c_str());
}

PrivateBus::~PrivateBus() {
  if (core_bus_set_) Desktop_SetBusAddress(true, nullptr);
  // The check matters: kill with the initial -1 would signal every process the user may signal.
  if (pid_ > 0) kill(pid_, SIGTERM);
}

Keyring::Keyring(const PrivateBus& bus) {
  if (!bus.ok() || !HaveProgram("gnome-keyring-daemon")) return;
  if (!RunCommand("printf test | gnome-keyring-daemon --unlock --components=secrets --daemonize >/dev/null")) return;
  GDBusConnection* connection = ConnectToBus(bus.address());
  if (connection == nullptr) return;
  // The daemon claims its name shortly after it forks.
  for (int round = 0; round < 500 && !ok_; ++round) {
    GVariant* reply = g_dbus_connection_call_sync(connection, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "NameHasOwner",
                                                  g_variant_new("(s)", "org.freedesktop.secrets"),
                                                  G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 1000, nullptr,
                                                  nullptr);
    // Stays FALSE when the call fails, so an error counts as "not yet" and the loop tries again.
    gboolean owned = FALSE;
    if (reply != nullptr) {
      g_variant_get(reply, "(b)", &owned);
      g_variant_unref(reply);
    }
    ok_ = owned == TRUE;
    // 500 rounds with 10 ms between them give the daemon at least five seconds.
    if (!ok_) g_usleep(10 * 1000);
  }
  g_object_unref(connection);
}

SignalRecorder::SignalRecorder(const std::string& address, const char* interface, const char* member)
    : context_(g_main_context_new()) {
  // GDBus delivers a subscription's signals to the context that is the thread's default when
  // subscribing, so the subscription has to be made between this push and the pop.
  g_main_context_push_thread_default(context_);
  connection_ = ConnectToBus(address);
  if (connection_ != nullptr) {
    subscription_ = g_dbus_connection_signal_subscribe(connection_, nullptr, interface, member, nullptr, nullptr,
                                                       G_DBUS_SIGNAL_FLAGS_NONE, OnSignal, this, nullptr);
    // The subscription reaches the daemon before anything is emitted.
    GVariant* reply = g_dbus_connection_call_sync(connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "GetId", nullptr, nullptr,
                                                  G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    if (reply != nullptr) g_variant_unref(reply);
  }
  g_main_context_pop_thread_default(context_);
}

SignalRecorder::~SignalRecorder() {
  if (connection_ != nullptr) {
    g_dbus_connection_signal_unsubscribe(connection_, subscription_);
    g_dbus_connection_close_sync(connection_, nullptr, nullptr);
    g_object_unref(connection_);
  }
  // Runs what closing the connection left queued, before the context loses its last reference
  // here.
  while (g_main_context_iteration(context_, FALSE)) {
  }
  g_main_context_unref(context_);
}

void SignalRecorder::OnSignal(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                              GVariant* parameters, gpointer user) {
  // Printed without type annotations: a lone uint32 of 5 reads "(5,)" and not "(uint32 5,)".
  gchar* text = g_variant_print(parameters, FALSE);
  static_cast<SignalRecorder*>(user)->signals_.emplace_back(text);
  g_free(text);
}

const std::vector<std::string>& SignalRecorder::Wait(size_t count, double seconds) {
  // A round trip through the daemon orders every earlier signal before its reply.
  if (connection_ != nullptr) {
    GVariant* reply = g_dbus_connection_call_sync(connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "GetId", nullptr, nullptr,
                                                  G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    if (reply != nullptr) g_variant_unref(reply);
  }
  const gint64 deadline = g_get_monotonic_time() + static_cast<gint64>(seconds * G_USEC_PER_SEC);
  while (g_main_context_iteration(context_, FALSE)) {
  }
  // With a count of 0 this loop is skipped and only what the round trip brought is returned.
  while (signals_.size() < count && g_get_monotonic_time() < deadline) {
    // Wakes the blocking iteration after 50 ms at the latest, so the deadline is checked even if
    // no signal comes.
    GSource* timeout = g_timeout_source_new(50);
    g_source_set_callback(timeout, [](gpointer) { return G_SOURCE_REMOVE; }, nullptr, nullptr);
    g_source_attach(timeout, context_);
    g_main_context_iteration(context_, TRUE);
    // A signal may have ended the iteration first; the timeout would then stay attached and pile
    // up with each round.
    g_source_destroy(timeout);
    g_source_unref(timeout);
  }
  return signals_;
}

}  // namespace test
