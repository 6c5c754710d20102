/*
 * Checks how the notification center registers observers, delivers to them and queues for them.
 * Observers are registered by type, notification and sender with a user pointer, and the recorder
 * functions write each call through that pointer into a vector that the tests compare. A plain
 * fire on the main thread delivers before it returns; a delayed fire is queued until a pass, run
 * by NotificationCenter_Process or scheduled on the main thread, finds it due. The center is one
 * shared instance, so it has to be created before observers are added and removed before the next
 * test creates its own. Tests that depend on time install the fake clock before they fire, because
 * due times are taken from it.
 */
#include "core/notify/notification.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "core/data/dictionary.h"
#include "core/notify/notification-internal.h"
#include "core/runtime/time.h"
#include "core/threads/thread.h"
#include "tests/support/death_cases.h"
#include "tests/support/fake_time.h"
#include "tests/support/main_thread.h"

namespace {

// What observers saw, one line per call: "<tag>:<type>.<event>.<sender>".
struct Seen {
  std::vector<std::string> calls;
};

// Every tag yields a separate function, so observers that share one user pointer still differ in
// their callback. Removal compares both, which lets a test remove Record<'a'> and leave
// Record<'b'>.
template <char Tag>
bool Record(void* user, const char* type, const char* notification, const char* sender, void*) {
  static_cast<Seen*>(user)->calls.push_back(std::string(1, Tag) + ":" + type + "." + notification + "." + sender);
  return true;
}

// The main loop's pass: the global queue, then the center.
class NotificationTest : public ::testing::Test {
 protected:
  NotificationTest() { NotificationCenter_Init(); }
  // Runs before seen_ and main_ are destroyed, so observers may stay registered at the end of a
  // test without outliving the vector they write to.
  ~NotificationTest() override { NotificationCenter_Remove(); }
  void Pump() {
    // A zero-delay fire schedules a pass that this call already runs. The direct call below
    // ensures a pass even when nothing has scheduled one.
    main_.Pump();
    NotificationCenter_Process();
  }

  test::MainThread main_;
  Seen seen_;
};

// The observers are added in the reverse of the expected order, so the result can come only from
// the order in which the lists are visited. The one under Other shares type and sender but is not
// called.
TEST_F(NotificationTest, DeliveryRunsGlobalThenTypeEventThenSender) {
  NotificationCenter_AddInstanceObserver("Task", "Done", "abc", &seen_, Record<'s'>);
  NotificationCenter_AddObserver("Task", "Done", &seen_, Record<'t'>);
  NotificationCenter_AddInstanceObserver(nullptr, nullptr, nullptr, &seen_, Record<'g'>);
  NotificationCenter_AddInstanceObserver("Task", "Other", "abc", &seen_, Record<'x'>);
  NotificationCenter_Fire("Task", "Done", "abc", nullptr);
  EXPECT_EQ(seen_.calls, (std::vector<std::string>{"g:Task.Done.abc", "t:Task.Done.abc", "s:Task.Done.abc"}));
}

TEST_F(NotificationTest, KeysMatchWithoutCaseAndObserversSeeTheirRegisteredNames) {
  NotificationCenter_AddObserver("Task", "Done", &seen_, Record<'t'>);
  // The observer receives the type and notification as it registered them, not as they were fired,
  // and the null sender as Global.
  NotificationCenter_Fire("TASK", "done", nullptr, nullptr);
  EXPECT_EQ(seen_.calls, (std::vector<std::string>{"t:Task.Done.Global"}));
}

// Delivery visits the list of the Global sender and then that of the fired sender. Lookup ignores
// case, so global leads to the same list again and the single observer runs twice, each time with
// the sender as fired.
TEST_F(NotificationTest, SenderGlobalInOtherCaseCallsTheGlobalListTwice) {
  NotificationCenter_AddObserver("Task", "Done", &seen_, Record<'t'>);
  NotificationCenter_Fire("Task", "Done", "global", nullptr);
  EXPECT_EQ(seen_.calls, (std::vector<std::string>{"t:Task.Done.global", "t:Task.Done.global"}));
}

TEST_F(NotificationTest, FirstObserversRunAheadMostRecentFirst) {
  NotificationCenter_AddObserver("Task", "Done", &seen_, Record<'a'>);
  NotificationCenter_AddFirstObserver("Task", "Done", &seen_, Record<'b'>);
  // Registering under the sender name globalfirst also makes a first observer. Being newer than b,
  // it runs ahead of it: c, b, then the ordinary a and d in order of registration.
  NotificationCenter_AddInstanceObserver("Task", "Done", "globalfirst", &seen_, Record<'c'>);
  NotificationCenter_AddObserver("Task", "Done", &seen_, Record<'d'>);
  NotificationCenter_Fire("Task", "Done", nullptr, nullptr);
  std::string order;
  for (const std::string& call : seen_.calls) order += call[0];
  EXPECT_EQ(order, "cbad");
}

// Registering the same pair twice makes two entries, and each removal takes one. After the first
// removal a fire still makes one call; the second removal succeeds and a third finds nothing.
TEST_F(NotificationTest, RemovalMatchesUserAndCallbackOnce) {
  NotificationCenter_AddObserver("Task", "Done", &seen_, Record<'a'>);
  NotificationCenter_AddObserver("Task", "Done", &seen_, Record<'a'>);
  EXPECT_FALSE(NotificationCenter_RemoveObserver("Task", "Done", &seen_, Record<'b'>));
  EXPECT_FALSE(NotificationCenter_RemoveObserver("Task", "Other", &seen_, Record<'a'>));
  EXPECT_TRUE(NotificationCenter_RemoveObserver("task", "DONE", &seen_, Record<'a'>));
  NotificationCenter_Fire("Task", "Done", nullptr, nullptr);
  EXPECT_EQ(seen_.calls.size(), 1u);
  EXPECT_TRUE(NotificationCenter_RemoveObserver("Task", "Done", &seen_, Record<'a'>));
  EXPECT_FALSE(NotificationCenter_RemoveObserver("Task", "Done", &seen_, Record<'a'>));
  // The pass clears away the emptied list, so the observer added next has to work on a newly made
  // one.
  Pump();
  NotificationCenter_AddObserver("Task", "Done", &seen_, Record<'n'>);
  NotificationCenter_Fire("Task", "Done", nullptr, nullptr);
  EXPECT_EQ(seen_.calls.back()[0], 'n');
}

// The list for every notification may be emptied, freed and made again under
// any spelling of its names; deliveries follow it each time.
TEST_F(NotificationTest, ObserversOfEveryNotificationComeAndGo) {
  NotificationCenter_AddInstanceObserver(nullptr, nullptr, nullptr, &seen_, Record<'a'>);
  NotificationCenter_Fire("Task", "Done", nullptr, nullptr);
  EXPECT_TRUE(NotificationCenter_RemoveInstanceObserver("GLOBAL", "global", nullptr, &seen_, Record<'a'>));
  Pump();  // the emptied list is freed
  // No observer is left, so this fire records nothing and the expected calls go straight from a to
  // c.
  NotificationCenter_Fire("Task", "Done", nullptr, nullptr);
  NotificationCenter_AddInstanceObserver("global", "Global", "GLOBAL", &seen_, Record<'b'>);
  NotificationCenter_AddFirstObserver(nullptr, nullptr, &seen_, Record<'c'>);
  NotificationCenter_Fire("Task", "Done", "x", nullptr);
  EXPECT_EQ(seen_.calls, (std::vector<std::string>{"a:Task.Done.Global", "c:Task.Done.x", "b:Task.Done.x"}));
}

// Removes the second observer while the walk is at the first, and registers
// a third behind it.
bool RemoveNext(void* user, const char*, const char*, const char*, void*) {
  auto* seen = static_cast<Seen*>(user);
  seen->calls.push_back("r");
  NotificationCenter_RemoveObserver("Task", "Done", seen, Record<'b'>);
  // No entry was registered with a null user, so this has to leave the list alone, even right
  // after an entry was removed during the walk.
  NotificationCenter_RemoveObservers(nullptr);
  // Appended behind the current position, so the walk in progress still reaches it.
  NotificationCenter_AddObserver("Task", "Done", seen, Record<'c'>);
  // Removes the observer that is running. The walk has to continue past its own entry to reach c.
  NotificationCenter_RemoveObserver("Task", "Done", seen, RemoveNext);
  return true;
}

// The first fire records r, skips b although it was next in line, and goes on to c. After a pass
// only c is left, as the observer also removed itself.
TEST_F(NotificationTest, RemovalDuringAWalkSkipsTheEntryAndAddedEntriesRun) {
  NotificationCenter_AddObserver("Task", "Done", &seen_, RemoveNext);
  NotificationCenter_AddObserver("Task", "Done", &seen_, Record<'b'>);
  NotificationCenter_Fire("Task", "Done", nullptr, nullptr);
  EXPECT_EQ(seen_.calls, (std::vector<std::string>{"r", "c:Task.Done.Global"}));
  Pump();
  seen_.calls.clear();
  NotificationCenter_Fire("Task", "Done", nullptr, nullptr);
  EXPECT_EQ(seen_.calls, (std::vector<std::string>{"c:Task.Done.Global"}));
}

// Removal by user goes across types, notifications and senders: both entries of seen_ disappear,
// while the other user keeps its entry under the same Task and Done.
TEST_F(NotificationTest, RemoveObserversTakesEveryEntryOfTheUser) {
  Seen other;
  NotificationCenter_AddObserver("Task", "Done", &seen_, Record<'a'>);
  NotificationCenter_AddInstanceObserver("Repo", "Open", "x", &seen_, Record<'b'>);
  NotificationCenter_AddObserver("Task", "Done", &other, Record<'o'>);
  NotificationCenter_RemoveObservers(&seen_);
  NotificationCenter_Fire("Task", "Done", nullptr, nullptr);
  NotificationCenter_Fire("Repo", "Open", "x", nullptr);
  EXPECT_TRUE(seen_.calls.empty());
  EXPECT_EQ(other.calls.size(), 1u);
}

// Records the value under k, the word empty for a dictionary without that key, or none when no
// dictionary came, so a dropped payload can be told from an empty one.
bool RecordPayload(void* user, const char*, const char*, const char*, void* dictionary) {
  auto* seen = static_cast<Seen*>(user);
  // The conditional gives a temporary optional; binding it to a const reference keeps it alive to
  // the end of the function.
  const auto& value = dictionary ? Dictionary_GetStringByKey(dictionary, "k") : std::optional<std::string>();
  seen->calls.push_back(dictionary == nullptr ? "none" : value.value_or("empty"));
  return true;
}

// A queued fire keeps only the first 35 characters of the type, while registration keeps all 40.
// The observer registered under 35 letters is therefore found and the one with the full name is
// not, which leaves v as the only call.
TEST_F(NotificationTest, QueuedFireCopiesThePayloadAndLongNamesAreCut) {
  const std::string long_type(40, 't');
  NotificationCenter_AddObserver(long_type.substr(0, 35).c_str(), "Done", &seen_, RecordPayload);
  NotificationCenter_AddObserver(long_type.c_str(), "Done", &seen_, Record<'l'>);
  void* payload = Dictionary_Create();
  Dictionary_SetStringByKey(payload, "k", "v");
  NotificationCenter_FireAfterDelay(long_type.c_str(), "Done", nullptr, 0, payload);
  // Changed after the fire and before the pass: the observer still sees v because the queue holds
  // its own copy.
  Dictionary_SetStringByKey(payload, "k", "changed");
  Dictionary_Release(&payload);
  EXPECT_TRUE(seen_.calls.empty());
  Pump();
  EXPECT_EQ(seen_.calls, (std::vector<std::string>{"v"}));
}

// Handed over, a payload only the firer held is delivered itself; one still
// held elsewhere is delivered as a copy, so later changes stay out of it.
TEST_F(NotificationTest, TakingFireDeliversASolePayloadItselfAndCopiesAShared) {
  struct Delivered {
    std::vector<void*> payloads;
    std::vector<std::string> values;
  } delivered;
  // Captures nothing, so it converts to the plain function pointer that registration takes; its
  // results go through the user pointer.
  auto observe = [](void* user, const char*, const char*, const char*, void* dictionary) {
    auto* out = static_cast<Delivered*>(user);
    out->payloads.push_back(dictionary);
    out->values.push_back(dictionary ? Dictionary_GetStringByKey(dictionary, "k").value_or("empty") : "none");
    return true;
  };
  NotificationCenter_AddObserver("Task", "Done", &delivered, observe);
  void* sole = Dictionary_Create();
  Dictionary_SetStringByKey(sole, "k", "sole");
  // The fire sets sole to null, so the address is kept here to compare it with what the observer
  // receives.
  void* const sole_tree = sole;
  NotificationCenter_FireAfterDelayTaking("Task", "Done", nullptr, 0, &sole);
  EXPECT_EQ(sole, nullptr);
  void* kept = Dictionary_Create();
  Dictionary_SetStringByKey(kept, "k", "kept");
  // A second reference to the same dictionary. The fire consumes this one and nulls given, while
  // kept stays valid and has to be released by the test.
  void* given = Dictionary_AddRef(kept);
  NotificationCenter_FireAfterDelayTaking("Task", "Done", nullptr, 0, &given);
  EXPECT_EQ(given, nullptr);
  Dictionary_SetStringByKey(kept, "k", "changed");
  void* none = nullptr;
  NotificationCenter_FireAfterDelayTaking("Task", "Done", nullptr, 0, &none);
  Pump();
  EXPECT_EQ(delivered.values, (std::vector<std::string>{"sole", "kept", "none"}));
  ASSERT_EQ(delivered.payloads.size(), 3u);
  EXPECT_EQ(delivered.payloads[0], sole_tree);
  EXPECT_NE(delivered.payloads[1], kept);
  EXPECT_EQ(Dictionary_Release(&kept), 0);  // the center took and dropped only its own
  // The user is a local struct, so its observer is removed before the struct goes out of scope.
  NotificationCenter_RemoveObserver("Task", "Done", &delivered, observe);
}

TEST_F(NotificationTest, ZeroDelayFiresCoalesceIntoOneScheduledPass) {
  NotificationCenter_AddObserver("Task", "Done", &seen_, Record<'a'>);
  for (int i = 0; i < 3; ++i) NotificationCenter_FireAfterDelay("Task", "Done", nullptr, 0, nullptr);
  // Calls main_.Pump() and not the fixture's Pump, which would also run a pass directly. All three
  // deliveries must come from the pass that the fires scheduled.
  EXPECT_TRUE(main_.Pump());
  EXPECT_EQ(seen_.calls.size(), 3u);
}

TEST_F(NotificationTest, DelayedFireWaitsForThePassAfterItIsDue) {
  test::FakeTime clock;
  NotificationCenter_AddObserver("Task", "Done", &seen_, Record<'a'>);
  NotificationCenter_FireAfterDelay("Task", "Done", nullptr, 500, nullptr);
  clock.Advance(0.499);
  // Process returns true while notifications remain queued. At 0.499 s the 500 ms fire is not yet
  // due; a further 0.001 s makes it due, and the pass that delivers it returns false.
  EXPECT_TRUE(NotificationCenter_Process());
  EXPECT_TRUE(seen_.calls.empty());
  clock.Advance(0.001);
  EXPECT_FALSE(NotificationCenter_Process());
  EXPECT_EQ(seen_.calls.size(), 1u);
}

// An update looks for a queued notification with the same type, notification and sender. For s1 it
// replaces the payload, for s2 a null drops it, and for s3 nothing is queued, so it fires anew.
// Updated entries keep their place in the queue.
TEST_F(NotificationTest, UpdateReplacesOrDropsTheQueuedPayload) {
  NotificationCenter_AddObserver("Task", "Done", &seen_, RecordPayload);
  void* first = Dictionary_Create();
  Dictionary_SetStringByKey(first, "k", "first");
  void* second = Dictionary_Create();
  Dictionary_SetStringByKey(second, "k", "second");
  NotificationCenter_FireAfterDelay("Task", "Done", "s1", 0, first);
  NotificationCenter_FireAfterDelay("Task", "Done", "s2", 0, first);
  NotificationCenter_UpdateOrFireAfterDelay("Task", "Done", "s1", 0, second);
  NotificationCenter_UpdateOrFireAfterDelay("Task", "Done", "s2", 0, nullptr);
  NotificationCenter_UpdateOrFireAfterDelay("Task", "Done", "s3", 0, second);
  // The queue holds what it needs, so both dictionaries can be released before delivery.
  Dictionary_Release(&first);
  Dictionary_Release(&second);
  Pump();
  EXPECT_EQ(seen_.calls, (std::vector<std::string>{"second", "none", "second"}));
}

// A process observer is called under NotificationCenter and Process with its own name as sender,
// even when the pass had nothing to deliver.
TEST_F(NotificationTest, ProcessObserversRunAtTheEndOfEveryPass) {
  NotificationCenter_AddProcessObserver("me", &seen_, Record<'p'>);
  NotificationCenter_Process();
  NotificationCenter_Process();
  EXPECT_EQ(seen_.calls, (std::vector<std::string>{"p:NotificationCenter.Process.me",
                                                   "p:NotificationCenter.Process.me"}));
  EXPECT_TRUE(NotificationCenter_RemoveProcessObserver("me", &seen_, Record<'p'>));
  NotificationCenter_Process();
  EXPECT_EQ(seen_.calls.size(), 2u);
}

// What the main loop plans its passes by: a delayed notification's due
// time, every pass while a process observer is registered, none at rest.
TEST_F(NotificationTest, TheNextPassIsWantedWhenANotificationFallsDueOrAnObserverPolls) {
  // Positive infinity means that no pass is needed, negative infinity that one is wanted at once.
  constexpr double kNever = std::numeric_limits<double>::infinity();
  test::FakeTime clock;
  EXPECT_EQ(NotificationCenter_GetNextProcessTime(), kNever);
  const double now = Time_GetCurrent();
  NotificationCenter_FireAfterDelay("Task", "Done", nullptr, 1500, nullptr);
  NotificationCenter_FireAfterDelay("Task", "Done", nullptr, 250, nullptr);
  // The earliest due time counts, not the order of firing: of 1500 ms and 250 ms the result is
  // 0.25 s after now.
  EXPECT_DOUBLE_EQ(NotificationCenter_GetNextProcessTime(), now + 0.25);
  NotificationCenter_AddProcessObserver("me", &seen_, Record<'p'>);
  EXPECT_EQ(NotificationCenter_GetNextProcessTime(), -kNever);
  // Removed, the observer still wants the pass that frees it, then none.
  EXPECT_TRUE(NotificationCenter_RemoveProcessObserver("me", &seen_, Record<'p'>));
  EXPECT_EQ(NotificationCenter_GetNextProcessTime(), -kNever);
  NotificationCenter_Process();
  // The pass has freed the removed observer, and the clock has not moved, so the 250 ms fire
  // decides again.
  EXPECT_DOUBLE_EQ(NotificationCenter_GetNextProcessTime(), now + 0.25);
  // 1.5 s makes both queued fires due, so one pass empties the queue.
  clock.Advance(1.5);
  NotificationCenter_Process();
  EXPECT_EQ(NotificationCenter_GetNextProcessTime(), kNever);
}

TEST_F(NotificationTest, FireDuringAPassWaitsForTheNextPassUnlessTheQueueGrew) {
  static Seen* seen = &seen_;
  auto refire = [](void*, const char*, const char*, const char*, void*) {
    seen->calls.push_back("first");
    // The pass started with one entry, and one is waiting once it has been delivered. The queue
    // has not grown, so the new entry stays for the next pass and Process returns true.
    NotificationCenter_FireAfterDelay("Task", "Second", nullptr, 0, nullptr);
    return true;
  };
  NotificationCenter_AddObserver("Task", "First", nullptr, refire);
  NotificationCenter_AddObserver("Task", "Second", &seen_, Record<'s'>);
  NotificationCenter_FireAfterDelay("Task", "First", nullptr, 0, nullptr);
  EXPECT_TRUE(NotificationCenter_Process());
  EXPECT_EQ(seen_.calls, (std::vector<std::string>{"first"}));
  EXPECT_FALSE(NotificationCenter_Process());
  EXPECT_EQ(seen_.calls.size(), 2u);
  // Two fires during a pass that started with one: the catch-up walk delivers them.
  auto twice = [](void*, const char*, const char*, const char*, void*) {
    NotificationCenter_FireAfterDelay("Task", "Second", nullptr, 0, nullptr);
    NotificationCenter_FireAfterDelay("Task", "Second", nullptr, 0, nullptr);
    return true;
  };
  NotificationCenter_AddObserver("Task", "Twice", nullptr, twice);
  NotificationCenter_FireAfterDelay("Task", "Twice", nullptr, 0, nullptr);
  // One entry at the start and two afterwards means growth, so the same pass walks again and
  // delivers both. Together with the two earlier calls that makes four, as the observer of Twice
  // records nothing itself.
  EXPECT_FALSE(NotificationCenter_Process());
  EXPECT_EQ(seen_.calls.size(), 4u);
}

bool RecordAddRef(void* user, const char*, const char*, const char* sender, void* dictionary) {
  // value() throws when addRef is missing, so a payload without the flag cannot pass as a release.
  static_cast<Seen*>(user)->calls.push_back(std::string(sender) + "=" +
                                            (Dictionary_GetBooleanByKey(dictionary, "addRef").value() ? "1" : "0"));
  return true;
}

// Counting needs an interop observer; without one both calls return false. The count then goes 1,
// 2, 1 and notifies only on the first step. Two releases take it to 0, which notifies, and to -1,
// which does not.
TEST_F(NotificationTest, InteropReferencesFireOnFirstAndLast) {
  EXPECT_FALSE(NotificationCenter_AddRefInteropReference("obj"));
  EXPECT_FALSE(NotificationCenter_ReleaseInteropReference("obj"));
  NotificationCenter_AddInteropObserver("obj", &seen_, RecordAddRef);
  EXPECT_TRUE(NotificationCenter_AddRefInteropReference("OBJ"));
  EXPECT_TRUE(NotificationCenter_AddRefInteropReference("obj"));
  EXPECT_TRUE(NotificationCenter_ReleaseInteropReference("obj"));
  // Reference changes are delivered by a pass, not inside the call that causes them.
  Pump();
  EXPECT_EQ(seen_.calls, (std::vector<std::string>{"obj=1"}));
  EXPECT_TRUE(NotificationCenter_ReleaseInteropReference("obj"));
  EXPECT_TRUE(NotificationCenter_ReleaseInteropReference("obj"));  // negative: tolerated, silent
  Pump();
  EXPECT_EQ(seen_.calls, (std::vector<std::string>{"obj=1", "obj=0"}));
  // Raises the count from -1 to 0, which is not a first reference and notifies no one.
  NotificationCenter_AddRefInteropReference("obj");
  NotificationCenter_AddInteropObserver("obj", &seen_, RecordAddRef);  // resets to 0 without firing
  // The count goes from 0 to 1 and notifies once. The observer is registered twice by now, so two
  // entries are added.
  EXPECT_TRUE(NotificationCenter_AddRefInteropReference("obj"));
  Pump();
  EXPECT_EQ(seen_.calls, (std::vector<std::string>{"obj=1", "obj=0", "obj=1", "obj=1"}));
  EXPECT_TRUE(NotificationCenter_RemoveInteropObserver("obj", &seen_, RecordAddRef));
  // One removal call ends the counting for obj, although the observer had been added twice.
  EXPECT_FALSE(NotificationCenter_AddRefInteropReference("obj"));
}

// A center of a thread that is no core thread has no queue to withdraw its
// passes from, also after a main thread and its queue have come and gone.
TEST(NotificationCenterTest, ACenterAfterAnEndedMainThreadComesAndGoes) {
  { test::MainThread main; }
  NotificationCenter_Init();
  NotificationCenter_Remove();
}

// A fire from another thread waits until the main thread has delivered it. The worker may
// therefore read seen.calls right after the fire, and the observer has already run.
TEST(NotificationConcurrencyTest, CrossThreadFireBlocksUntilDelivered) {
  test::MainThread main;
  NotificationCenter_Init();
  Seen seen;
  NotificationCenter_AddObserver("Task", "Done", &seen, Record<'a'>);
  std::atomic<bool> returned{false};
  std::thread worker([&] {
    NotificationCenter_Fire("Task", "Done", "w", nullptr);
    // The observer ran before the fire returned.
    EXPECT_EQ(seen.calls.size(), 1u);
    returned = true;
  });
  // The main thread has to pump before it joins: the worker cannot end until its fire is
  // delivered, so joining first would wait forever. The predicate runs on the thread that also
  // runs the observer.
  EXPECT_TRUE(main.PumpUntil([&] { return !seen.calls.empty(); }));
  worker.join();
  EXPECT_TRUE(returned);
  EXPECT_EQ(seen.calls, (std::vector<std::string>{"a:Task.Done.w"}));
  NotificationCenter_Remove();
}

TEST(NotificationConcurrencyTest, RemoveWakesEveryWaitingFirer) {
  test::MainThread main;
  NotificationCenter_Init();
  std::vector<std::thread> workers;
  for (int i = 0; i < 3; ++i) workers.emplace_back([] { NotificationCenter_Fire("Task", "Done", nullptr, nullptr); });
  // The first queued fire wakes the main thread; the others join its burst.
  ASSERT_TRUE(main.WaitEventWakes(1));
  // Limits the wait, so a fire that never gets queued fails the test instead of hanging it.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (core::impl::NotificationCenterQueuedCount() < 3 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::yield();
  // All three have to be queued before the center goes away, because a fire without a center is
  // fatal.
  ASSERT_EQ(core::impl::NotificationCenterQueuedCount(), 3u);
  // Nothing has pumped the queue, so only the removal can release the three waiting threads. It
  // has to come before the joins.
  NotificationCenter_Remove();
  for (std::thread& worker : workers) worker.join();
}

TEST(NotificationDeathTest, CallsWithoutACenterAndOffMainThreadPassesAreFatal) {
  test::ExpectDeaths({
      {[] { NotificationCenter_Fire("a", "b", nullptr, nullptr); }, "Pointer is NULL"},
      {[] { NotificationCenter_Process(); }, "Pointer is NULL"},
      {[] {
         // With a center in place it is the null sender that is fatal. A plain fire accepts null
         // and takes it as Global, but a reference call and an update need a named sender.
         NotificationCenter_Init();
         NotificationCenter_ReleaseInteropReference(nullptr);
       },
       "Pointer is NULL"},
      {[] {
         NotificationCenter_Init();
         NotificationCenter_UpdateOrFireAfterDelay("a", "b", nullptr, 0, nullptr);
       },
       "Pointer is NULL"},
  });
  EXPECT_TRUE(NotificationCenter_AssertInstance("anything"));
}


// A flood of 100k queued fires, each delivery taking 1 ms of the fake clock:
// every pass stops at its 0.1 s budget and everything arrives in order.
struct Flood {
  std::vector<int> delivered;
  // The size of delivered at the end of each pass; the difference between neighbours is the number
  // of deliveries in one pass.
  std::vector<size_t> pass_ends;
  test::FakeTime* time;
};

bool FloodDeliver(void* user, const char*, const char*, const char*, void* dictionary) {
  auto* flood = static_cast<Flood*>(user);
  // Starts at a number that no payload carries, so it cannot be mistaken for a delivered one.
  int n = -1;
  Dictionary_GetInt32ByKey(dictionary, "n", &n);
  flood->delivered.push_back(n);
  // The clock moves only here, so the length of a pass depends on the number of deliveries and not
  // on the speed of the machine.
  flood->time->Advance(0.001);
  return true;
}

// Registered as a process observer, it runs at the end of a pass, when the count of deliveries for
// that pass is final.
bool FloodPassEnd(void* user, const char*, const char*, const char*, void*) {
  auto* flood = static_cast<Flood*>(user);
  flood->pass_ends.push_back(flood->delivered.size());
  return true;
}

TEST_F(NotificationTest, AFloodIsDeliveredInOrderWithinTheBudgetOfEveryPass) {
  constexpr int kFires = 100000;
  test::FakeTime time;
  Flood flood{{}, {}, &time};
  NotificationCenter_AddObserver("Flood", "Item", &flood, FloodDeliver);
  NotificationCenter_AddProcessObserver("flood", &flood, FloodPassEnd);
  void* payload = Dictionary_Create();
  for (int n = 0; n < kFires; ++n) {
    // One dictionary serves all the fires, which works because a delayed fire copies it: each
    // queued entry keeps its own n.
    Dictionary_SetIntByKey(payload, "n", n);
    NotificationCenter_FireAfterDelay("Flood", "Item", nullptr, 0, payload);
  }
  Dictionary_Release(&payload);
  // At up to 101 deliveries per pass the flood takes about 991 passes, so 5000 leaves ample room
  // while a lost entry still ends the loop.
  for (int guard = 0; guard < 5000 && flood.delivered.size() < kFires; ++guard) main_.Pump();
  // Has to hold before the loop below indexes delivered by n.
  ASSERT_EQ(flood.delivered.size(), static_cast<size_t>(kFires));
  for (int n = 0; n < kFires; ++n) ASSERT_EQ(flood.delivered[static_cast<size_t>(n)], n);
  size_t longest = 0;
  // The increment reads the current end into previous and then moves on. Ends of 101 and 202 give
  // two passes of 101 deliveries each.
  for (size_t i = 0, previous = 0; i < flood.pass_ends.size(); previous = flood.pass_ends[i++])
    longest = std::max(longest, flood.pass_ends[i] - previous);
  // 100 deliveries of 1 ms reach the budget; the pass stops after the next.
  EXPECT_LE(longest, 101u);
  // The integer division gives 990. Fewer passes would mean that some pass delivered more than its
  // budget allows.
  EXPECT_GE(flood.pass_ends.size(), static_cast<size_t>(kFires / 101));
}

}  // namespace
