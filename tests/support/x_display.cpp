#include "tests/support/x_display.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <glib.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <utility>
#include <vector>

// Last: Xlib's macros (None, Bool, Status) would change what follows.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

extern char** environ;

namespace test {
namespace {

// Starts `argv` with its output discarded and, when `keep` is not -1, that
// descriptor as descriptor 3.
pid_t Spawn(const std::vector<std::string>& argv, int keep) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  if (keep >= 0) posix_spawn_file_actions_adddup2(&actions, keep, 3);
  std::vector<char*> args;
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

std::string ReadLine(int descriptor) {
  std::string line;
  char c;
  struct pollfd ready = {descriptor, POLLIN, 0};
  while (poll(&ready, 1, 10000) == 1 && read(descriptor, &c, 1) == 1 && c != '\n') line += c;
  return line;
}

void Stop(pid_t pid) {
  if (pid <= 0) return;
  kill(pid, SIGTERM);
  waitpid(pid, nullptr, 0);
}

// One short connection to the display: the queries a user's tools (a
// window list, a close button) would make, without starting a program for
// each look.
class Connection {
 public:
  explicit Connection(const std::string& name) : display_(XOpenDisplay(name.c_str())) {}
  ~Connection() {
    if (display_ != nullptr) XCloseDisplay(display_);
  }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  explicit operator bool() const { return display_ != nullptr; }

  Window Root() const { return DefaultRootWindow(display_); }

  // The window list property `name` of `window` (XA_WINDOW items).
  std::vector<Window> Windows(Window window, const char* name) const {
    std::vector<Window> windows;
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display_, window, XInternAtom(display_, name, False), 0, 1 << 16, False, XA_WINDOW, &type,
                           &format, &count, &after, &data) == Success &&
        data != nullptr && type == XA_WINDOW && format == 32) {
      const Window* items = reinterpret_cast<const Window*>(data);
      windows.assign(items, items + count);
    }
    if (data != nullptr) XFree(data);
    return windows;
  }

  // _NET_WM_NAME (UTF-8), else WM_NAME.
  std::string Title(Window window) const {
    std::string title = Text(window, XInternAtom(display_, "_NET_WM_NAME", False),
                             XInternAtom(display_, "UTF8_STRING", False));
    return title.empty() ? Text(window, XA_WM_NAME, AnyPropertyType) : title;
  }

  // The close a window manager's close button makes (_NET_CLOSE_WINDOW).
  bool AskToClose(Window window) const {
    XEvent event = {};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display_, "_NET_CLOSE_WINDOW", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = CurrentTime;
    event.xclient.data.l[1] = 2;  // from a pager, as a user's tool
    const bool sent = XSendEvent(display_, Root(), False, SubstructureRedirectMask | SubstructureNotifyMask,
                                 &event) != 0;
    XSync(display_, False);
    return sent;
  }

 private:
  std::string Text(Window window, Atom property, Atom wanted) const {
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    std::string text;
    // A window may go between the list and this look: its error is ignored.
    const auto old_handler = XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    if (XGetWindowProperty(display_, window, property, 0, 1 << 16, False, wanted, &type, &format, &count, &after,
                           &data) == Success &&
        data != nullptr && format == 8)
      text.assign(reinterpret_cast<const char*>(data), count);
    if (data != nullptr) XFree(data);
    XSync(display_, False);
    XSetErrorHandler(old_handler);
    return text;
  }

  Display* display_;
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

XDisplay::XDisplay() {
  int ready[2];
  if (pipe2(ready, O_CLOEXEC) != 0) return;
  server_ = Spawn({"Xvfb", "-displayfd", "3", "-nolisten", "tcp", "-nolisten", "unix", "-nolock", "-screen", "0",
                   "1280x1024x24"},
                  ready[1]);
  close(ready[1]);
  const std::string number = ReadLine(ready[0]);
  close(ready[0]);
  if (server_ <= 0 || number.empty()) {
    ADD_FAILURE() << "Xvfb did not start";
    return;
  }
  name_ = ":" + number;
  const char* old = std::getenv("DISPLAY");
  had_display_ = old != nullptr;
  if (had_display_) old_display_ = old;
  setenv("DISPLAY", name_.c_str(), 1);
  manager_ = Spawn({"openbox", "--sm-disable"}, -1);
  // The manager is up once it announces itself on the root window (slow on
  // a loaded machine).
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(90);
  int starts = 1;
  while (!ManagerAnnounced(name_)) {
    if (std::chrono::steady_clock::now() > deadline) {
      ADD_FAILURE() << "openbox did not start";
      return;
    }
    // A manager that gave up (a loaded machine can make its start fail) is
    // started again, a few times.
    if (starts < 5 && waitpid(manager_, nullptr, WNOHANG) == manager_) {
      manager_ = Spawn({"openbox", "--sm-disable"}, -1);
      ++starts;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

XDisplay::~XDisplay() {
  Stop(manager_);
  Stop(server_);
  if (had_display_) {
    setenv("DISPLAY", old_display_.c_str(), 1);
  } else {
    unsetenv("DISPLAY");
  }
}

// The managed top-level windows (the manager's client list): (id, title)
// pairs, ids as "0x%08lx".
static std::vector<std::pair<std::string, std::string>> ListWindows(const std::string& display_name) {
  std::vector<std::pair<std::string, std::string>> windows;
  Connection x(display_name);
  if (!x) return windows;
  for (const Window window : x.Windows(x.Root(), "_NET_CLIENT_LIST")) {
    char id[24];
    std::snprintf(id, sizeof id, "0x%08lx", static_cast<unsigned long>(window));
    windows.emplace_back(id, x.Title(window));
  }
  return windows;
}

static Window FindWindow(const std::string& display_name, const std::string& title) {
  Connection x(display_name);
  if (!x) return None;
  for (const Window window : x.Windows(x.Root(), "_NET_CLIENT_LIST"))
    if (x.Title(window) == title) return window;
  return None;
}

std::vector<std::string> XDisplay::Titles() const {
  std::vector<std::string> titles;
  for (const auto& window : ListWindows(name_)) titles.push_back(window.second);
  return titles;
}

bool XDisplay::HasWindow(const std::string& title) const { return FindWindow(name_, title) != None; }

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
  const Window window = FindWindow(name_, title);
  if (window == None) return false;
  Connection x(name_);
  return x && x.AskToClose(window);
}

}  // namespace test
