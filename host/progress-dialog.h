// The self-update process's progress window: at most one, held in a
// process-wide slot. While a window is held it follows "overallProgress" of
// every "Task"/"Status", and the first "WorkflowRun"/"Complete" from any
// sender closes it. Main thread.
#pragma once

#include <memory>

#include "core/ui/progress-window.h"

namespace host {

class ProgressDialog {
 public:
  // Localises both keys and opens a window with them, then as below.
  static bool Start(const char* title, const char* text);
  // Takes the window into the slot and observes for it; a window held
  // already loses its observers and closes first. False for no window.
  static bool Start(std::unique_ptr<core::ProgressWindow> window);
  // The window held, or null.
  static const core::ProgressWindow* Window();
  // Closes the window held (its observers go with it); true.
  static bool Remove();
};

}  // namespace host
