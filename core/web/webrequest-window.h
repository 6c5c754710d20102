// The receive window of a transfer written to a file: how many block writes
// may be pending before the transfer stops receiving. A paused transfer
// resumes once the writes fall below the window; while the disk keeps up
// (no write pending for more than a second of pauses) the window grows by 8
// per resume, up to 128. Pure state, driven by the request on the main
// thread; the clock is the caller's.
#pragma once

namespace core::webget {

class ReceiveWindow {
 public:
  static constexpr int kInitial = 16;
  static constexpr int kStep = 8;
  static constexpr int kMaximum = 128;

  enum class Action { kNone, kPause, kResume };

  // From the progress callback: pause when bytes came in and more writes
  // are pending than the window allows; resume a paused transfer once they
  // are below it.
  Action OnProgress(int pending, bool downloaded);
  // From every pass of the pool: false while the transfer stays paused;
  // true when it runs, with `*resume` set when it was paused until now.
  bool MaybeResume(int pending, double now, bool* resume);
  void Reset();

  bool paused() const { return paused_; }
  int size() const { return window_; }

 private:
  int window_ = kInitial;
  bool paused_ = false;
  double idle_deadline_ = 0;
};

}  // namespace core::webget
