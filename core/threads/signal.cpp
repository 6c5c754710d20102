#include "core/threads/signal.h"

#include <chrono>

namespace core {

Signal::Signal(bool auto_reset) : auto_reset_(auto_reset) {}

void Signal::Set(bool state) {
  const bool was = state_.exchange(state);
  if (!state || was) return;
  // Notifying under the mutex: a waiter that saw the state false holds the
  // mutex until it waits, so the wake-up cannot fall between the two.
  std::lock_guard lock(mutex_);
  if (auto_reset_)
    condition_.notify_one();
  else
    condition_.notify_all();
}

bool Signal::Take() {
  if (!auto_reset_) return state_.load();
  bool expected = true;
  return state_.compare_exchange_strong(expected, false);
}

bool Signal::Wait(int milliseconds) {
  if (Take()) return true;
  if (milliseconds == 0) return false;
  std::unique_lock lock(mutex_);
  if (milliseconds < 0) {
    condition_.wait(lock, [this] { return Take(); });
    return true;
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
  return condition_.wait_until(lock, deadline, [this] { return Take(); });
}

}  // namespace core
