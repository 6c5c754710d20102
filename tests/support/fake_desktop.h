// A fake login manager (logind's Inhibit, Reboot and PrepareForSleep) and
// screen saver (Inhibit, UnInhibit) served on a private bus from a thread of
// their own, for tests of sleep prevention and restart.
#pragma once

#include <fcntl.h>
#include <gio/gio.h>
#include <poll.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/desktop/bus.h"
#include "core/desktop/power-internal.h"
#include "tests/support/dbus_peer.h"

namespace test {

// GDBus checks calls against this description before OnCall sees them, so OnCall unpacks arguments
// without checking their types, and its last branch can only be UnInhibit. A method added here
// needs a branch there.
inline constexpr char kFakeDesktopIntrospection[] = R"(
<node>
  <interface name="org.freedesktop.login1.Manager">
    <method name="Inhibit">
      <arg type="s" direction="in"/><arg type="s" direction="in"/>
      <arg type="s" direction="in"/><arg type="s" direction="in"/>
      <arg type="h" direction="out"/>
    </method>
    <method name="Reboot"><arg type="b" direction="in"/></method>
    <signal name="PrepareForSleep"><arg type="b"/></signal>
  </interface>
  <interface name="org.freedesktop.ScreenSaver">
    <method name="Inhibit">
      <arg type="s" direction="in"/><arg type="s" direction="in"/>
      <arg type="u" direction="out"/>
    </method>
    <method name="UnInhibit"><arg type="u" direction="in"/></method>
  </interface>
</node>)";

// The login manager's and the screen saver's side, on a thread of their own.
// Every inhibitor lock is a pipe: the caller gets the writing end, and the
// reading end here hangs up when the caller lets go.
class FakeDesktop {
 public:
  // `reader` belongs to the FakeDesktop, which closes it in its destructor. Copies of a Lock share
  // the descriptor number and must not close it.
  struct Lock {
    std::string what, who, why, mode;
    int reader;
  };

  // Objects are registered while `context_` is the thread-default context, which makes GDBus
  // dispatch their calls there, and so on `thread_` once the loop runs. Without a connection
  // nothing is registered, but the thread still starts.
  FakeDesktop(const std::string& address, bool login, bool screen_saver) : context_(g_main_context_new()) {
    g_main_context_push_thread_default(context_);
    connection_ = test::ConnectToBus(address);
    node_ = g_dbus_node_info_new_for_xml(kFakeDesktopIntrospection, nullptr);
    static const GDBusInterfaceVTable vtable = {OnCall, nullptr, nullptr, {}};
    if (connection_ != nullptr && login) {
      Register("/org/freedesktop/login1", "org.freedesktop.login1.Manager", "org.freedesktop.login1", vtable);
    }
    if (connection_ != nullptr && screen_saver) {
      Register("/org/freedesktop/ScreenSaver", "org.freedesktop.ScreenSaver", "org.freedesktop.ScreenSaver", vtable);
    }
    g_main_context_pop_thread_default(context_);
    loop_ = g_main_loop_new(context_, FALSE);
    thread_ = std::thread([this] {
      // The thread-default context is a per-thread setting, so the push in the constructor's
      // thread does not count here.
      g_main_context_push_thread_default(context_);
      g_main_loop_run(loop_);
      g_main_context_pop_thread_default(context_);
    });
  }

  // The thread is joined first, so no OnCall can run while the rest is taken down, and the members
  // need no locking from here on.
  ~FakeDesktop() {
    g_main_loop_quit(loop_);
    thread_.join();
    for (const guint id : registrations_) g_dbus_connection_unregister_object(connection_, id);
    if (connection_ != nullptr) {
      g_dbus_connection_close_sync(connection_, nullptr, nullptr);
      g_object_unref(connection_);
    }
    // Dispatches what the unregistering and closing left queued on the context, which no thread
    // runs any more, before the context is released.
    while (g_main_context_iteration(context_, FALSE)) {
    }
    g_main_loop_unref(loop_);
    g_main_context_unref(context_);
    g_dbus_node_info_unref(node_);
    for (const Lock& lock : locks_) close(lock.reader);
  }

  FakeDesktop(const FakeDesktop&) = delete;
  FakeDesktop& operator=(const FakeDesktop&) = delete;

  // Returns a copy, as OnCall may append to the list on the other thread at any moment.
  std::vector<Lock> Locks() {
    std::lock_guard guard(lock_);
    return locks_;
  }
  size_t DisplayRequests() {
    std::lock_guard guard(lock_);
    return display_requests_;
  }
  // Requests not yet taken back, whereas DisplayRequests counts every one ever made: after two
  // Inhibits and one matching UnInhibit this is 1 and that is 2.
  size_t DisplayHeld() {
    std::lock_guard guard(lock_);
    return display_cookies_.size();
  }
  std::vector<bool> Reboots() {
    std::lock_guard guard(lock_);
    return reboots_;
  }
  // Refuses the locks of this kind ("" refuses none) and restarts.
  void Refuse(const std::string& what) {
    std::lock_guard guard(lock_);
    refused_ = what;
  }

  // Announces a sleep (true) or a wake-up and returns once the system under
  // test has handled the announcement.
  void PrepareForSleep(bool starting) {
    g_dbus_connection_emit_signal(connection_, nullptr, "/org/freedesktop/login1", "org.freedesktop.login1.Manager",
                                  "PrepareForSleep", g_variant_new("(b)", starting), nullptr);
    // Pushes the signal out before the Ping below is sent, which the ordering relies on.
    g_dbus_connection_flush_sync(connection_, nullptr, nullptr);
    // A reply from this connection reaches the other side after the signal.
    GDBusConnection* system = Desktop_GetBus(false);
    // These assertions leave only this function; the calling test goes on unless it checks for a
    // fatal failure.
    ASSERT_NE(system, nullptr);
    // GDBus answers Ping by itself, so the call needs no entry in the introspection data and never
    // reaches OnCall. It is addressed to the login manager's name, so the fake must have been
    // built with `login` true.
    GVariant* reply = g_dbus_connection_call_sync(system, "org.freedesktop.login1", "/org/freedesktop/login1",
                                                  "org.freedesktop.DBus.Peer", "Ping", nullptr, nullptr,
                                                  G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    ASSERT_NE(reply, nullptr);
    g_variant_unref(reply);
    g_object_unref(system);
    core::power::Settle();
  }

 private:
  // Exports the object before asking for the name, so that a client that sees the name appear also
  // finds the object behind it. The synchronous call works although nobody iterates `context_`
  // yet, because GDBus receives replies on a worker thread of its own.
  void Register(const char* path, const char* interface, const char* name, const GDBusInterfaceVTable& vtable) {
    registrations_.push_back(g_dbus_connection_register_object(
        connection_, path, g_dbus_node_info_lookup_interface(node_, interface), &vtable, this, nullptr, nullptr));
    GVariant* reply = g_dbus_connection_call_sync(connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "RequestName", g_variant_new("(su)", name, 4u),
                                                  G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
                                                  nullptr);
    if (reply != nullptr) g_variant_unref(reply);
  }

  // Serves both interfaces on `thread_` and holds `lock_` for the whole call, so a test sees a
  // request either entirely recorded or not at all. Each path must answer the invocation exactly
  // once, as answering also gives up the reference to it.
  static void OnCall(GDBusConnection*, const gchar*, const gchar*, const gchar* interface, const gchar* method,
                     GVariant* parameters, GDBusMethodInvocation* invocation, gpointer user) {
    auto* self = static_cast<FakeDesktop*>(user);
    std::lock_guard guard(self->lock_);
    // Both interfaces have a method called Inhibit, so the method name alone would not tell them
    // apart.
    const std::string name = std::string(interface) + "." + method;
    if (name == "org.freedesktop.login1.Manager.Inhibit") {
      const gchar *what, *who, *why, *mode;
      // "&s" borrows the strings from `parameters`; the Lock made below copies them.
      g_variant_get(parameters, "(&s&s&s&s)", &what, &who, &why, &mode);
      if (self->refused_ == what) {
        g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.AccessDenied", "refused");
        return;
      }
      int ends[2];
      if (pipe2(ends, O_CLOEXEC) != 0) {
        g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.Failed", "pipe");
        return;
      }
      GUnixFDList* list = g_unix_fd_list_new();
      // The list takes a duplicate of the writing end, and the reply carries the index of it in
      // the list, here 0, rather than a descriptor number.
      const gint index = g_unix_fd_list_append(list, ends[1], nullptr);
      // If this copy stayed open, the pipe would never hang up and Released would answer false for
      // good.
      close(ends[1]);
      self->locks_.push_back({what, who, why, mode, ends[0]});
      g_dbus_method_invocation_return_value_with_unix_fd_list(invocation, g_variant_new("(h)", index), list);
      g_object_unref(list);
    } else if (name == "org.freedesktop.login1.Manager.Reboot") {
      gboolean interactive;
      g_variant_get(parameters, "(b)", &interactive);
      // Restarts share the refusal setting with the locks: Refuse("reboot") selects them.
      if (self->refused_ == "reboot") {
        g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.AccessDenied", "refused");
        return;
      }
      self->reboots_.push_back(interactive);
      g_dbus_method_invocation_return_value(invocation, nullptr);
    } else if (name == "org.freedesktop.ScreenSaver.Inhibit") {
      ++self->display_requests_;
      // Cookies count up from 1 and are not reused, so one that was given back cannot match a
      // later request.
      self->display_cookies_.insert(++self->next_cookie_);
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", self->next_cookie_));
    } else {
      guint32 cookie;
      g_variant_get(parameters, "(u)", &cookie);
      // Erasing an unknown or already returned cookie changes nothing, and the caller still gets a
      // success.
      self->display_cookies_.erase(cookie);
      g_dbus_method_invocation_return_value(invocation, nullptr);
    }
  }

  GMainContext* context_;
  GMainLoop* loop_ = nullptr;
  GDBusConnection* connection_ = nullptr;
  GDBusNodeInfo* node_ = nullptr;
  std::vector<guint> registrations_;
  std::thread thread_;
  // Guards the members below, which OnCall changes on `thread_` while the test reads or sets them.
  std::mutex lock_;
  std::vector<Lock> locks_;
  std::string refused_;
  size_t display_requests_ = 0;
  std::set<guint32> display_cookies_;
  guint32 next_cookie_ = 0;
  std::vector<bool> reboots_;
};

// Whether the holder let go of the lock within `milliseconds`.
inline bool Released(const FakeDesktop::Lock& lock, int milliseconds = 0) {
  // While a writing end is open and nothing was written, poll times out and returns 0; once the
  // last one is closed it reports POLLHUP. With 0 milliseconds it looks once without waiting. The
  // FakeDesktop must still exist, since it owns the descriptor.
  struct pollfd ready = {lock.reader, POLLIN, 0};
  return poll(&ready, 1, milliseconds) == 1 && (ready.revents & POLLHUP) != 0;
}


}  // namespace test
