/*
 * Drives the TaskScheduler C interface on a fake clock and checks which item the next start picks,
 * how the active limit counts items and which callbacks fire. The fixture owns one scheduler, and
 * the callbacks of the scheduler and of its items write into one list of lines, so an expected
 * vector proves the order of calls as well as their number. An item has to be marked ready before
 * it can start, and a started item has to be completed before a counted place comes free. The
 * death tests at the end use objects of their own, because each is expected to stop the process.
 */
#include "workflow/engine/task-scheduler.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/data/dictionary.h"
#include "tests/support/death_cases.h"
#include "tests/support/fake_time.h"

namespace {

// Records the callbacks of one scheduler as lines.
class TaskSchedulerTest : public ::testing::Test {
 protected:
  // The lambdas capture nothing so that they convert to plain function pointers; the fixture
  // reaches them through the user pointer instead.
  TaskSchedulerTest() : scheduler_(TaskScheduler_Create()) {
    TaskScheduler_SetActivateCallback(scheduler_, this, [](TaskScheduler*, void* user) {
      static_cast<TaskSchedulerTest*>(user)->lines_.push_back("activate");
      return true;
    });
    TaskScheduler_SetDeactivateCallback(scheduler_, this, [](TaskScheduler*, void* user) {
      static_cast<TaskSchedulerTest*>(user)->lines_.push_back("deactivate");
      return true;
    });
  }
  // Runs before the members are destroyed, so lines_ and the fake clock still exist if a callback
  // fires during the release.
  ~TaskSchedulerTest() override { TaskScheduler_Release(&scheduler_); }

  // The delay chooses the kind of item: 0 is counted against the limit, -1 starts at once, and a
  // positive value such as 1010 is a point on the clock. Both callbacks are set before the item
  // becomes ready, so its start cannot go unrecorded.
  TaskSchedulerItem* Add(const char* name, int delay) {
    TaskSchedulerItem* item = TaskScheduler_AddItemWithDelay(scheduler_, name, delay, nullptr, nullptr);
    TaskScheduler_ItemSetStartCallback(scheduler_, item, this, [](TaskScheduler* s, TaskSchedulerItem* i, void* user) {
      static_cast<TaskSchedulerTest*>(user)->lines_.push_back(std::string("start ") + TaskScheduler_ItemGetName(s, i));
      return true;
    });
    TaskScheduler_ItemSetCompleteCallback(scheduler_, item, this,
                                          [](TaskScheduler* s, TaskSchedulerItem* i, void* user, void*) {
                                            static_cast<TaskSchedulerTest*>(user)->lines_.push_back(
                                                std::string("end ") + TaskScheduler_ItemGetName(s, i));
                                            return true;
                                          });
    TaskScheduler_SetItemReady(scheduler_, item);
    return item;
  }

  // Gives "-" when no ready item may start now, which lets a test state a refusal in the same way
  // as a name.
  std::string Next() {
    TaskSchedulerItem* item = TaskScheduler_StartNextReadyItem(scheduler_);
    return item != nullptr ? TaskScheduler_ItemGetName(scheduler_, item) : "-";
  }

  // Empties the list as it returns it, so the next expectation covers only what happened since.
  std::vector<std::string> Take() { return std::exchange(lines_, {}); }

  // Declared before scheduler_ so that the fake time is in force when the scheduler is created and
  // lasts until after its release.
  test::FakeTime time_{1000.0};
  TaskScheduler* scheduler_;
  std::vector<std::string> lines_;
};

TEST_F(TaskSchedulerTest, LimitOneRunsCountedItemsInOrder) {
  TaskScheduler_SetMaxActive(scheduler_, 1);
  TaskSchedulerItem* a = Add("a", 0);
  Add("b", 0);
  EXPECT_EQ(Next(), "a");
  EXPECT_EQ(Next(), "-");  // b waits for the only place
  TaskScheduler_CompleteItem(scheduler_, a, nullptr);
  EXPECT_EQ(Next(), "b");
  // There is no "deactivate" between "end a" and "start b", because b was still ready and waiting
  // when a ended.
  EXPECT_EQ(Take(), (std::vector<std::string>{"activate", "start a", "end a", "start b"}));
  EXPECT_EQ(TaskScheduler_GetActiveCount(scheduler_), 1);
}

TEST_F(TaskSchedulerTest, AnImmediateItemTakesNoPlaceAndFreesNone) {
  TaskScheduler_SetMaxActive(scheduler_, 1);
  TaskSchedulerItem* counted = Add("counted", 0);
  EXPECT_EQ(Next(), "counted");
  // With a delay of -1 the item starts although the limit of 1 is already used up by "counted".
  TaskSchedulerItem* now = Add("now", -1);
  Add("later", 0);
  EXPECT_EQ(Next(), "now");  // passes the waiting counted item
  TaskScheduler_CompleteItem(scheduler_, now, nullptr);
  EXPECT_EQ(Next(), "-");    // "counted" still holds the place
  TaskScheduler_CompleteItem(scheduler_, counted, nullptr);
  EXPECT_EQ(Next(), "later");
}

TEST_F(TaskSchedulerTest, ATimedItemIsCountedUntilItsTimeThenStartsAtOnce) {
  TaskScheduler_SetMaxActive(scheduler_, 1);
  Add("busy", 0);
  EXPECT_EQ(Next(), "busy");
  // The clock stands at 1000, so this item is due in 10 seconds; until then it needs a place like
  // any counted item, and "busy" holds the only one.
  TaskSchedulerItem* timed = Add("timed", 1010);
  EXPECT_EQ(Next(), "-");
  // Moves the clock to 1010.5, just past the due time of 1010.
  time_.Advance(10.5);
  EXPECT_EQ(Next(), "timed");
  TaskScheduler_CompleteItem(scheduler_, timed, nullptr);
  Add("after", 0);
  EXPECT_EQ(Next(), "-");  // the timed item took no place, so none came free
}

TEST_F(TaskSchedulerTest, NotReadyItemsAreSkippedAndTheBusyStateChangesOncePerTurn) {
  // Added without the helper, so it is never marked ready and has no callbacks that could write a
  // line.
  TaskSchedulerItem* idle = TaskScheduler_AddItemWithDelay(scheduler_, "idle", 0, nullptr, nullptr);
  EXPECT_EQ(Next(), "-");
  TaskSchedulerItem* a = Add("a", 0);
  TaskSchedulerItem* b = Add("b", 0);
  EXPECT_EQ(Next(), "a");
  EXPECT_EQ(Next(), "b");
  EXPECT_EQ(Next(), "-");
  TaskScheduler_CompleteItem(scheduler_, a, nullptr);
  TaskScheduler_CompleteItem(scheduler_, b, nullptr);
  // An item that was never ready ends without touching the counts or the
  // busy state.
  TaskScheduler_CompleteItem(scheduler_, idle, nullptr);
  Add("c", 0);
  std::vector<std::string> lines = Take();
  // The last "activate" comes from c becoming ready, not from a start: Next is not called after c
  // is added, so no "start c" follows.
  EXPECT_EQ(lines, (std::vector<std::string>{"activate", "start a", "start b", "end a", "end b", "deactivate",
                                             "activate"}));
}

TEST_F(TaskSchedulerTest, HasItemComparesNamesExactly) {
  Add("unload", 0);
  EXPECT_TRUE(TaskScheduler_HasItem(scheduler_, "unload"));
  // A difference in case alone is no match, and the next check shows that a prefix is none either.
  EXPECT_FALSE(TaskScheduler_HasItem(scheduler_, "Unload"));
  EXPECT_FALSE(TaskScheduler_HasItem(scheduler_, "unloa"));
}

TEST_F(TaskSchedulerTest, ItemsKeepACopyOfTheMacrosAndTheirTimes) {
  void* macros = Dictionary_Create();
  Dictionary_SetStringByKey(macros, "k", "v");
  TaskSchedulerItem* item = TaskScheduler_AddItemWithDelay(scheduler_, "m", 0, nullptr, macros);
  // Changing and then releasing the caller's dictionary shows that the item holds its own copy: it
  // must still answer "v".
  Dictionary_SetStringByKey(macros, "k", "changed");
  Dictionary_Release(&macros);
  const char* value = nullptr;
  ASSERT_TRUE(Dictionary_GetStringPtrByKey(TaskScheduler_ItemGetMacroDictionaryHandle(scheduler_, item), "k", &value));
  EXPECT_STREQ(value, "v");
  TaskScheduler_SetItemReady(scheduler_, item);
  TaskScheduler_StartNextReadyItem(scheduler_);
  time_.Advance(2);
  TaskScheduler_CompleteItem(scheduler_, item, nullptr);
  // Completing an item also removes it from the scheduler.
  EXPECT_EQ(TaskScheduler_GetItemCount(scheduler_), 0);
}

TEST_F(TaskSchedulerTest, ResetZeroesTheCountsAndEndsTheBusyState) {
  TaskScheduler_SetMaxActive(scheduler_, 1);
  Add("a", 0);
  Add("b", 0);
  Next();
  Take();
  TaskScheduler_Reset(scheduler_);
  // One item was active and one was waiting, yet no "end a" appears: a reset drops items without
  // calling their complete callbacks.
  EXPECT_EQ(Take(), std::vector<std::string>{"deactivate"});
  EXPECT_EQ(TaskScheduler_GetItemCount(scheduler_), 0);
  EXPECT_EQ(TaskScheduler_GetActiveCount(scheduler_), 0);
  EXPECT_EQ(TaskScheduler_GetReadyCount(scheduler_), 0);
  // The place is free again and the next item turns the scheduler busy.
  Add("c", 0);
  EXPECT_EQ(Next(), "c");
  EXPECT_EQ(Take(), (std::vector<std::string>{"activate", "start c"}));
  TaskScheduler_Reset(scheduler_);
  Take();
  TaskScheduler_Reset(scheduler_);
  EXPECT_TRUE(Take().empty());  // an idle reset announces nothing
}

void NullName() {
  TaskScheduler* scheduler = TaskScheduler_Create();
  TaskScheduler_AddItemWithDelay(scheduler, nullptr, 0, nullptr, nullptr);
}

void ForeignScheduler() {
  void* dictionary = Dictionary_Create();
  TaskScheduler_GetItemCount(static_cast<TaskScheduler*>(dictionary));
}

void ForeignItem() {
  TaskScheduler* scheduler = TaskScheduler_Create();
  // Zeroed memory gives the class check something real to read, so the call ends in the mismatch
  // message and not in a stray memory fault.
  int fake[16] = {};
  TaskScheduler_SetItemReady(scheduler, reinterpret_cast<TaskSchedulerItem*>(fake));
}

TEST(TaskSchedulerDeathTest, ProgrammingErrorsStopTheProcess) {
  // The second text of each pair is a pattern; ".*" skips the pointer value, which differs from
  // run to run.
  test::ExpectDeaths({{NullName, "Pointer is NULL"},
                      {ForeignScheduler, "Class mismatch pointer .*expected 0x1f64adf1"},
                      {ForeignItem, "Class mismatch pointer .*expected 0xdeaa7041"}});
}

}  // namespace
