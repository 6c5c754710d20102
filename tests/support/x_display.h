// A virtual X display for tests that show windows: Xvfb on the first free
// display (abstract local socket only), with openbox as window manager, so
// that windows can be closed as a user would. DISPLAY is set for the
// test process (and so for the programs it starts) while the object lives.
// A display that does not start fails the test: windows are what is tested.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

#include "tests/support/temp_dir.h"
#include "tests/support/x_server.h"

namespace test {

// Runs the default GLib main context (where windows get their events) until
// `done` holds, at most 30 s; whether it came to hold.
bool PumpUntil(const std::function<bool()>& done);

class XDisplay {
 public:
  XDisplay();
  ~XDisplay();
  XDisplay(const XDisplay&) = delete;
  XDisplay& operator=(const XDisplay&) = delete;

  // ":<n>"; empty when the server did not start.
  const std::string& name() const { return name_; }
  // Waits (up to 30 s) until a top-level window named `title` is mapped;
  // its window id ("0x…"), empty when none came.
  std::string WaitForWindow(const std::string& title) const;
  // The titles of the mapped top-level windows.
  std::vector<std::string> Titles() const;
  // Whether a window named `title` is mapped now.
  bool HasWindow(const std::string& title) const;
  // Asks the window manager to close the window named `title`, as its close
  // button would (_NET_CLOSE_WINDOW); whether the window was found and asked.
  bool CloseWindow(const std::string& title) const;

 private:
  XServer server_;
  pid_t manager_ = -1;
  TempDir files_;  // the window manager's messages, shown when it does not start
  std::string name_;
  std::string old_display_;
  bool had_display_ = false;
};

// The display of this test program, started at the first call and ended
// when the program ends. GTK connects a process once, to the display it
// finds first, and ends the process when that display goes: every suite
// that shows windows uses this one, so the suites of one program can run
// one after another.
XDisplay& SharedXDisplay();

}  // namespace test
