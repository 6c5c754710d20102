// The interop pass: the instance pass with its budget and resume position,
// and the batches of script events.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/data/dictionary.h"
#include "core/interop/interop.h"
#include "core/formats/json.h"
#include "tests/core/interop/interop_fixture.h"
#include "tests/support/fake_time.h"

namespace {

using test::InteropTest;
using test::Page;

// Queues an event {"n": n} for the next batch.
void QueueEvent(int n) {
  // The queue holds its own reference to the event, so the reference from the create is dropped
  // here right after queueing. Without that release each queued event would leak.
  void* event = Dictionary_Create();
  Dictionary_SetIntByKey(event, "n", n);
  EXPECT_TRUE(Interop_Execute(nullptr, event));
  Dictionary_Release(&event);
}

// The "n" of every event of a batch, in order.
std::vector<int> Numbers(const std::string& batch) {
  // The batch is a JSON array, so the list sits inside the root that Load fills, and
  // SkipRootContainer steps down to it. The list belongs to `parsed` and is read before the
  // release. An event without an integer "n" shows up as -1, so a malformed event still counts in
  // the size and fails a comparison.
  void* parsed = Dictionary_Create();
  EXPECT_TRUE(core::JSON(parsed).Load(std::string_view(batch))) << batch;
  std::vector<int> numbers;
  void* list = Dictionary_SkipRootContainer(parsed);
  for (int i = 0; i < Dictionary_ItemGetCount(list); ++i) {
    void* event = nullptr;
    int n = -1;
    if (Dictionary_GetDictionaryByIndex(list, i, &event)) Dictionary_GetInt32ByKey(event, "n", &n);
    numbers.push_back(n);
  }
  Dictionary_Release(&parsed);
  return numbers;
}

// Keeps the handles in the order of the AddPage calls, so receivers_[0] belongs to the first page
// added. The page is the user pointer of its receiver and must stay alive as long as batches can
// be delivered to it.
class InteropBatchTest : public InteropTest {
 protected:
  // The ASSERT leaves only this helper when it fails. The test goes on, and receivers_ is then one
  // entry short.
  void AddPage(Page* page) {
    InteropExecuteCallback* receiver = nullptr;
    ASSERT_TRUE(Interop_AddExecuteCallback(&receiver, page, test::ReceiveBatch));
    receivers_.push_back(receiver);
  }
  std::vector<InteropExecuteCallback*> receivers_;
};

TEST_F(InteropBatchTest, ThreeEventsMakeOneArrayForEveryPage) {
  Page first, second;
  AddPage(&first);
  AddPage(&second);
  EXPECT_EQ(Interop_GetExecuteCallbackCount(), 2);
  // All three events are queued before the single pass, so they must arrive as one array and not
  // as three. Both pages must get the same text, which rules out that the first delivery uses up
  // the queue.
  for (int n = 1; n <= 3; ++n) QueueEvent(n);
  Interop_Process();
  ASSERT_EQ(first.batches.size(), 1u);
  ASSERT_EQ(second.batches.size(), 1u);
  EXPECT_EQ(first.batches[0], R"([{"n":1},{"n":2},{"n":3}])");
  EXPECT_EQ(second.batches[0], first.batches[0]);
  // A receiver's handle reads as its instance id.
  EXPECT_EQ(first.ids[0], reinterpret_cast<const char*>(receivers_[0]));
  EXPECT_EQ(second.ids[0], reinterpret_cast<const char*>(receivers_[1]));
  EXPECT_NE(first.ids[0], second.ids[0]);
  EXPECT_EQ(StrictJSON(first.batches), (std::vector<std::string>{R"([{"n":1},{"n":2},{"n":3}])"}));
  Pump();
  EXPECT_EQ(first.batches.size(), 1u) << "an empty queue makes no batch";
}

TEST_F(InteropBatchTest, TheScheduledPassDeliversWithoutAMainLoopTick) {
  Page page;
  AddPage(&page);
  QueueEvent(7);
  // Interop_Process is not called here on purpose. The event can only arrive through a pass that
  // queueing it has scheduled on the main queue.
  main_.Pump();
  EXPECT_EQ(page.batches, (std::vector<std::string>{R"([{"n":7}])"}));
}

TEST_F(InteropBatchTest, WithoutAPageTheBatchIsDiscarded) {
  // This pass finds no receiver and drops event 1. The page added afterwards gets nothing for it,
  // and its first batch holds event 2 alone, so events are not saved up for a page that comes
  // later.
  QueueEvent(1);
  Interop_Process();
  Page page;
  AddPage(&page);
  Interop_Process();
  EXPECT_TRUE(page.batches.empty());
  QueueEvent(2);
  Interop_Process();
  EXPECT_EQ(page.batches, (std::vector<std::string>{R"([{"n":2}])"}));
}

TEST_F(InteropBatchTest, PrivateItemsOfEventsKeepTheirPlainKeys) {
  Page page;
  AddPage(&page);
  void* event = Dictionary_Create();
  // The leading "#" marks the item as private. The page must see the key without the mark, so
  // "#secretless" arrives as "secretless".
  Dictionary_SetStringByKey(event, "#secretless", "x");
  Interop_Execute(nullptr, event);
  Dictionary_Release(&event);
  Interop_Process();
  EXPECT_EQ(page.batches, (std::vector<std::string>{R"([{"secretless":"x"}])"}));
}

TEST_F(InteropBatchTest, AnEventTheWriterCannotRepresentIsLeftOut) {
  Page page;
  AddPage(&page);
  QueueEvent(1);
  void* broken = Dictionary_Create();
  void* item = nullptr;
  // The item gets the float type but no number is ever stored in it, which leaves the writer with
  // something it cannot put into JSON. The broken event stands between two good ones, so the
  // strict parse would also catch a stray comma or half an object left in its place.
  Dictionary_Add(broken, "n", &item);
  Dictionary_ItemSetType(broken, item, kDictionaryTypeFloat64);
  Interop_Execute(nullptr, broken);
  Dictionary_Release(&broken);
  QueueEvent(3);
  Interop_Process();
  ASSERT_EQ(page.batches.size(), 1u);
  EXPECT_EQ(StrictJSON(page.batches), (std::vector<std::string>{R"([{"n":1},{"n":3}])"}));
}

TEST_F(InteropBatchTest, APageRemovedDuringDeliveryIsNotCalled) {
  // These are static because the receiver below is a lambda without captures, as a plain function
  // pointer requires, and so cannot reach locals of the test.
  static InteropExecuteCallback* victim = nullptr;
  static Page* victim_page = nullptr;
  Page killer, target;
  InteropExecuteCallback* receiver = nullptr;
  ASSERT_TRUE(Interop_AddExecuteCallback(&receiver, &killer, [](void* user, const char* id, const char* json) {
    Interop_RemoveExecuteCallback(&victim);
    return test::ReceiveBatch(user, id, json);
  }));
  // The victim is added second, so it is still waiting for the batch when the killer's receiver
  // removes it. Delivery must notice the removal in the middle of its walk. The removal also sets
  // the handle to null, and the count falls from 2 to 1.
  ASSERT_TRUE(Interop_AddExecuteCallback(&victim, &target, test::ReceiveBatch));
  victim_page = &target;
  QueueEvent(1);
  Interop_Process();
  EXPECT_EQ(killer.batches.size(), 1u);
  EXPECT_TRUE(victim_page->batches.empty());
  EXPECT_EQ(victim, nullptr);
  EXPECT_EQ(Interop_GetExecuteCallbackCount(), 1);
}

TEST_F(InteropBatchTest, ABatchStopsAtItsBudgetAndThePassIsRescheduled) {
  test::FakeTime time;
  Page page;
  AddPage(&page);
  for (int n = 0; n < 250; ++n) QueueEvent(n);
  // With this tick a batch should close after about 100 events, so the 250 events need three
  // batches, for instance 100, 100 and 50. The range of 99 to 101 leaves room for where exactly
  // the clock is read.
  time.SetTick(0.001);
  Interop_Process();
  ASSERT_EQ(page.batches.size(), 1u);
  const size_t first = Numbers(page.batches[0]).size();
  EXPECT_GE(first, 99u);
  EXPECT_LE(first, 101u);
  EXPECT_FALSE(main_.Pump()) << "the rest is scheduled at once";
  // The guard ends the loop after ten pumps, so a pass that is not rescheduled gives a failed
  // comparison below and not a test that hangs.
  for (int guard = 0; guard < 10 && page.batches.size() < 3; ++guard) main_.Pump();
  time.SetTick(0);
  std::vector<int> all;
  for (const std::string& batch : page.batches) {
    const std::vector<int> numbers = Numbers(batch);
    EXPECT_LE(numbers.size(), 101u);
    all.insert(all.end(), numbers.begin(), numbers.end());
  }
  // Comparing the joined batches with 0 to 249 shows that no event is lost, repeated or moved at
  // the border between two batches.
  std::vector<int> expected(250);
  for (int n = 0; n < 250; ++n) expected[static_cast<size_t>(n)] = n;
  EXPECT_EQ(all, expected);
}

// Each process call records the object's serial and moves the fake clock on
// by 1 ms.
class InteropInstancePassTest : public InteropTest {
 protected:
  // The process callback captures nothing and reaches this fixture's clock and list through the
  // two statics, so they must be set before any object is processed.
  InteropInstancePassTest() {
    g_time = &time_;
    g_serials = &serials_;
    objects_.with_process = true;
    objects_.on_process = [](test::FakeObject* object) {
      g_serials->push_back(object->serial);
      // This holds only while a test stops before any object gets its second turn. A test that
      // goes further has to install its own on_process.
      EXPECT_EQ(object->processes, 1) << "processed twice before every object was processed once";
      g_time->Advance(0.001);
    };
  }
  // The statics point to members that end with this object, so they are cleared before those
  // members are destroyed.
  ~InteropInstancePassTest() override {
    g_time = nullptr;
    g_serials = nullptr;
  }

  // Objects "object-000" ..., the even ones for the first requester.
  void CreateObjects(int count, void* first_requester, void* second_requester) {
    for (int i = 0; i < count; ++i) {
      char id[kClassIdSize];
      snprintf(id, sizeof id, "object-%03d", i);
      ASSERT_EQ(Create("Test.Object", id, i % 2 == 0 ? first_requester : second_requester), id);
    }
  }

  static inline test::FakeTime* g_time = nullptr;
  static inline std::vector<int>* g_serials = nullptr;
  test::FakeTime time_;
  std::vector<int> serials_;
};

TEST_F(InteropInstancePassTest, APassStopsAtItsBudgetAndTheNextContinues) {
  // At 1 ms for each object, 99 to 101 objects mean a budget of about 0.1 s. The 250 objects then
  // take three passes, and the last one must stop at the end of the table without wrapping round
  // to objects already served.
  CreateObjects(250, nullptr, nullptr);
  Interop_Process();
  EXPECT_GE(serials_.size(), 99u);
  EXPECT_LE(serials_.size(), 101u);
  const size_t first = serials_.size();
  Interop_Process();
  EXPECT_GE(serials_.size() - first, 99u);
  EXPECT_LE(serials_.size() - first, 101u);
  Interop_Process();
  EXPECT_EQ(serials_.size(), 250u) << "the third pass ends at the last object";
  // std::unique finds only neighbouring duplicates, and the order of processing need not be the
  // order of creation, so the serials are sorted first.
  std::vector<int> sorted = serials_;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(std::unique(sorted.begin(), sorted.end()), sorted.end());
}

// Whichever half holds the resume position, removing that half between
// passes leaves the next pass on the first unprocessed object of the other.
TEST_F(InteropInstancePassTest, TheResumePositionSurvivesTheRemovalOfItsObject) {
  // One of the two rounds must remove the object at the resume position, whichever half it belongs
  // to.
  for (int removed_parity = 0; removed_parity < 2; ++removed_parity) {
    SCOPED_TRACE(removed_parity);
    serials_.clear();
    // Serials keep counting over both rounds, so each round needs its own offset: with base 200,
    // object 0 has serial 201.
    const int base = objects_.created;
    int even = 0, odd = 0;
    CreateObjects(200, &even, &odd);
    Interop_Process();
    const std::vector<int> first_pass = serials_;
    ASSERT_LT(first_pass.size(), 150u);
    Interop_RemoveInstancesActiveInRequester(removed_parity == 0 ? &even : &odd);
    EXPECT_EQ(Interop_InstancesActiveInRequester(removed_parity == 0 ? &even : &odd), 0);
    serials_.clear();
    Interop_Process();
    // Serial s was object s - base - 1.
    auto kept = [&](int serial) { return (serial - base - 1) % 2 != removed_parity; };
    for (int serial : serials_) EXPECT_TRUE(kept(serial)) << serial;
    // Half of the 200 objects are kept. If the first pass served 100 objects and 50 of them were
    // kept, the second must serve exactly the other 50. A position that slips forward gives a sum
    // below 100, one that slips back a sum above it.
    const auto kept_before = std::count_if(first_pass.begin(), first_pass.end(), kept);
    EXPECT_EQ(kept_before + static_cast<long>(serials_.size()), 100) << "every kept object processed once";
    // Null removes the objects of every requester. The next round uses the same ids, and creating
    // under an id that is still live would make no new object.
    Interop_RemoveInstancesActiveInRequester(nullptr);
  }
  EXPECT_EQ(objects_.created, objects_.released);
}

TEST_F(InteropInstancePassTest, CreatingDuringAPassThatRebuildsTheTableEndsIt) {
  // Only the first call on object 1 creates the 400 others. The clock stands still here, so the
  // budget cannot be what ends the pass. The first pass records serial 1 alone, the second all 401
  // objects, which makes 402 entries.
  objects_.on_process = [](test::FakeObject* object) {
    g_serials->push_back(object->serial);
    if (object->serial != 1 || object->processes != 1) return;
    for (int i = 0; i < 400; ++i) {
      char id[kClassIdSize] = {};
      Interop_DispatchCreateInstance("Test.Object", id, nullptr, nullptr, nullptr);
    }
  };
  ASSERT_FALSE(Create("Test.Object").empty());
  Interop_Process();
  EXPECT_EQ(serials_, (std::vector<int>{1}));
  Interop_Process();
  EXPECT_EQ(serials_.size(), 402u) << "the next pass starts from the beginning";
  EXPECT_EQ(objects_.released, 0);
}

TEST_F(InteropInstancePassTest, AnObjectRemovedByItsOwnProcessCallIsReleasedOnce) {
  // The first process call removes both objects, including the one whose call is running. The pass
  // must not go on to the other, and the running one must not be released again when its call
  // returns, hence exactly two releases.
  objects_.on_process = [](test::FakeObject*) { Interop_RemoveInstancesActiveInRequester(nullptr); };
  Create("Test.Object", "a", this);
  Create("Test.Object", "b", this);
  Interop_Process();
  EXPECT_EQ(objects_.released, 2);
  EXPECT_EQ(Interop_InstancesActiveInRequester(this), 0);
}

TEST_F(InteropInstancePassTest, DeadObjectsAreRemovedWithoutAProcessCall) {
  Create("Test.Object", "dead");
  // The release only marks the object as dead; it stays registered until the pass. The pass must
  // then release it without giving it one more process call.
  Interop_DispatchReleaseInstance("dead");
  Interop_Process();
  EXPECT_EQ(objects_.released, 1);
  EXPECT_TRUE(serials_.empty());
}

}  // namespace
