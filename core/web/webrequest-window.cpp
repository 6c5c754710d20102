// The receive window of transfers written to files.
#include "core/web/webrequest-window.h"

namespace core::webget {

ReceiveWindow::Action ReceiveWindow::OnProgress(int pending, bool downloaded) {
  if (downloaded && pending > window_ && !paused_) {
    paused_ = true;
    return Action::kPause;
  }
  if (pending < window_ && paused_) {
    paused_ = false;
    return Action::kResume;
  }
  return Action::kNone;
}

bool ReceiveWindow::MaybeResume(int pending, double now, bool* resume) {
  *resume = false;
  if (!paused_) return true;
  if (pending >= window_) return false;
  if (pending == 0) {
    // The deadline stays where it is: every later idle resume grows the
    // window again.
    if (idle_deadline_ == 0) {
      idle_deadline_ = now + 1.0;
    } else if (now > idle_deadline_) {
      window_ = window_ + kStep >= kMaximum ? kMaximum : window_ + kStep;
    }
  }
  paused_ = false;
  *resume = true;
  return true;
}

void ReceiveWindow::Reset() {
  window_ = kInitial;
  paused_ = false;
  idle_deadline_ = 0;
}

}  // namespace core::webget
