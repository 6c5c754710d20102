/*
 * Checks how an EventQueue stores callbacks with their data, runs them at a flush and cancels them
 * by user. The order tests add events that append a letter to a Trace, flush, and compare the
 * string; a flush returns true when no event is left waiting. Tests of timing move a fake clock by
 * hand instead of sleeping. Later tests pass null, meaning the global queue of the main thread,
 * pump it through test::MainThread and count the wake-ups that adds cause, some of them with other
 * threads adding or cancelling meanwhile.
 */
#include "core/runtime/debug.h"
#include "core/threads/eventqueue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "core/core.h"
#include "core/threads/signal.h"
#include "core/threads/thread.h"
#include "tests/support/core_environment.h"
#include "tests/support/fake_time.h"
#include "tests/support/main_thread.h"

namespace {

// Records the order in which events of one test ran.
struct Trace {
  std::string order;
  EventQueue* queue = nullptr;
};

// An event whose user is a Trace and whose data is the letter to record.
bool Record(void* user, void* data) {
  static_cast<Trace*>(user)->order += *static_cast<char*>(data);
  return true;
}

// Passes the address of its own parameter, which is gone once the function returns. This works
// because the queue copies the byte during the add; Record later reads the copy.
bool AddLetter(EventQueue* queue, Trace* trace, char letter) {
  return EventQueue_Add(queue, trace, &letter, 1, Record);
}

class EventQueueTest : public ::testing::Test {
 protected:
  EventQueueTest() { trace_.queue = queue_; }
  ~EventQueueTest() override { EventQueue_Release(&queue_); }

  // Declared before queue_, so the fake time is in force when the queue is created and lasts until
  // after the destructor body has released it. The constructor body can use queue_ because members
  // are initialised first.
  test::FakeTime clock_;
  EventQueue* queue_ = EventQueue_Create();
  Trace trace_;
};

TEST_F(EventQueueTest, EventGetsItsOwnCopyOfSixtyFourBytes) {
  unsigned char data[kEventQueueMaxData];
  // Byte i holds i + 1, so no expected value is zero. If the queue kept the pointer instead of a
  // copy, the memset after the add would turn every byte into a mismatch.
  for (int i = 0; i < kEventQueueMaxData; ++i) data[i] = static_cast<unsigned char>(i + 1);
  struct Seen {
    unsigned char bytes[kEventQueueMaxData];
    void* user;
  } seen{};
  auto copy = [](void* user, void* event_data) {
    std::memcpy(static_cast<Seen*>(user)->bytes, event_data, kEventQueueMaxData);
    static_cast<Seen*>(user)->user = user;
    return true;
  };
  ASSERT_TRUE(EventQueue_Add(queue_, &seen, data, sizeof data, copy));
  std::memset(data, 0, sizeof data);
  EXPECT_TRUE(EventQueue_Flush(queue_));
  EXPECT_EQ(seen.user, &seen);
  for (int i = 0; i < kEventQueueMaxData; ++i) EXPECT_EQ(seen.bytes[i], i + 1) << i;
}

TEST_F(EventQueueTest, DataBeyondTheCopiedBytesIsZero) {
  const char data[3] = {'a', 'b', 'c'};
  std::string seen;
  auto copy = [](void* user, void* event_data) {
    // The explicit length takes in the zero bytes too; without it the string would end at the
    // first zero and the padding would go unchecked.
    static_cast<std::string*>(user)->assign(static_cast<char*>(event_data), kEventQueueMaxData);
    return true;
  };
  ASSERT_TRUE(EventQueue_Add(queue_, &seen, data, sizeof data, copy));
  EXPECT_TRUE(EventQueue_Flush(queue_));
  EXPECT_EQ(seen, std::string("abc") + std::string(kEventQueueMaxData - 3, '\0'));
}

TEST_F(EventQueueTest, FlushOfAnEmptyQueueIsDone) { EXPECT_TRUE(EventQueue_Flush(queue_)); }

TEST_F(EventQueueTest, DelayedEventWaitsForItsTime) {
  char letter = 'd';
  ASSERT_TRUE(EventQueue_AddDelay(queue_, &trace_, 0.5, &letter, 1, Record));
  // 0.1 of the 0.5 has passed, so the flush keeps the event and returns false. Another 0.4 brings
  // the clock to the due time.
  clock_.Advance(0.1);
  EXPECT_FALSE(EventQueue_Flush(queue_));
  EXPECT_EQ(trace_.order, "");
  clock_.Advance(0.4);
  EXPECT_TRUE(EventQueue_Flush(queue_));
  EXPECT_EQ(trace_.order, "d");
}

TEST_F(EventQueueTest, EventAtAGivenTimeRunsFromThatTimeOn) {
  char letter = 't';
  // AddTime takes a point on the clock, not a delay. After 1.0 the event is still 1.0 away; after
  // 2.5 it is overdue and runs at the next flush.
  ASSERT_TRUE(EventQueue_AddTime(queue_, &trace_, Time_GetCurrent() + 2.0, &letter, 1, Record));
  clock_.Advance(1.0);
  EXPECT_FALSE(EventQueue_Flush(queue_));
  clock_.Advance(1.5);
  EXPECT_TRUE(EventQueue_Flush(queue_));
  EXPECT_EQ(trace_.order, "t");
}

TEST_F(EventQueueTest, DueEventsRunInTheOrderTheyWereAdded) {
  for (char letter : std::string("abcde")) AddLetter(queue_, &trace_, letter);
  EXPECT_TRUE(EventQueue_Flush(queue_));
  EXPECT_EQ(trace_.order, "abcde");
}

// An event that is not due neither blocks the ones behind it nor loses its place. The first flush
// passes over 'w' and runs 'a'; at the second 'w' is due and was added before 'b', hence "awb".
TEST_F(EventQueueTest, WaitingEventKeepsItsPlaceAheadOfLaterOnes) {
  char letter = 'w';
  EventQueue_AddDelay(queue_, &trace_, 1.0, &letter, 1, Record);
  AddLetter(queue_, &trace_, 'a');
  EXPECT_FALSE(EventQueue_Flush(queue_));
  clock_.Advance(1.0);
  AddLetter(queue_, &trace_, 'b');
  EXPECT_TRUE(EventQueue_Flush(queue_));
  EXPECT_EQ(trace_.order, "awb");
}

bool AddOne(void* user, void* data) {
  auto* trace = static_cast<Trace*>(user);
  trace->order += '1';
  return AddLetter(trace->queue, trace, 'x');
}

// Two events go in and one is left behind, so the queue is no longer after the pass than before
// it. The new event then waits for the next flush, and false reports that it is still there.
TEST_F(EventQueueTest, EventAddedByACallbackRunsInTheNextFlush) {
  EventQueue_Add(queue_, &trace_, nullptr, 0, AddOne);
  AddLetter(queue_, &trace_, 'b');
  EXPECT_FALSE(EventQueue_Flush(queue_));
  EXPECT_EQ(trace_.order, "1b");
  EXPECT_TRUE(EventQueue_Flush(queue_));
  EXPECT_EQ(trace_.order, "1bx");
}

// Adds two events for the one being run. Queued alone, it leaves the queue longer than the flush
// found it, which is the case that calls for a second pass.
bool AddTwo(void* user, void* data) {
  auto* trace = static_cast<Trace*>(user);
  trace->order += '2';
  AddLetter(trace->queue, trace, 'x');
  return AddLetter(trace->queue, trace, 'y');
}

TEST_F(EventQueueTest, QueueGrowingDuringAFlushGetsASecondPassAndOneWarning) {
  test::ScopedCore console(kDebugFlagConsole);
  EventQueue_SetName(queue_, "Growing");
  testing::internal::CaptureStdout();
  EventQueue_Add(queue_, &trace_, nullptr, 0, AddTwo);
  EXPECT_TRUE(EventQueue_Flush(queue_));
  EXPECT_EQ(trace_.order, "2xy");
  // The same growth again must run the same second pass, but without repeating the warning for
  // this queue.
  EventQueue_Add(queue_, &trace_, nullptr, 0, AddTwo);
  EXPECT_TRUE(EventQueue_Flush(queue_));
  EXPECT_EQ(trace_.order, "2xy2xy");
  const std::string out = testing::internal::GetCapturedStdout();
  const std::string warning = "Detected the increase of event queue [Growing] while flushing events";
  const size_t first = out.find(warning);
  // Stops here if nothing was found: npos + 1 wraps to 0, and the next check would search the text
  // from its start.
  ASSERT_NE(first, std::string::npos) << out;
  EXPECT_EQ(out.find(warning, first + 1), std::string::npos) << out;
}

struct Cancel {
  Trace* trace;
  void* victim;
};

// Cancels from inside a callback, on the thread that is flushing. Such a removal must not wait for
// the flush to end, as one from another thread does, or it would wait for itself.
bool CancelVictim(void* user, void* data) {
  auto* cancel = static_cast<Cancel*>(user);
  cancel->trace->order += 'c';
  return EventQueue_RemoveInstance(cancel->trace->queue, cancel->victim);
}

TEST_F(EventQueueTest, RemoveInstanceInsideAnEventStopsLaterEventsOfTheSameFlush) {
  Trace victim;
  Cancel cancel{&trace_, &victim};
  EventQueue_Add(queue_, &cancel, nullptr, 0, CancelVictim);
  AddLetter(queue_, &victim, 'v');
  char letter = 'l';
  EventQueue_AddDelay(queue_, &victim, 1.0, &letter, 1, Record);
  AddLetter(queue_, &trace_, 'a');
  // Four events are queued: the cancelling one, 'v', the delayed 'l' and 'a'. The first removes
  // both of the victim's, so only 'a' follows, and the flush returns true because 'l' no longer
  // waits.
  EXPECT_TRUE(EventQueue_Flush(queue_));
  EXPECT_EQ(trace_.order, "ca");
  // Moves past the time of 'l' to show that the removal took the delayed event as well as the due
  // one.
  clock_.Advance(1.0);
  EXPECT_TRUE(EventQueue_Flush(queue_));
  EXPECT_EQ(victim.order, "");
}

TEST_F(EventQueueTest, RemoveInstanceCancelsOnlyThatUser) {
  Trace other;
  AddLetter(queue_, &trace_, 'a');
  AddLetter(queue_, &other, 'o');
  AddLetter(queue_, &trace_, 'b');
  // Events are matched by their user pointer, so both of trace_'s go although another user's event
  // lies between them.
  EXPECT_TRUE(EventQueue_RemoveInstance(queue_, &trace_));
  EXPECT_TRUE(EventQueue_Flush(queue_));
  EXPECT_EQ(trace_.order, "");
  EXPECT_EQ(other.order, "o");
}

struct Processed {
  std::atomic<int> runs{0};
  EventQueue* queue = nullptr;
  bool again = false;
};

bool Process(void* user) {
  auto* processed = static_cast<Processed*>(user);
  processed->runs++;
  // Asks for itself once more. The flag is cleared first so that the chain ends after one repeat.
  // A test that sets it must also set queue, since a null queue would mean the global one.
  if (processed->again) {
    processed->again = false;
    EventQueue_AddProcess(processed->queue, processed, Process);
  }
  return true;
}

// The same effect under another function address, so that two requests for one user can differ in
// their callback alone.
bool OtherProcess(void* user) { return Process(user); }

// Requests merge only when user and callback both match. The three for processed with Process
// become one run and OtherProcess adds another, which makes 2; other_user has its own single run.
TEST_F(EventQueueTest, IdenticalProcessRequestsRunOnce) {
  Processed processed, other_user;
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(EventQueue_AddProcess(queue_, &processed, Process));
  EXPECT_TRUE(EventQueue_AddProcess(queue_, &processed, OtherProcess));
  EXPECT_TRUE(EventQueue_AddProcess(queue_, &other_user, Process));
  EXPECT_TRUE(EventQueue_Flush(queue_));
  EXPECT_EQ(processed.runs, 2);
  EXPECT_EQ(other_user.runs, 1);
}

TEST_F(EventQueueTest, ProcessRequestedFromItsOwnRunRunsAgainNextFlush) {
  Processed processed;
  processed.queue = queue_;
  processed.again = true;
  EventQueue_AddProcess(queue_, &processed, Process);
  // A request made during the run must not merge with the one being run, or it would be lost. One
  // request went in and one is left, so the queue has not grown and the repeat waits for the next
  // flush.
  EXPECT_FALSE(EventQueue_Flush(queue_));
  EXPECT_EQ(processed.runs, 1);
  EXPECT_TRUE(EventQueue_Flush(queue_));
  EXPECT_EQ(processed.runs, 2);
}

TEST_F(EventQueueTest, CancelledProcessRequestIsNotReused) {
  Processed processed;
  EventQueue_AddProcess(queue_, &processed, Process);
  EventQueue_RemoveInstance(queue_, &processed);
  // This add must count as a new request. If it merged with the cancelled one, the callback would
  // not run at all and runs would stay 0.
  EventQueue_AddProcess(queue_, &processed, Process);
  EXPECT_TRUE(EventQueue_Flush(queue_));
  EXPECT_EQ(processed.runs, 1);
}

TEST_F(EventQueueTest, ReleasingAQueueFreesItsEventsUnrun) {
  EventQueue* queue = EventQueue_Create();
  // A second counted reference to the same queue. The first release only drops that reference and
  // clears the caller's pointer; the last one frees the queue together with the due and the
  // delayed event.
  EventQueue* second = EventQueue_AddRef(queue);
  AddLetter(queue, &trace_, 'a');
  char letter = 'd';
  EventQueue_AddDelay(queue, &trace_, 1.0, &letter, 1, Record);
  EventQueue_Release(&second);
  EXPECT_EQ(second, nullptr);
  EventQueue_Release(&queue);
  EXPECT_EQ(queue, nullptr);
  // The pointer is already null, and releasing it again is allowed. A null address of the pointer,
  // by contrast, is fatal, as the death test shows.
  EventQueue_Release(&queue);
  EXPECT_EQ(trace_.order, "");
}

// main_ makes the thread that runs the test the main thread for the length of one test, so a null
// queue has an owner. Tests that need to move the clock create their own FakeTime.
class GlobalEventQueueTest : public ::testing::Test {
 protected:
  test::MainThread main_;
  Trace trace_;
};

TEST_F(GlobalEventQueueTest, NullMeansTheGlobalQueueOfTheMainThread) {
  EXPECT_TRUE(EventQueue_Init());
  EXPECT_EQ(EventQueue_GetThreadId(nullptr), Thread_GetMainId());
  EXPECT_STREQ(EventQueue_GetName(nullptr), "Global");
  Processed processed;
  // The main thread's id leads to the same global queue as null does, so one pump runs both this
  // request and the letter.
  EXPECT_TRUE(EventQueue_AddProcessByThreadId(Thread_GetMainId(), &processed, Process));
  AddLetter(nullptr, &trace_, 'g');
  EXPECT_TRUE(main_.Pump());
  EXPECT_EQ(processed.runs, 1);
  EXPECT_EQ(trace_.order, "g");
}

TEST_F(GlobalEventQueueTest, DueEventsWakeTheMainThreadAndLaterOnesDoNot) {
  test::FakeTime clock;
  char letter = 'd';
  EventQueue_AddDelay(nullptr, &trace_, 1.0, &letter, 1, Record);
  EXPECT_EQ(main_.EventWakes(), 0);
  AddLetter(nullptr, &trace_, 'a');
  EXPECT_EQ(main_.EventWakes(), 1);
  // Consumes the wake-up that 'a' caused. The pump then runs 'a' but returns false, since 'd'
  // still waits for its time.
  EXPECT_TRUE(Thread_Wait(0));
  EXPECT_FALSE(main_.Pump());
  clock.Advance(1.0);
  EXPECT_TRUE(main_.Pump());
  EXPECT_EQ(trace_.order, "ad");
}

// An owner that sleeps until a time is woken by an event due before it (and
// only by those); the earliest due time is what it plans by.
TEST_F(GlobalEventQueueTest, AnOwnerSleepingLongIsWokenByAnEarlierDelayedEvent) {
  test::FakeTime clock;
  double due = 0;
  EXPECT_FALSE(EventQueue_GetNextDueTime(nullptr, &due));
  char letter = 'l';
  const double now = Time_GetCurrent();
  EventQueue_AddDelay(nullptr, &trace_, 60.0, &letter, 1, Record);
  EXPECT_EQ(main_.EventWakes(), 0) << "no sleep announced: a delayed event wakes nobody";
  ASSERT_TRUE(EventQueue_GetNextDueTime(nullptr, &due));
  EXPECT_DOUBLE_EQ(due, now + 60.0);
  // Announces a sleep until 60.0 from now. From here on a delayed event wakes the owner if it is
  // due before that: the one at 90.0 does not, the one at 5.0 does.
  EXPECT_TRUE(EventQueue_SetOwnerWakeTime(nullptr, now + 60.0));
  EventQueue_AddDelay(nullptr, &trace_, 90.0, &letter, 1, Record);
  EXPECT_EQ(main_.EventWakes(), 0) << "due after the planned wake";
  letter = 'e';
  EventQueue_AddDelay(nullptr, &trace_, 5.0, &letter, 1, Record);
  EXPECT_EQ(main_.EventWakes(), 1);
  // The event added last is now the earliest, so the due time follows the clock and not the order
  // of the adds.
  ASSERT_TRUE(EventQueue_GetNextDueTime(nullptr, &due));
  EXPECT_DOUBLE_EQ(due, now + 5.0);
  // A cancelled event is no reason to wake.
  EventQueue_RemoveInstance(nullptr, &trace_);
  EXPECT_FALSE(EventQueue_GetNextDueTime(nullptr, &due));
  // Withdraws the announced sleep: no event can be due before minus infinity, so a delayed event
  // wakes nobody again.
  EXPECT_TRUE(EventQueue_SetOwnerWakeTime(nullptr, -std::numeric_limits<double>::infinity()));
  EXPECT_TRUE(main_.Pump());
  EXPECT_EQ(trace_.order, "");
}

// The flush that a wake leads to takes every event added before it, so only
// the first add of a burst wakes; the first add after the take wakes again.
TEST_F(GlobalEventQueueTest, ABurstWakesOnceUntilTheNextFlush) {
  AddLetter(nullptr, &trace_, 'a');
  AddLetter(nullptr, &trace_, 'b');
  AddLetter(nullptr, &trace_, 'c');
  EXPECT_EQ(main_.EventWakes(), 1);
  EXPECT_TRUE(main_.Pump());
  EXPECT_EQ(trace_.order, "abc");
  AddLetter(nullptr, &trace_, 'd');
  EXPECT_EQ(main_.EventWakes(), 2);
  EXPECT_TRUE(main_.Pump());
  EXPECT_EQ(trace_.order, "abcd");
}

TEST_F(GlobalEventQueueTest, RemoveInstanceByThreadIdOfTheMainThreadUsesTheGlobalQueue) {
  AddLetter(nullptr, &trace_, 'a');
  EXPECT_TRUE(EventQueue_RemoveInstanceByThreadId(Thread_GetMainId(), &trace_));
  EXPECT_TRUE(main_.Pump());
  EXPECT_EQ(trace_.order, "");
  // No thread has the id -1, so there is no queue to act on and both calls return false.
  EXPECT_FALSE(EventQueue_RemoveInstanceByThreadId(-1, &trace_));
  EXPECT_FALSE(EventQueue_AddProcessByThreadId(-1, &trace_, OtherProcess));
}

// Gives the tests with extra threads a suite name of their own; it adds nothing to its base.
class EventQueueConcurrencyTest : public GlobalEventQueueTest {};

TEST_F(EventQueueConcurrencyTest, EventsFromManyThreadsAllRunOnTheOwner) {
  constexpr int kThreads = 4, kEach = 500;
  std::atomic<int> ran{0};
  std::atomic<int> wrong_thread{0};
  // The callback cannot capture, so the one user pointer has to lead to both counters.
  struct Counter {
    std::atomic<int>* ran;
    std::atomic<int>* wrong_thread;
  } counter{&ran, &wrong_thread};
  auto count = [](void* user, void*) {
    auto* c = static_cast<Counter*>(user);
    if (Thread_GetCurrentId() != Thread_GetMainId()) (*c->wrong_thread)++;
    (*c->ran)++;
    return true;
  };
  std::vector<std::thread> producers;
  for (int t = 0; t < kThreads; ++t)
    producers.emplace_back([&] {
      for (int i = 0; i < kEach; ++i) EventQueue_Add(nullptr, &counter, nullptr, 0, count);
    });
  // Pumps while the producers are still adding, so that adds and flushes overlap. Joining first
  // would leave nothing concurrent to test.
  EXPECT_TRUE(main_.PumpUntil([&] { return ran.load() == kThreads * kEach; }));
  for (auto& producer : producers) producer.join();
  // Runs whatever is still queued after the last add. An event queued twice would push the count
  // above 4 * 500 = 2000 here.
  main_.Pump();
  EXPECT_EQ(ran, kThreads * kEach);
  EXPECT_EQ(wrong_thread, 0);
}

// Runs on the owner while another thread tries to cancel.
struct Blocker {
  core::Signal inside{false};
  std::atomic<bool> remover_started{false};
  std::atomic<bool> remover_returned{false};
  std::atomic<bool> returned_during_flush{false};
};

// Reports that a flush is under way, waits until the remover is about to make its call, then
// yields 1000 times to give that call a chance to return too early. The yields only make such an
// error likely to show; a removal that waits passes under any scheduling.
bool Block(void* user, void* data) {
  auto* blocker = static_cast<Blocker*>(user);
  blocker->inside.Set(true);
  while (!blocker->remover_started) std::this_thread::yield();
  for (int i = 0; i < 1000; ++i) std::this_thread::yield();
  if (blocker->remover_returned) blocker->returned_during_flush = true;
  return true;
}

TEST_F(EventQueueConcurrencyTest, RemoveInstanceFromAnotherThreadWaitsForTheFlushInProgress) {
  test::FakeTime clock;
  Blocker blocker;
  Trace victim;
  EventQueue_Add(nullptr, &blocker, nullptr, 0, Block);
  char letter = 'l';
  EventQueue_AddDelay(nullptr, &victim, 1.0, &letter, 1, Record);
  std::thread remover([&] {
    blocker.inside.Wait(-1);
    blocker.remover_started = true;
    EventQueue_RemoveInstance(nullptr, &victim);
    blocker.remover_returned = true;
  });
  // False because the victim's event is still queued when this flush ends: it is not due, and its
  // removal has to wait until the flush is over.
  EXPECT_FALSE(main_.Pump());
  remover.join();
  EXPECT_FALSE(blocker.returned_during_flush);
  clock.Advance(1.0);
  EXPECT_TRUE(main_.Pump());
  EXPECT_EQ(victim.order, "");
}

TEST_F(EventQueueConcurrencyTest, ConcurrentProcessRequestsCoalesce) {
  Processed processed;
  std::vector<std::thread> producers;
  for (int t = 0; t < 4; ++t)
    producers.emplace_back([&] {
      for (int i = 0; i < 200; ++i) EventQueue_AddProcess(nullptr, &processed, Process);
    });
  // All 800 requests are in before the pump, which is what makes exactly one run certain. With a
  // pump running alongside, a request made after the flush had taken the earlier one would rightly
  // run again.
  for (auto& producer : producers) producer.join();
  EXPECT_TRUE(main_.Pump());
  EXPECT_EQ(processed.runs, 1);
}

bool Nothing(void* user, void* data) { return true; }

// EXPECT_DEATH runs its statement in a child process, so the queue stays usable here for the
// checks that follow and is released at the end.
TEST(EventQueueDeathTest, BrokenPreconditionsStopTheProcess) {
  EventQueue* queue = EventQueue_Create();
  // One byte more than an event can hold; the full kEventQueueMaxData bytes are accepted.
  char data[kEventQueueMaxData + 1] = {};
  EXPECT_DEATH(EventQueue_Add(queue, nullptr, data, sizeof data, Nothing),
               "Assertion failed \\(user_data_size <= countof\\(Event::user_data_\\)\\) Event exceed max size");
  EXPECT_DEATH(
      {
        std::thread other([&] { EventQueue_Flush(queue); });
        other.join();
      },
      "Assertion failed \\(Thread_GetCurrentId\\(\\) == thread_id\\) Unable to flush event queue on invalid thread");
  // No MainThread exists in this test, so null finds no global queue and the add is fatal.
  EXPECT_DEATH(EventQueue_Add(nullptr, nullptr, nullptr, 0, Nothing), "Pointer is NULL");
  EXPECT_DEATH(EventQueue_Release(nullptr), "Pointer is NULL");
  // A queue is recognised by a mark in its memory. The value in the first word is the one that a
  // thread handle is expected to carry, so it is reported as a mismatch.
  uint32_t not_a_queue[4] = {0x25b3fa47};
  EXPECT_DEATH(EventQueue_Flush(reinterpret_cast<EventQueue*>(not_a_queue)),
               "Class mismatch pointer \\(0x.*: expected 0xc97be418 but was 0x25b3fa47\\)");
  EXPECT_DEATH(EventQueue_SetName(queue, nullptr), "Pointer is NULL");
  EventQueue_Release(&queue);
}

}  // namespace
