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
#include <cstdlib>
#include <sstream>
#include <thread>
#include <vector>

#include "tests/support/peer_command.h"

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

std::string Quoted(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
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
  while (!RunCommand("xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'")) {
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

// wmctrl's list of mapped top-level windows: (id, title) pairs.
static std::vector<std::pair<std::string, std::string>> ListWindows() {
  std::vector<std::pair<std::string, std::string>> windows;
  std::istringstream lines(RunCommand("wmctrl -l").value_or(""));
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream fields(line);  // "<id> <desktop> <host> <title>"
    std::string id, desktop, host, title;
    fields >> id >> desktop >> host;
    std::getline(fields >> std::ws, title);
    windows.emplace_back(id, title);
  }
  return windows;
}

static std::string FindWindow(const std::string& title) {
  for (const auto& [id, name] : ListWindows()) {
    if (name == title) return id;
  }
  return {};
}

std::vector<std::string> XDisplay::Titles() const {
  std::vector<std::string> titles;
  for (const auto& window : ListWindows()) titles.push_back(window.second);
  return titles;
}

bool XDisplay::HasWindow(const std::string& title) const { return !FindWindow(title).empty(); }

std::string XDisplay::WaitForWindow(const std::string& title) const {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < deadline) {
    const std::string id = FindWindow(title);
    if (!id.empty()) return id;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return {};
}

bool XDisplay::CloseWindow(const std::string& title) const {
  return RunCommand("wmctrl -F -c " + Quoted(title)).has_value();
}

}  // namespace test
