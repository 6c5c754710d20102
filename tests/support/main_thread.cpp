/*
 * Stands in for a host: it registers the calling thread, creates the global queue and installs a
 * static hook, which finds the live object through `current_`. Pumping flushes the queue, and the
 * destructor undoes the set-up in reverse.
 */
#include "tests/support/main_thread.h"

#include <gtest/gtest.h>

#include <chrono>

#include "core/threads/eventqueue.h"
#include "core/threads/thread.h"

namespace test {

std::atomic<MainThread*> MainThread::current_{nullptr};

MainThread::MainThread() {
  EXPECT_EQ(current_.exchange(this), nullptr) << "only one MainThread at a time";
  Thread_Init();
  Thread_SetUnhandledSignal(Hook);
  EventQueue_Init();
}

MainThread::~MainThread() {
  EventQueue_Flush(nullptr);
  EventQueue_Remove();
  Thread_SetUnhandledSignal(nullptr);
  Thread_Remove();
  current_.store(nullptr);
}

void MainThread::Hook(int id, bool is_event) {
  MainThread* self = current_.load();
  if (!self) return;
  self->last_id_.store(id);
  // Counting under the lock keeps WaitEventWakes from missing a wake-up between testing its
  // condition and going to sleep.
  std::lock_guard<std::mutex> hold(self->wake_lock_);
  self->wakes_.fetch_add(1);
  if (is_event) self->event_wakes_.fetch_add(1);
  self->woken_.notify_all();
}

bool MainThread::WaitEventWakes(int count, int milliseconds) {
  std::unique_lock<std::mutex> hold(wake_lock_);
  return woken_.wait_for(hold, std::chrono::milliseconds(milliseconds), [&] { return event_wakes_.load() >= count; });
}

bool MainThread::Pump() { return EventQueue_Flush(nullptr); }

bool MainThread::PumpUntil(const std::function<bool()>& done, int milliseconds) {
  Pump();
  while (!done()) {
    // The time limit applies to each wait, so steady wake-ups can keep this running longer.
    if (!Thread_Wait(milliseconds)) return false;
    Pump();
  }
  return true;
}

}  // namespace test
