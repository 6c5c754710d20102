// The main thread's side of the thread registry and the global event queue
// for tests, which have no host to install the main-thread wake-up.
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>

namespace test {

// For one scope on the test's main thread: Thread_Init, the global queue
// "Global" and a wake hook that counts wake-ups of the main thread. The
// destructor drains the global queue and takes both down again.
class MainThread {
 public:
  MainThread();
  ~MainThread();
  MainThread(const MainThread&) = delete;
  MainThread& operator=(const MainThread&) = delete;

  // One flush of the global queue; true when it is empty afterwards.
  bool Pump();
  // Waits for wake-ups of the main thread and flushes the global queue after
  // each, until `done` is true; false when no wake-up came for `milliseconds`.
  bool PumpUntil(const std::function<bool()>& done, int milliseconds = 10000);
  // Wake-ups handed to the hook so far, and those for due events.
  int Wakes() const { return wakes_.load(); }
  int EventWakes() const { return event_wakes_.load(); }
  // Waits until the hook has seen `count` wake-ups for due events; false
  // after `milliseconds` without. (The main wake signal is set before the
  // hook runs, so Thread_Wait alone may return before the count moves.)
  bool WaitEventWakes(int count, int milliseconds = 10000);
  // The id and kind of the last wake-up.
  int LastId() const { return last_id_.load(); }

 private:
  static void Hook(int id, bool is_event);

  static std::atomic<MainThread*> current_;
  std::atomic<int> wakes_{0};
  std::atomic<int> event_wakes_{0};
  std::atomic<int> last_id_{0};
  std::mutex wake_lock_;
  std::condition_variable woken_;
};

}  // namespace test
