/*
 * Builds a waitable event from a flag, a mutex guarding it and a condition variable announcing it.
 * event_wait checks the flag under the mutex before sleeping, so an earlier event_set is not
 * missed. Nothing here lowers the flag again. event_delete must come after all other use of the
 * event.
 */
#include "quorvex/event.h"

#include <pthread.h>
#include <time.h>

#include <cstdlib>

struct event_s {
  pthread_cond_t condition;
  pthread_mutex_t mutex;
  bool set;
};

event_s* event_create() {
  auto* event = static_cast<event_s*>(calloc(1, sizeof(event_s)));
  if (event == nullptr) return nullptr;
  pthread_condattr_t attributes;
  if (pthread_condattr_init(&attributes) != 0) {
    free(event);
    return nullptr;
  }
  // Deadlines are taken on the monotonic clock, so a wall-clock change
  // neither shortens nor stretches a wait.
  bool ok = pthread_condattr_setclock(&attributes, CLOCK_MONOTONIC) == 0 &&
            pthread_cond_init(&event->condition, &attributes) == 0;
  pthread_condattr_destroy(&attributes);
  if (!ok) {
    free(event);
    return nullptr;
  }
  if (pthread_mutex_init(&event->mutex, nullptr) != 0) {
    pthread_cond_destroy(&event->condition);
    free(event);
    return nullptr;
  }
  return event;
}

bool event_set(event_s* event) {
  pthread_mutex_lock(&event->mutex);
  bool ok = pthread_cond_broadcast(&event->condition) == 0;
  // The broadcast may come first because the mutex is held: a woken waiter cannot look at the flag
  // until the unlock below.
  event->set = true;
  pthread_mutex_unlock(&event->mutex);
  return ok;
}

static timespec DeadlineAfter(int timeout_ms) {
  timespec deadline;
  clock_gettime(CLOCK_MONOTONIC, &deadline);
  deadline.tv_sec += timeout_ms / 1000;
  deadline.tv_nsec += static_cast<long>(timeout_ms % 1000) * 1000000L;
  // A timed wait rejects nanoseconds of a full second or more. 1500 ms added at 700000000 ns gives
  // 1200000000, carried to one more second and 200000000 ns.
  if (deadline.tv_nsec >= 1000000000L) {
    deadline.tv_sec += 1;
    deadline.tv_nsec -= 1000000000L;
  }
  return deadline;
}

bool event_wait(event_s* event, int timeout_ms) {
  pthread_mutex_lock(&event->mutex);
  if (!event->set && timeout_ms < 0) {
    while (!event->set) pthread_cond_wait(&event->condition, &event->mutex);
  } else if (!event->set && timeout_ms > 0) {
    // A wake-up without the flag is spurious: keep waiting for the deadline.
    timespec deadline = DeadlineAfter(timeout_ms);
    while (!event->set && pthread_cond_timedwait(&event->condition, &event->mutex, &deadline) == 0) {
    }
  }
  // The flag decides, not the wait's result, so a set that races with the deadline still counts.
  bool set = event->set;
  pthread_mutex_unlock(&event->mutex);
  return set;
}

bool event_delete(event_s** event) {
  if (event == nullptr || *event == nullptr) return false;
  pthread_cond_destroy(&(*event)->condition);
  pthread_mutex_destroy(&(*event)->mutex);
  free(*event);
  *event = nullptr;
  return true;
}
