// The stand-alone progress window (message boxes and the rest of the native
// UI layer are core/ui/native-ui.h).
//
// Stand-in until the progress window exists: it shows nothing and logs its
// texts. Main thread.
#pragma once

#include <memory>

namespace core {

class ProgressWindow {
 public:
  // Opens a progress window (title and text are shown as given); the caller
  // owns it and destroying it closes it.
  static std::unique_ptr<ProgressWindow> Start(const char* title, const char* text);
  ~ProgressWindow();

  // Moves the bar (0..1).
  void SetProgress(double fraction);
  double GetProgress() const { return progress_; }

 private:
  ProgressWindow() = default;
  double progress_ = 0;
};

}  // namespace core
