// The stand-alone progress window, shown while no skin window exists (the
// self-update process): a titled 400 x 114 window, centred, with a line of
// text over a progress bar.
//
// The window system is loaded at the first Start, so processes that never
// show one never map it. Without a display (or without the window system's
// library) the window is a console one: Start writes "<title>: <text>" to
// standard error, and shown values follow as "N%" lines at least a second
// apart, 100% always. The window's events run in the process's default
// GLib main context, which the host's loop iterates.
//
// Main thread only.
#pragma once

#include <memory>

#include "core/runtime/printable.h"

namespace core {

class ProgressWindow : public Trackable, public MemoryTrackable {
 public:
  // Opens a window with the texts as given (null is empty); the caller owns
  // it and destroying it closes it. Never null.
  static std::unique_ptr<ProgressWindow> Start(const char* title, const char* text);
  virtual ~ProgressWindow();
  ProgressWindow(const ProgressWindow&) = delete;
  ProgressWindow& operator=(const ProgressWindow&) = delete;

  // Moves the bar to `fraction` (0 to 1). A value of 1 or more is shown at
  // once; a smaller one only when 0.04 s (Time_GetCurrent) have passed since
  // the last shown value, or since Start for the first.
  virtual void SetProgress(double fraction);
  // The last shown value (0 at Start).
  double GetProgress() const { return shown_; }
  // Whether a real window is on a display (false: the console form).
  bool IsOnDisplay() const { return native_ != nullptr; }

 private:
  ProgressWindow() = default;
  void ShowOnConsole(double fraction, double now);

  void* native_ = nullptr;     // the window system's window, or null
  double next_time_ = 0;       // from when a value below 1 may be shown
  double shown_ = 0;
  double console_time_ = 0;    // when the console last had a line
  bool console_done_ = false;  // 100% written
};

}  // namespace core
