/*
 * Runs jobs on ConcurrentQueue workers and checks their order, the number of workers, hand-off to
 * the same worker, waits in groups, held wake-ups and fatal misuse. Jobs are function pointers
 * with a user pointer, so the tests queue addresses of their own locals and rely on
 * ConcurrentQueue_Delete, which finishes queued jobs before it returns, to make the results
 * complete. A Record gathers what ran and on which thread, and its gate keeps workers busy until a
 * test opens it.
 */
#include "core/threads/concurrent-queue.h"

#include <gtest/gtest.h>
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "core/platform/platform-info.h"
#include "core/threads/signal.h"
#include "tests/support/death_cases.h"

namespace {

// Shared by the jobs and the test thread. The two vectors grow together under the mutex, so index
// i describes the same job in both; the tests read them without the lock only after Delete has
// returned. The gate is manual-reset: one Set lets through every worker that waits on it.
struct Record {
  std::mutex mutex;
  std::vector<int> order;
  std::vector<std::thread::id> threads;
  ConcurrentQueue* queue = nullptr;
  core::Signal gate{false};
};

struct Item {
  Record* record;
  int number;
};

void Note(void* user) {
  auto* item = static_cast<Item*>(user);
  std::lock_guard guard(item->record->mutex);
  item->record->order.push_back(item->number);
  item->record->threads.push_back(std::this_thread::get_id());
}

void WaitForGate(void* user) { static_cast<Record*>(user)->gate.Wait(-1); }

TEST(ConcurrentQueueTest, OneWorkerRunsJobsInQueueOrderAndDeleteRunsTheRest) {
  Record record;
  ConcurrentQueue* queue = ConcurrentQueue_Create("test.fifo", 1);
  EXPECT_STREQ(ConcurrentQueue_GetLabel(queue), "test.fifo");
  // With the only worker held at the gate, none of the 50 notes can run before the gate opens.
  ConcurrentQueue_Async(queue, &record, WaitForGate);
  std::vector<Item> items;
  for (int i = 0; i < 50; ++i) items.push_back({&record, i});
  // Queued only once the vector has its final size: a push_back that reallocated would leave
  // earlier jobs with pointers to freed Items.
  for (Item& item : items) ConcurrentQueue_Async(queue, &item, Note);
  EXPECT_EQ(ConcurrentQueue_GetWorkerCount(queue), 1);
  record.gate.Set(true);
  EXPECT_TRUE(ConcurrentQueue_Delete(&queue));
  EXPECT_EQ(queue, nullptr);
  ASSERT_EQ(record.order.size(), 50u);
  EXPECT_TRUE(std::is_sorted(record.order.begin(), record.order.end()));
  // The first call set the pointer to null, and deleting through a null queue pointer still
  // reports success.
  EXPECT_TRUE(ConcurrentQueue_Delete(&queue));
}

TEST(ConcurrentQueueTest, TheDefaultMaximumIsTwoPerProcessorAndAtLeastEight) {
  ConcurrentQueue* queue = ConcurrentQueue_Create("test.default", 0);
  int processors = 1;
  Platform_GetCPUCount(&processors);
  // A maximum of 0 at creation asks for the default: 2 processors give max(8, 4) = 8, and 16 give
  // 32.
  EXPECT_EQ(ConcurrentQueue_GetMaximumWorkers(queue), std::max(8, 2 * processors));
  EXPECT_EQ(ConcurrentQueue_GetWorkerCount(queue), 0);  // started lazily
  ConcurrentQueue_Delete(&queue);
}

struct HandOff {
  Record* record;
  Item first;
  Item second;
};

// Hands the second item on while its own job still runs and notes the first only afterwards. The
// order 1, 2 thus shows that the hand-off waited for the current job to end; with 4 workers
// allowed, an ordinary job could have started elsewhere at once.
void QueueSecondAfterCurrent(void* user) {
  auto* hand_off = static_cast<HandOff*>(user);
  ConcurrentQueue_AsyncAfterCurrent(hand_off->record->queue, &hand_off->second, Note);
  Note(&hand_off->first);  // still before the hand-off runs
}

TEST(ConcurrentQueueConcurrencyTest, AJobHandedOnRunsOnTheSameWorkerAfterIt) {
  Record record;
  record.queue = ConcurrentQueue_Create("test.handoff", 4);
  HandOff hand_off{&record, {&record, 1}, {&record, 2}};
  ConcurrentQueue_Async(record.queue, &hand_off, QueueSecondAfterCurrent);
  // Delete may be called before the first job has run, so it must also finish the job which that
  // one hands on.
  ConcurrentQueue_Delete(&record.queue);
  ASSERT_EQ(record.order, (std::vector<int>{1, 2}));
  EXPECT_EQ(record.threads[0], record.threads[1]);

  // From a thread that is no worker it is an ordinary job.
  Record other;
  other.queue = ConcurrentQueue_Create("test.handoff2", 2);
  Item item{&other, 7};
  ConcurrentQueue_AsyncAfterCurrent(other.queue, &item, Note);
  ConcurrentQueue_Delete(&other.queue);
  EXPECT_EQ(other.order, std::vector<int>{7});
  EXPECT_NE(other.threads[0], std::this_thread::get_id());
}

struct WaitsForItsOwn {
  ConcurrentQueue* queue;
  core::QueueGroup group;
  std::atomic<bool> waited{false};
};

// With a maximum of 2, a second worker can run the Leave while the first blocks in Wait. If the
// inner job stayed with the waiting worker, Wait would reach its limit and return false.
TEST(ConcurrentQueueConcurrencyTest, AJobMayWaitInAGroupForAJobItQueued) {
  WaitsForItsOwn state;
  state.queue = ConcurrentQueue_Create("test.wait-own", 2);
  ConcurrentQueue_Async(state.queue, &state, [](void* user) {
    auto* self = static_cast<WaitsForItsOwn*>(user);
    self->group.Enter();
    // Would be this worker's next job; the wait hands it to another worker.
    ConcurrentQueue_Async(self->queue, &self->group, [](void* group) { static_cast<core::QueueGroup*>(group)->Leave(); });
    self->waited = self->group.Wait(10000);
  });
  ConcurrentQueue_Delete(&state.queue);
  EXPECT_TRUE(state.waited.load());
}

// Three of the four possible workers are stuck at the gate. The test waits for the last job before
// it opens the gate, since a worker freed earlier could run that job and hide a queue that fails
// to bring in a fourth.
TEST(ConcurrentQueueConcurrencyTest, BlockedWorkersDoNotHoldBackLaterJobs) {
  Record record;
  ConcurrentQueue* queue = ConcurrentQueue_Create("test.blocked", 4);
  for (int i = 0; i < 3; ++i) ConcurrentQueue_Async(queue, &record, WaitForGate);
  core::Signal ran(false);
  ConcurrentQueue_Async(queue, &ran, [](void* user) { static_cast<core::Signal*>(user)->Set(true); });
  EXPECT_TRUE(ran.Wait(10000));
  record.gate.Set(true);
  ConcurrentQueue_Delete(&queue);
}

// Without an allowance a wait ends at a count of 0. Here the count goes from 2 to 1 when the other
// thread leaves, which meets the allowance of 1 although one entry is still open.
TEST(ConcurrentQueueConcurrencyTest, AGroupWaitsUntilItsCountReachesTheAllowance) {
  core::QueueGroup group;
  EXPECT_TRUE(group.Wait(0));
  group.Enter();
  group.Enter();
  EXPECT_FALSE(group.Wait(0));
  std::atomic<int> allowed{1};
  std::thread leaver([&] { group.Leave(); });
  EXPECT_TRUE(group.Wait(-1, &allowed));
  leaver.join();
  EXPECT_EQ(group.Count(), 1);
  group.Leave();
  EXPECT_TRUE(group.Wait(-1));
}

// A queue of one worker that has run a job and then sleeps: only a wake-up
// gets it to a job queued now, since no other worker may start. On one
// processor (the worker inherits this thread's) it sleeps without spinning
// first. A held wake-up is made at the release, or at a wait in a group
// before it; in rounds, since a worker still on its way to sleep finds the
// job by itself.
TEST(ConcurrentQueueConcurrencyTest, HeldWakeUpsAreMadeAtTheReleaseOrBeforeAWait) {
  cpu_set_t all, one;
  ASSERT_EQ(sched_getaffinity(0, sizeof all, &all), 0);
  // Picks the first processor this thread may use. A fixed number could lie outside the allowed
  // set, and then sched_setaffinity would fail.
  CPU_ZERO(&one);
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (!CPU_ISSET(cpu, &all)) continue;
    CPU_SET(cpu, &one);
    break;
  }
  ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
  ConcurrentQueue* queue = ConcurrentQueue_Create("test.hold", 1);
  const auto set = [](void* user) { static_cast<core::Signal*>(user)->Set(true); };
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    // A first job makes sure that the worker exists; one that was only now being started would
    // find the next job without a wake-up.
    core::Signal warm(false);
    ConcurrentQueue_Async(queue, &warm, set);
    ASSERT_TRUE(warm.Wait(10000));
    // The worker, which this thread overtook when it set the signal, goes
    // on to its sleep.
    sched_yield();
    core::Signal released(false);
    ConcurrentQueue_HoldWakes(queue);
    // Holds nest: two holds need two releases, and the second release makes the wake-up.
    ConcurrentQueue_HoldWakes(queue);
    ConcurrentQueue_Async(queue, &released, set);
    ConcurrentQueue_ReleaseWakes(queue);  // the inner release wakes nobody yet
    ConcurrentQueue_ReleaseWakes(queue);
    ASSERT_TRUE(released.Wait(10000));

    core::QueueGroup group;
    ConcurrentQueue_HoldWakes(queue);
    group.Enter();
    ConcurrentQueue_Async(queue, &group, [](void* user) { static_cast<core::QueueGroup*>(user)->Leave(); });
    sched_yield();
    // The release comes after this wait, so the Leave can run only if Wait itself makes the held
    // wake-up. The result is kept in a variable because an ASSERT here would leave the test with
    // the hold still in place.
    const bool waited = group.Wait(10000);
    ConcurrentQueue_ReleaseWakes(queue);
    ASSERT_TRUE(waited);
  }
  ConcurrentQueue_Delete(&queue);
  sched_setaffinity(0, sizeof all, &all);
}

TEST(ConcurrentQueueDeathTest, BrokenPreconditionsAreFatal) {
  test::ExpectDeaths({
      {[] {
         core::QueueGroup group;
         group.Leave();
       },
       "Group left more often than entered"},
      {[] {
         // Static, because a lambda passed as a plain function pointer cannot capture, yet the job
         // has to name the queue.
         static ConcurrentQueue* queue = ConcurrentQueue_Create("test.self", 1);
         ConcurrentQueue_Async(queue, nullptr, [](void*) { ConcurrentQueue_Delete(&queue); });
         // Nobody sets this signal; it only keeps the process alive until the worker reaches the
         // fatal check.
         core::Signal never(false);
         never.Wait(10000);  // the worker dies first
       },
       "deleted from its own worker"},
      {[] {
         ConcurrentQueue* queue = ConcurrentQueue_Create("test.null", 1);
         ConcurrentQueue_Async(queue, nullptr, nullptr);
       },
       "Pointer is NULL"},
      {[] {
         ConcurrentQueue* queue = ConcurrentQueue_Create("test.release", 1);
         ConcurrentQueue_ReleaseWakes(queue);
       },
       "Wake-ups released without a hold"},
      {[] {
         // Holds nest for one queue but not across queues: while this thread holds the first, a
         // hold on the second is fatal.
         ConcurrentQueue* first = ConcurrentQueue_Create("test.hold1", 1);
         ConcurrentQueue* second = ConcurrentQueue_Create("test.hold2", 1);
         ConcurrentQueue_HoldWakes(first);
         ConcurrentQueue_HoldWakes(second);
       },
       "Wake-ups of another queue held"},
  });
}

}  // namespace
