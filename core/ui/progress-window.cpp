/*
 * Reports progress through a native window or, when none opens, on standard error; Start settles
 * which, and a null native_ marks the console form from then on. SetProgress thins out the values
 * by time, and ShowOnConsole thins them again.
 */
#include "core/ui/progress-window.h"

#include <algorithm>
#include <cstdio>

#include "core/runtime/time.h"
#include "core/text/utf8-codec.h"
#include "core/ui/native-progress.h"

namespace core {

namespace {

// A value below 1 shown sooner than this after the last one is dropped.
constexpr double kMinimumInterval = 0.04;
// Console lines come at most this often.
constexpr double kConsoleInterval = 1.0;

const char* OrEmpty(const char* text) { return text != nullptr ? text : ""; }

}  // namespace

std::unique_ptr<ProgressWindow> ProgressWindow::Start(const char* title, const char* text) {
  std::unique_ptr<ProgressWindow> window(new ProgressWindow());
  // GTK takes only well-formed UTF-8.
  window->native_ = NativeProgress_Open(core::utf8::MakeWellFormed(OrEmpty(title)).c_str(),
                                        core::utf8::MakeWellFormed(OrEmpty(text)).c_str());
  window->console_time_ = Time_GetCurrent();
  window->next_time_ = window->console_time_ + kMinimumInterval;
  if (window->native_ == nullptr) {
    std::fprintf(stderr, "%s: %s\n", OrEmpty(title), OrEmpty(text));
    std::fflush(stderr);
  }
  return window;
}

ProgressWindow::~ProgressWindow() {
  if (native_ != nullptr) NativeProgress_Close(native_);
}

void ProgressWindow::SetProgress(double fraction) {
  const double now = Time_GetCurrent();
  // A dropped value is not kept for later, so GetProgress still gives the one before it.
  if (fraction < 1 && now < next_time_) return;
  next_time_ = now + kMinimumInterval;
  // Stored unclamped: 1.2 fills the bar, yet GetProgress returns 1.2.
  shown_ = fraction;
  if (native_ != nullptr) {
    NativeProgress_SetFraction(native_, std::clamp(fraction, 0.0, 1.0));
  } else {
    ShowOnConsole(fraction, now);
  }
}

void ProgressWindow::ShowOnConsole(double fraction, double now) {
  const bool complete = fraction >= 1;
  // Once 100% is written, nothing more is printed, even for a lower value.
  if (console_done_ || (!complete && now - console_time_ < kConsoleInterval)) return;
  console_time_ = now;
  console_done_ = complete;
  // The cast truncates, so 0.999 prints 99%.
  std::fprintf(stderr, "%d%%\n", static_cast<int>(std::clamp(fraction, 0.0, 1.0) * 100));
  std::fflush(stderr);
}

}  // namespace core
