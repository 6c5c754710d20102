#include "quorvex/event.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <chrono>

namespace {

struct EventGuard {
  event_s* event = event_create();
  ~EventGuard() { event_delete(&event); }
};

TEST(Event, ZeroTimeoutAnswersAtOnceAndStaysSet) {
  EventGuard guard;
  ASSERT_NE(guard.event, nullptr);
  EXPECT_FALSE(event_wait(guard.event, 0));
  EXPECT_TRUE(event_set(guard.event));
  EXPECT_TRUE(event_wait(guard.event, 0));
  EXPECT_TRUE(event_wait(guard.event, 0));
  EXPECT_TRUE(event_wait(guard.event, -1));
}

void* SetLater(void* event) {
  event_set(static_cast<event_s*>(event));
  return nullptr;
}

TEST(EventConcurrency, WaitReturnsWhenAnotherThreadSets) {
  for (int timeout : {100, -1}) {
    EventGuard guard;
    pthread_t thread;
    ASSERT_EQ(pthread_create(&thread, nullptr, SetLater, guard.event), 0);
    EXPECT_TRUE(event_wait(guard.event, timeout)) << timeout;
    pthread_join(thread, nullptr);
  }
}

TEST(Event, TimedWaitOnUnsetEventEndsAfterTheTimeout) {
  EventGuard guard;
  auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(event_wait(guard.event, 100));
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(100));
}

TEST(Event, DeleteClearsThePointer) {
  event_s* event = event_create();
  EXPECT_TRUE(event_delete(&event));
  EXPECT_EQ(event, nullptr);
  EXPECT_FALSE(event_delete(&event));
}

}  // namespace
