// The wait primitive of the core threads: a flag with a mutex and a
// condition variable, in automatic-reset or manual-reset form. It may be set
// from any thread.
#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>

namespace core {

class Signal {
 public:
  // The state starts false. An automatic-reset signal is taken by the one
  // wait it satisfies; a manual-reset signal stays set until Set(false).
  explicit Signal(bool auto_reset);
  Signal(const Signal&) = delete;
  Signal& operator=(const Signal&) = delete;

  // Stores the state; a change from false to true wakes one waiter
  // (automatic reset) or every waiter (manual reset).
  void Set(bool state);
  // Waits up to `milliseconds` (negative: for ever, 0: no waiting) for the
  // state to be true; true when it was seen (and taken, for automatic reset).
  bool Wait(int milliseconds);

 private:
  // Sees the state, taking it for automatic reset.
  bool Take();

  std::mutex mutex_;
  std::condition_variable condition_;
  std::atomic<bool> state_{false};
  const bool auto_reset_;
};

}  // namespace core
