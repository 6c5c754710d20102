// A private D-Bus message bus for one test (a real dbus-daemon in its own
// temporary directory), pointed to as the session bus of the system under
// test, and a subscriber that records the signals it sees.
#pragma once

#include <gio/gio.h>
#include <sys/types.h>

#include <string>
#include <vector>

#include "tests/support/temp_dir.h"

namespace test {

// A new connection of its own to the bus at `address` (the caller unrefs it);
// null when there is none.
GDBusConnection* ConnectToBus(const std::string& address);

class PrivateBus {
 public:
  // Starts the daemon; ok() is false when dbus-daemon is missing or fails.
  PrivateBus();
  // Stops the daemon and restores the system's bus choice.
  ~PrivateBus();
  PrivateBus(const PrivateBus&) = delete;
  PrivateBus& operator=(const PrivateBus&) = delete;

  bool ok() const { return !address_.empty(); }
  const std::string& address() const { return address_; }

 private:
  TempDir dir_;
  std::string address_;
  pid_t pid_ = -1;
  bool core_bus_set_ = false;
};

// The desktop keyring's Secret Service on a private bus, its keyrings in
// `home` (unlocked with a fixed password). The caller points HOME,
// XDG_RUNTIME_DIR and DBUS_SESSION_BUS_ADDRESS at the test's own places
// first; the daemon ends with its bus.
class Keyring {
 public:
  explicit Keyring(const PrivateBus& bus);
  // Whether the service owns its bus name.
  bool ok() const { return ok_; }

 private:
  bool ok_ = false;
};

// Records every signal of one interface and member on a bus.
class SignalRecorder {
 public:
  SignalRecorder(const std::string& address, const char* interface, const char* member);
  ~SignalRecorder();
  SignalRecorder(const SignalRecorder&) = delete;
  SignalRecorder& operator=(const SignalRecorder&) = delete;

  // Delivers what has arrived, waiting up to `seconds` for at least `count`
  // signals in all; the parameters of every signal so far, printed by GLib.
  const std::vector<std::string>& Wait(size_t count, double seconds = 5);

 private:
  static void OnSignal(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parameters,
                       gpointer user);

  GMainContext* context_;
  GDBusConnection* connection_ = nullptr;
  guint subscription_ = 0;
  std::vector<std::string> signals_;
};

}  // namespace test
