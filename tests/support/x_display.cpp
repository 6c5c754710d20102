#include "tests/support/x_display.h"

#include <sys/wait.h>
#include <unistd.h>

#include <glib.h>
#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <utility>
#include <vector>

namespace test {
namespace {

// One short connection to the display, over xcb (which, unlike Xlib, keeps
// no process-wide error handler to race a GTK in the same process): the
// queries a user's tools (a window list, a close button) would make,
// without starting a program for each look.
class Connection {
 public:
  explicit Connection(const std::string& name) : connection_(xcb_connect(name.c_str(), &screen_number_)) {
    if (xcb_connection_has_error(connection_) != 0) return;
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(connection_));
    for (int i = 0; i < screen_number_ && screens.rem > 0; ++i) xcb_screen_next(&screens);
    if (screens.rem > 0) root_ = screens.data->root;
  }
  ~Connection() { xcb_disconnect(connection_); }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  explicit operator bool() const { return root_ != XCB_WINDOW_NONE; }

  xcb_window_t Root() const { return root_; }

  // The window list property `name` of `window` (WINDOW items).
  std::vector<xcb_window_t> Windows(xcb_window_t window, const char* name) const {
    std::vector<xcb_window_t> windows;
    const std::string data = Property(window, Atom(name), XCB_ATOM_WINDOW, 32);
    windows.resize(data.size() / sizeof(xcb_window_t));
    if (!windows.empty()) memcpy(windows.data(), data.data(), windows.size() * sizeof(xcb_window_t));
    return windows;
  }

  // _NET_WM_NAME (UTF-8), else WM_NAME. A window that went between the
  // list and this look has neither: its error only ends the reply.
  std::string Title(xcb_window_t window) const {
    const std::string title = Property(window, Atom("_NET_WM_NAME"), Atom("UTF8_STRING"), 8);
    return title.empty() ? Property(window, XCB_ATOM_WM_NAME, XCB_ATOM_ANY, 8) : title;
  }

  // The close a window manager's close button makes (_NET_CLOSE_WINDOW).
  bool AskToClose(xcb_window_t window) const {
    xcb_client_message_event_t event = {};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.window = window;
    event.type = Atom("_NET_CLOSE_WINDOW");
    event.format = 32;
    event.data.data32[0] = XCB_CURRENT_TIME;
    event.data.data32[1] = 2;  // from a pager, as a user's tool
    const xcb_void_cookie_t sent = xcb_send_event_checked(
        connection_, 0, root_, XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
        reinterpret_cast<const char*>(&event));
    xcb_generic_error_t* error = xcb_request_check(connection_, sent);
    const bool delivered = error == nullptr;
    free(error);
    return delivered;
  }

 private:
  xcb_atom_t Atom(const char* name) const {
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
        connection_, xcb_intern_atom(connection_, 0, static_cast<uint16_t>(strlen(name)), name), nullptr);
    const xcb_atom_t atom = reply != nullptr ? reply->atom : XCB_ATOM_NONE;
    free(reply);
    return atom;
  }

  // The bytes of `property` when it has type `type` (or any, for
  // XCB_ATOM_ANY) and `format`; empty otherwise.
  std::string Property(xcb_window_t window, xcb_atom_t property, xcb_atom_t type, uint8_t format) const {
    xcb_get_property_reply_t* reply = xcb_get_property_reply(
        connection_, xcb_get_property(connection_, 0, window, property, type, 0, 1 << 16), nullptr);
    std::string bytes;
    if (reply != nullptr && reply->format == format && (type == XCB_ATOM_ANY || reply->type == type))
      bytes.assign(static_cast<const char*>(xcb_get_property_value(reply)),
                   static_cast<size_t>(xcb_get_property_value_length(reply)));
    free(reply);
    return bytes;
  }

  int screen_number_ = 0;
  xcb_connection_t* connection_;
  xcb_window_t root_ = XCB_WINDOW_NONE;
};

// Whether a window manager has announced itself on the root window.
bool ManagerAnnounced(const std::string& name) {
  Connection x(name);
  return x && !x.Windows(x.Root(), "_NET_SUPPORTING_WM_CHECK").empty();
}

}  // namespace

bool PumpUntil(const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    if (!g_main_context_iteration(nullptr, FALSE)) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

XDisplay::XDisplay() : server_("1280x1024x24", "/dev/null") {
  if (server_.display().empty()) {
    ADD_FAILURE() << "Xvfb did not start";
    return;
  }
  name_ = server_.display();
  const char* old = std::getenv("DISPLAY");
  had_display_ = old != nullptr;
  if (had_display_) old_display_ = old;
  setenv("DISPLAY", name_.c_str(), 1);
  const std::string manager_log = files_.path() + "openbox.log";
  manager_ = Spawn({"openbox", "--sm-disable"}, nullptr, nullptr, -1, manager_log.c_str());
  // The manager is up once it announces itself on the root window (slow on
  // a loaded machine).
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(90);
  int starts = 1;
  std::string ends;  // how each start that gave up ended
  while (!ManagerAnnounced(name_)) {
    if (std::chrono::steady_clock::now() > deadline) {
      ADD_FAILURE() << "openbox did not start on " << name_ << " after " << starts << " starts (ended by" << ends
                    << "): " << ReadFile(manager_log);
      return;
    }
    // A manager that gave up (a loaded machine can make its start fail) is
    // started again, a few times.
    int status = 0;
    if (starts < 5 && waitpid(manager_, &status, WNOHANG) == manager_) {
      ends += WIFSIGNALED(status) ? " signal " + std::to_string(WTERMSIG(status))
                                  : " exit " + std::to_string(WEXITSTATUS(status));
      manager_ = Spawn({"openbox", "--sm-disable"}, nullptr, nullptr, -1, manager_log.c_str());
      ++starts;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

XDisplay::~XDisplay() {
  Stop(manager_);
  if (had_display_) {
    setenv("DISPLAY", old_display_.c_str(), 1);
  } else {
    unsetenv("DISPLAY");
  }
}

// The managed top-level windows (the manager's client list): (id, title)
// pairs, ids as "0x%08x".
static std::vector<std::pair<std::string, std::string>> ListWindows(const std::string& display_name) {
  std::vector<std::pair<std::string, std::string>> windows;
  Connection x(display_name);
  if (!x) return windows;
  for (const xcb_window_t window : x.Windows(x.Root(), "_NET_CLIENT_LIST")) {
    char id[24];
    std::snprintf(id, sizeof id, "0x%08x", static_cast<unsigned>(window));
    windows.emplace_back(id, x.Title(window));
  }
  return windows;
}

std::vector<std::string> XDisplay::Titles() const {
  std::vector<std::string> titles;
  for (const auto& window : ListWindows(name_)) titles.push_back(window.second);
  return titles;
}

bool XDisplay::HasWindow(const std::string& title) const {
  for (const auto& window : ListWindows(name_))
    if (window.second == title) return true;
  return false;
}

std::string XDisplay::WaitForWindow(const std::string& title) const {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < deadline) {
    for (const auto& [id, name] : ListWindows(name_))
      if (name == title) return id;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return {};
}

bool XDisplay::CloseWindow(const std::string& title) const {
  Connection x(name_);
  if (!x) return false;
  for (const xcb_window_t window : x.Windows(x.Root(), "_NET_CLIENT_LIST"))
    if (x.Title(window) == title) return x.AskToClose(window);
  return false;
}

XDisplay& SharedXDisplay() {
  static XDisplay display;
  return display;
}

}  // namespace test
