/*
 * Starts threads through Thread_Begin and checks joining, their event queues, wake-ups, the final
 * drain of events and priority. The thread functions get a Script as user pointer, report through
 * its atomics and, where a test has to hold them, wait for its go signal. The fixture registers
 * the test's own thread as the main thread and counts the wake-ups meant for it. Scripts live on
 * the test's stack, so a test has to join its thread before it returns.
 */
#include "core/threads/thread.h"

#include <sys/resource.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "core/threads/eventqueue.h"
#include "core/threads/signal.h"
#include "tests/support/fake_time.h"
#include "tests/support/main_thread.h"

namespace {

// What a test thread does, shared with the test.
struct Script {
  core::Signal go{false};
  std::atomic<int> id{0};
  std::atomic<int> events{0};
  std::atomic<int> nice{0};
  std::atomic<bool> waited{false};
  std::atomic<bool> waited_again{false};
};

bool CountEvent(void* user, void* data) {
  static_cast<Script*>(user)->events++;
  return true;
}

// Runs until released through `go`.
void* WaitForGo(void* user) {
  auto* script = static_cast<Script*>(user);
  script->id = Thread_GetCurrentId();
  script->go.Wait(-1);
  return nullptr;
}

class ThreadConcurrencyTest : public ::testing::Test {
 protected:
  test::MainThread main_;
};

TEST_F(ThreadConcurrencyTest, JoinWithTimeOutKeepsTheHandleOfARunningThread) {
  Script script;
  void* handle = nullptr;
  ASSERT_TRUE(Thread_Begin(&handle, &script, WaitForGo));
  ASSERT_NE(handle, nullptr);
  // The thread cannot end before go is set, so both timed joins must give up and leave the handle
  // for a later one.
  EXPECT_FALSE(Thread_Join(0, &handle));
  EXPECT_FALSE(Thread_Join(1, &handle));
  EXPECT_NE(handle, nullptr);
  script.go.Set(true);
  EXPECT_TRUE(Thread_Join(-1, &handle));
  EXPECT_EQ(handle, nullptr);
  // The successful join cleared the handle, and joining a null handle succeeds at once.
  EXPECT_TRUE(Thread_Join(0, &handle));
}

TEST_F(ThreadConcurrencyTest, RecordCarriesTheThreadIdAndANamedQueue) {
  Script script;
  void* handle = nullptr;
  ASSERT_TRUE(Thread_Begin(&handle, &script, WaitForGo));
  const int id = Thread_GetId(handle);
  EXPECT_NE(id, 0);
  EXPECT_NE(id, Thread_GetMainId());
  // Returns a counted reference that the caller has to release. The thread is held at go, so its
  // id stays registered during the lookups.
  EventQueue* queue = Thread_GetEventQueue(id);
  ASSERT_NE(queue, nullptr);
  EXPECT_EQ(std::string(EventQueue_GetName(queue)), "Thread-" + std::to_string(id));
  EXPECT_EQ(EventQueue_GetThreadId(queue), id);
  EventQueue_Release(&queue);
  script.go.Set(true);
  ASSERT_TRUE(Thread_Join(-1, &handle));
  // Compared only after the join, because the thread may not have stored its id any earlier.
  EXPECT_EQ(script.id, id);
  EXPECT_EQ(Thread_GetId(nullptr), 0);
}

TEST_F(ThreadConcurrencyTest, UnknownIdsHaveNoQueue) {
  // The main thread's events go to the global queue, so its id finds no queue here, just like an
  // id that belongs to nobody.
  EXPECT_EQ(Thread_GetEventQueue(Thread_GetMainId()), nullptr);
  EXPECT_EQ(Thread_GetEventQueue(-1), nullptr);
}

TEST_F(ThreadConcurrencyTest, MainThreadIdIsTheInitialisingThread) {
  EXPECT_EQ(Thread_GetMainId(), Thread_GetCurrentId());
  EXPECT_EQ(Thread_GetCurrentId(), static_cast<int>(gettid()));
}

// A program that runs one scope after another (a test program's tests in one
// process) starts each scope with no main thread, as a fresh process does.
TEST(ThreadRegistryTest, RemovingForgetsTheMainThread) {
  { test::MainThread main; }
  EXPECT_EQ(Thread_GetMainId(), 0);
  {
    test::MainThread main;
    EXPECT_EQ(Thread_GetMainId(), Thread_GetCurrentId());
  }
  EXPECT_EQ(Thread_GetMainId(), 0);
}

TEST_F(ThreadConcurrencyTest, WakeUpsOfTheMainThreadGoToTheHook) {
  const int main_id = Thread_GetMainId();
  // The main thread cannot be asked to exit: the call returns false and leaves no request for
  // Thread_WaitForExit to find.
  EXPECT_FALSE(Thread_SignalExit(main_id));
  EXPECT_FALSE(Thread_WaitForExit(0));

  Thread_Signal(main_id);
  EXPECT_EQ(main_.Wakes(), 1);
  EXPECT_EQ(main_.EventWakes(), 0);
  EXPECT_EQ(main_.LastId(), main_id);
  // The first wait uses up the wake-up, so the second finds none.
  EXPECT_TRUE(Thread_Wait(0));
  EXPECT_FALSE(Thread_Wait(0));

  // Counts as a wake-up and as an event wake-up, while the plain signal above counted only as the
  // former; hence 2 and 1.
  Thread_SignalEvent(main_id);
  EXPECT_EQ(main_.Wakes(), 2);
  EXPECT_EQ(main_.EventWakes(), 1);
  EXPECT_TRUE(Thread_Wait(0));
}

TEST_F(ThreadConcurrencyTest, TickOnlyRunsOnCoreThreads) { EXPECT_FALSE(Thread_Tick()); }

void* WaitTwiceAfterGo(void* user) {
  auto* script = static_cast<Script*>(user);
  script->go.Wait(-1);
  script->waited = Thread_Wait(0);
  script->waited_again = Thread_Wait(0);
  return nullptr;
}

TEST_F(ThreadConcurrencyTest, WaitWithoutTimeConsumesAPendingWakeUp) {
  Script script;
  void* handle = nullptr;
  ASSERT_TRUE(Thread_Begin(&handle, &script, WaitTwiceAfterGo));
  // Both signals are given before go, so they are pending when the thread polls. They merge into
  // one wake-up: the first wait returns true and the second false.
  Thread_Signal(Thread_GetId(handle));
  Thread_Signal(Thread_GetId(handle));
  script.go.Set(true);
  ASSERT_TRUE(Thread_Join(-1, &handle));
  EXPECT_TRUE(script.waited);
  EXPECT_FALSE(script.waited_again);
  // Wake-ups of other threads do not reach the main thread's hook.
  EXPECT_EQ(main_.Wakes(), 0);
}

// The usual core thread loop.
void* TickUntilExit(void* user) {
  while (!Thread_WaitForExit(1)) Thread_Tick();
  return nullptr;
}

TEST_F(ThreadConcurrencyTest, TickRunsEventsPostedByOtherThreadsUntilExitIsAsked) {
  Script script;
  void* handle = nullptr;
  ASSERT_TRUE(Thread_Begin(&handle, &script, TickUntilExit));
  const int id = Thread_GetId(handle);
  EventQueue* queue = Thread_GetEventQueue(id);
  ASSERT_NE(queue, nullptr);
  core::Signal ran(true);
  // The comma expression sets the signal and then yields true as the callback's result.
  auto set = [](void* user, void*) { return static_cast<core::Signal*>(user)->Set(true), true; };
  EXPECT_TRUE(EventQueue_Add(queue, &ran, nullptr, 0, set));
  EXPECT_TRUE(ran.Wait(-1));
  EventQueue_Release(&queue);
  EXPECT_TRUE(Thread_SignalExit(id));
  ASSERT_TRUE(Thread_Join(-1, &handle));
  // The joined thread is no longer registered, so there is nobody to ask.
  EXPECT_FALSE(Thread_SignalExit(id));
}

// Queues one event that is due and one due in 5.0, then returns without a tick, so both are left
// to the drain that follows the thread function.
void* PostToSelfAndReturn(void* user) {
  auto* script = static_cast<Script*>(user);
  EventQueue* queue = Thread_GetEventQueue(Thread_GetCurrentId());
  EventQueue_Add(queue, script, nullptr, 0, CountEvent);
  EventQueue_AddDelay(queue, script, 5.0, nullptr, 0, CountEvent);
  EventQueue_Release(&queue);
  return nullptr;
}

TEST_F(ThreadConcurrencyTest, EventsPostedWhileEndingRunBeforeJoinReturns) {
  test::FakeTime clock;
  Script script;
  void* handle = nullptr;
  ASSERT_TRUE(Thread_Begin(&handle, &script, PostToSelfAndReturn));
  // The delayed event keeps the final drain waiting.
  while (script.events.load() < 1) std::this_thread::yield();
  EXPECT_FALSE(Thread_Join(0, &handle));
  clock.Advance(5.0);
  ASSERT_TRUE(Thread_Join(-1, &handle));
  EXPECT_EQ(script.events, 2);
}

// The delayed event is queued before the wait for go. Once the function returns, it keeps the
// drain alive until the test moves the fake clock, however long the test takes to get there.
void* KeepDrainingForFiveSeconds(void* user) {
  auto* script = static_cast<Script*>(user);
  EventQueue* queue = Thread_GetEventQueue(Thread_GetCurrentId());
  EventQueue_AddDelay(queue, script, 5.0, nullptr, 0, CountEvent);
  EventQueue_Release(&queue);
  script->go.Wait(-1);
  return nullptr;
}

TEST_F(ThreadConcurrencyTest, EventsPostedAfterUnregisteringRunInTheFinalDrain) {
  test::FakeTime clock;
  Script script;
  void* handle = nullptr;
  ASSERT_TRUE(Thread_Begin(&handle, &script, KeepDrainingForFiveSeconds));
  const int id = Thread_GetId(handle);
  EventQueue* queue = Thread_GetEventQueue(id);
  ASSERT_NE(queue, nullptr);
  script.go.Set(true);
  // The thread drops out of the registry at some moment after go, so the loop asks until its id
  // finds no queue. A lookup that still succeeds gives another reference, which has to be
  // released.
  while (EventQueue* gone = Thread_GetEventQueue(id)) {
    EventQueue_Release(&gone);
    std::this_thread::yield();
  }
  // By id the thread is gone, but the reference taken earlier still reaches the queue being
  // drained. The event added through it runs together with the delayed one, which makes 2.
  EXPECT_FALSE(EventQueue_AddProcessByThreadId(id, &script, [](void*) { return true; }));
  EXPECT_TRUE(EventQueue_Add(queue, &script, nullptr, 0, CountEvent));
  EventQueue_Release(&queue);
  clock.Advance(5.0);
  ASSERT_TRUE(Thread_Join(-1, &handle));
  EXPECT_EQ(script.events, 2);
}

// Runs on the ending thread during its drain and adds an event to the main thread's queue.
bool PostToGlobal(void* user, void* data) {
  return EventQueue_Add(nullptr, user, nullptr, 0, CountEvent);
}

void* LeaveAnEventThatPostsToTheMainThread(void* user) {
  EventQueue* queue = Thread_GetEventQueue(Thread_GetCurrentId());
  EventQueue_Add(queue, user, nullptr, 0, PostToGlobal);
  EventQueue_Release(&queue);
  return nullptr;
}

TEST_F(ThreadConcurrencyTest, FinalEventsMayPostToOtherQueues) {
  Script script;
  void* handle = nullptr;
  ASSERT_TRUE(Thread_Begin(&handle, &script, LeaveAnEventThatPostsToTheMainThread));
  ASSERT_TRUE(Thread_Join(-1, &handle));
  // The drain is over when the join returns, so the wake-up has been made and CountEvent waits in
  // the global queue for the pump.
  EXPECT_GE(main_.EventWakes(), 1);
  EXPECT_TRUE(main_.Pump());
  EXPECT_EQ(script.events, 1);
}

void* RecordNice(void* user) {
  // On Linux the nice value belongs to a single thread, and a thread id given to getpriority reads
  // that thread's own value.
  static_cast<Script*>(user)->nice = getpriority(PRIO_PROCESS, gettid());
  return nullptr;
}

TEST_F(ThreadConcurrencyTest, LowerPriorityThreadsRunBelowTheirStarter) {
  const int starter = getpriority(PRIO_PROCESS, gettid());
  // A higher nice value means a lower priority. PRIO_MAX is 20 and the highest usable value 19, so
  // a starter at 19 leaves no room for a lower thread.
  if (starter >= PRIO_MAX - 1) GTEST_SKIP() << "already at the lowest priority";
  Script normal, lower;
  void* handle = nullptr;
  ASSERT_TRUE(Thread_BeginEx(&handle, false, &normal, RecordNice));
  ASSERT_TRUE(Thread_Join(-1, &handle));
  ASSERT_TRUE(Thread_BeginEx(&handle, true, &lower, RecordNice));
  ASSERT_TRUE(Thread_Join(-1, &handle));
  EXPECT_EQ(normal.nice, starter);
  EXPECT_GT(lower.nice, starter);
}

TEST(ThreadDeathTest, BrokenPreconditionsStopTheProcess) {
  EXPECT_DEATH(
      {
        Thread_Init();
        Thread_Init();
      },
      "Assertion failed \\(!g_thread.initialized\\) Thread already initialized");
  // The double Thread_Init above ran in a child process, so this process is still not initialised
  // and the removal has nothing to undo.
  EXPECT_DEATH(Thread_Remove(), "Assertion failed \\(g_thread.initialized\\) Thread not initialized");
  EXPECT_DEATH(Thread_Begin(nullptr, nullptr, WaitForGo), "Pointer is NULL");
  void* handle = nullptr;
  EXPECT_DEATH(Thread_Begin(&handle, nullptr, nullptr), "Pointer is NULL");
  EXPECT_DEATH(Thread_Join(0, nullptr), "Pointer is NULL");
  // A handle that is not null is checked for the mark of a thread record before it is used; a null
  // one would simply join at once.
  uint32_t not_a_thread[4] = {0x12345678};
  handle = not_a_thread;
  EXPECT_DEATH(Thread_Join(0, &handle), "Class mismatch pointer \\(0x.*: expected 0x25b3fa47 but was 0x12345678\\)");
}

}  // namespace
