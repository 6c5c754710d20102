// A virtual X server for tests of windows, and the small process helpers
// its tests use to start X clients.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace test {

// Starts `argv` (searched on PATH) with standard input and output on pipes
// (each not made when its pointer is null) and, when `keep` is not -1, that
// descriptor as descriptor 3; the process id, or -1. With a `log` path (and
// no output pipe) the program's standard output and error are appended to
// that file instead.
pid_t Spawn(const std::vector<std::string>& argv, int* input, int* output, int keep, const char* log = nullptr);
// One line from the descriptor, waiting up to ten seconds.
std::string ReadLine(int descriptor);
// Ends the process (SIGTERM) and reaps it; nothing for a pid of 0 or less.
void Stop(pid_t pid);

// A virtual X server on the first free display, listening only on the
// abstract local socket (nothing written below /tmp/.X11-unix), with one
// screen of the given "WIDTHxHEIGHTxDEPTH"; its messages go to `log` when
// given (see Spawn).
class XServer {
 public:
  explicit XServer(const char* screen = "320x200x24", const char* log = nullptr);
  ~XServer();
  XServer(const XServer&) = delete;
  XServer& operator=(const XServer&) = delete;

  // Empty when the server did not start.
  const std::string& display() const { return display_; }

 private:
  pid_t pid_ = -1;
  std::string display_;
};

}  // namespace test
