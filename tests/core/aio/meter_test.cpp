/*
 * Checks byte counters linked into a tree: a report climbs from a meter through its parents, a
 * limit on a parent also holds for its children, and one shared clock turns counted bytes into
 * bytes per second. Init starts that clock, Process closes an interval once at least a second has
 * passed, and Remove stops it. The root meter is shared by the whole process as well, so its usage
 * is compared by difference and not with a fixed number.
 */
#include "core/aio/meter.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <thread>
#include <vector>

#include "tests/support/death_cases.h"
#include "tests/support/fake_time.h"

namespace {

using core::Meter;
using core::MeterRW;

// The tree's clock runs on a fake monotonic clock for each test.
class MeterTest : public ::testing::Test {
 protected:
  // time_ is built before this body runs and destroyed after the destructor's body, so Init and
  // Remove both see the fake clock. Each Init needs its Remove, or the next test's Init would
  // assert.
  MeterTest() { Meter::Init(); }
  ~MeterTest() override { Meter::Remove(); }

  test::FakeTime time_;
};

TEST_F(MeterTest, ReportAddsToEveryAncestor) {
  Meter parent, child;
  parent.SetParent(&Meter::Root());
  child.SetParent(&parent);
  const int64_t root_before = Meter::Root().GetOverallUsage();
  child.Report(100);
  // Zero and negative reports are dropped: the total stays at 100 and doesn't fall to 95.
  child.Report(0);
  child.Report(-5);
  EXPECT_EQ(child.GetOverallUsage(), 100);
  EXPECT_EQ(parent.GetOverallUsage(), 100);
  EXPECT_EQ(Meter::Root().GetOverallUsage() - root_before, 100);
  EXPECT_EQ(child.GetReported(), 100);
  child.SetParent(nullptr);
  parent.SetParent(nullptr);
}

// Each meter keeps its own limit, and the getter returns the smallest one set between the meter
// and the top. With {2048, 4096} the child reads 2048. With {500, -1} the parent's 500 is first
// raised to 1024, and the child, which has no limit of its own, reads 1024 too.
TEST_F(MeterTest, LimitsAreNormalisedAndTheTightestOnTheChainWins) {
  struct Case {
    int parent_limit;
    int child_limit;
    int child_effective;
    int parent_effective;
  };
  const Case cases[] = {
      {-1, 0, 1024, -1},        // 0 and everything up to 1024 become 1024
      {-1, 1024, 1024, -1},
      {-1, 1025, 1025, -1},
      {-1, -1, -1, -1},         // negative: no limit
      {-1, -7, -1, -1},         // any negative value reads as none
      {2048, 4096, 2048, 2048},
      {2048, 1024, 1024, 2048},
      {2048, -1, 2048, 2048},
      {-5, 4096, 4096, -1},     // a parent at any negative value imposes nothing
      {500, -1, 1024, 1024},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "parent " << c.parent_limit << " child " << c.child_limit);
    Meter parent, child;
    // Linked before the limits are set, so a limit set on the parent later has to reach a child
    // that is already attached.
    child.SetParent(&parent);
    parent.SetLimitBandwidth(c.parent_limit);
    child.SetLimitBandwidth(c.child_limit);
    EXPECT_EQ(child.GetLimitBandwidth(), c.child_effective);
    EXPECT_EQ(parent.GetLimitBandwidth(), c.parent_effective);
    child.SetParent(nullptr);
  }
}

TEST_F(MeterTest, RemovingTheParentLimitLeavesTheChildsOwn) {
  Meter parent, child;
  child.SetParent(&parent);
  parent.SetLimitBandwidth(2048);
  child.SetLimitBandwidth(4096);
  EXPECT_EQ(child.GetLimitBandwidth(), 2048);
  // The child's 4096 was kept while the parent's 2048 was in force, so it applies again without
  // being set anew.
  parent.SetLimitBandwidth(-1);
  EXPECT_EQ(child.GetLimitBandwidth(), 4096);
  child.SetParent(nullptr);
}

TEST_F(MeterTest, ProcessComputesTheIntervalBandwidthOncePerSecond) {
  Meter meter;
  meter.SetParent(&Meter::Root());
  time_.Advance(0.5);
  Meter::Process();  // not a second yet
  meter.Report(3000);
  time_.Advance(1.0);  // 1.5 s since the clock started
  Meter::Process();
  // 3000 bytes over 1.5 s make 2000 B/s. The half second at which the first Process did nothing
  // still counts, because the interval runs from the last calculation.
  EXPECT_EQ(meter.GetCurrentBandwidth(), 2000);
  EXPECT_EQ(meter.GetMaxBandwidth(), 2000);
  EXPECT_EQ(meter.GetReported(), 3000);  // now the previous interval
  // This is the clock's reading at the start of the interval just closed, not the time of the
  // Process call, which came 1.5 s later.
  EXPECT_DOUBLE_EQ(meter.GetLastCalcTime(), 1000.0);

  meter.Report(100);
  time_.Advance(0.5);
  Meter::Process();  // within a second of the last: nothing
  EXPECT_EQ(meter.GetCurrentBandwidth(), 2000);
  // The closed interval's bytes plus those reported since: 3000 + 100. The next Process drops the
  // 3000 and leaves 100.
  EXPECT_EQ(meter.GetReported(), 3100);

  time_.Advance(0.5);
  Meter::Process();
  // Exactly one second has passed, which is enough: 100 bytes / 1.0 s. The maximum keeps the 2000
  // of the earlier interval.
  EXPECT_EQ(meter.GetCurrentBandwidth(), 100);
  EXPECT_EQ(meter.GetMaxBandwidth(), 2000);
  EXPECT_EQ(meter.GetReported(), 100);
  EXPECT_EQ(meter.GetOverallUsage(), 3100);
  meter.SetParent(nullptr);
}

TEST_F(MeterTest, ProcessDoesNothingWhileTheClockIsStopped) {
  Meter::Remove();
  Meter meter;
  meter.SetParent(&Meter::Root());
  meter.Report(5000);
  time_.Advance(5);
  Meter::Process();
  EXPECT_EQ(meter.GetCurrentBandwidth(), 0);
  // Init asserts that the clock is stopped, so it would abort here if Process had started it. The
  // call is also needed because the fixture's destructor runs Remove, which asserts a running
  // clock.
  Meter::Init();  // still allowed: Process did not start the clock
  meter.SetParent(nullptr);
}

TEST_F(MeterTest, UpdateFinalDividesByAtLeastATenthOfASecond) {
  Meter meter;
  meter.Report(1000);
  time_.Advance(0.05);
  meter.UpdateFinal();
  // The 0.05 s are raised to 0.1 s, so 1000 bytes give 10000 B/s and not 20000. This bounds the
  // rate that a very short interval can show.
  EXPECT_EQ(meter.GetCurrentBandwidth(), 10000);

  // A meter's time runs from its own construction: this one is built after the first advance, so
  // it divides by 0.5 s and not by 0.55 s.
  Meter slow;
  slow.Report(1000);
  time_.Advance(0.5);
  slow.UpdateFinal();
  EXPECT_EQ(slow.GetCurrentBandwidth(), 2000);
  EXPECT_EQ(slow.GetMaxBandwidth(), 2000);
}

TEST_F(MeterTest, ResetReachesEveryDescendantAndCountersKeepLimits) {
  Meter parent, child, grandchild;
  child.SetParent(&parent);
  grandchild.SetParent(&child);
  grandchild.SetLimitBandwidth(5000);
  grandchild.Report(700);
  // Gives the grandchild a rate of 700 / 0.5 = 1400 B/s, so that the zero read after the reset
  // means something.
  time_.Advance(0.5);
  grandchild.UpdateFinal();

  parent.ResetCounters();
  EXPECT_EQ(grandchild.GetOverallUsage(), 0);
  EXPECT_EQ(grandchild.GetCurrentBandwidth(), 0);
  EXPECT_EQ(grandchild.GetLimitBandwidth(), 5000);

  parent.Reset();
  EXPECT_EQ(grandchild.GetLimitBandwidth(), -1);
  EXPECT_EQ(child.GetOverallUsage(), 0);
  grandchild.SetParent(nullptr);
  child.SetParent(nullptr);
}

TEST_F(MeterTest, SettingALimitCountsTheElapsedTimeAsUsedAtTheNewRate) {
  Meter meter;
  time_.Advance(0.5);
  meter.SetLimitBandwidth(2000);
  // Half a second at 2000 B/s: the window is charged 1000 bytes.
  EXPECT_EQ(meter.GetReported(), 1000);
  EXPECT_DOUBLE_EQ(meter.GetLastCalcTime(), 1000.5);

  // Ten megabytes a second over 300 s is past 2^31 bytes.
  Meter fast;
  // fast was built at the half-second mark, so only the 300 s since then are charged.
  time_.Advance(300);
  fast.SetLimitBandwidth(10 * 1000 * 1000);
  EXPECT_EQ(fast.GetReported(), int64_t{3000} * 1000 * 1000);

  // Bytes already above the allowance stay as they are.
  Meter busy;
  busy.Report(5000);
  time_.Advance(1);
  busy.SetLimitBandwidth(2000);
  // One second at 2000 B/s allows 2000 bytes. The larger of that and the 5000 already counted
  // stands; they are not added up to 7000.
  EXPECT_EQ(busy.GetReported(), 5000);
}

TEST_F(MeterTest, ThePairActsOnBothMetersUnderTheirOwnParents) {
  MeterRW parent, child;
  child.SetParent(&parent);
  child.ReportRead(10);
  child.ReportWrite(20);
  EXPECT_EQ(parent.GetOverallUsage(), std::make_pair(int64_t{10}, int64_t{20}));
  // Each half follows the rules of a single limit: 0 becomes 1024 for reads, and -1 leaves writes
  // without a limit.
  child.SetLimitBandwidth(0, -1);
  EXPECT_EQ(child.GetLimitBandwidth(), std::make_pair(1024, -1));
  child.SetParent(&Meter::Root(), &Meter::Root());
  EXPECT_EQ(child.read().GetParent(), &Meter::Root());
  EXPECT_EQ(child.write().GetParent(), &Meter::Root());
}

TEST_F(MeterTest, DestroyingAParentLeavesItsChildrenParentless) {
  Meter child;
  {
    Meter parent;
    child.SetParent(&parent);
  }
  EXPECT_EQ(child.GetParent(), nullptr);
  // A report walks up the parent chain, so a pointer to the destroyed parent would be followed
  // here.
  child.Report(1);
  EXPECT_EQ(child.GetOverallUsage(), 1);
}

// Each thread reports on its own leaf, so the threads meet on middle and top. Leaf i adds i + 1
// bytes 20000 times, which makes 20000 * (1 + ... + 8) = 720000 in all; a lost update would show
// as a smaller sum.
TEST(MeterConcurrencyTest, ReportsFromEightThreadsSumExactlyUpATreeThreeDeep) {
  Meter top, middle;
  std::vector<Meter> leaves(8);
  middle.SetParent(&top);
  for (Meter& leaf : leaves) leaf.SetParent(&middle);
  constexpr int kReports = 20000;
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&leaves, i] {
      for (int n = 0; n < kReports; ++n) leaves[i].Report(i + 1);
    });
  }
  // A reader and a structure change run meanwhile.
  Meter spare;
  for (int n = 0; n < 1000; ++n) {
    // Odd n attaches and even n detaches. The last n, 999, attaches, which is why spare is
    // detached once more after the join. It reports nothing, so the sums don't change.
    spare.SetParent(n % 2 ? &middle : nullptr);
    (void)middle.GetLimitBandwidth();
  }
  for (std::thread& thread : threads) thread.join();
  spare.SetParent(nullptr);
  int64_t expected = 0;
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(leaves[i].GetOverallUsage(), int64_t{kReports} * (i + 1));
    expected += int64_t{kReports} * (i + 1);
  }
  EXPECT_EQ(middle.GetOverallUsage(), expected);
  EXPECT_EQ(top.GetOverallUsage(), expected);
  for (Meter& leaf : leaves) leaf.SetParent(nullptr);
  middle.SetParent(nullptr);
}

// Runs without the fixture, which would start the clock. The first case needs a stopped clock for
// its first Init to pass, the second for Remove to fail.
TEST(MeterDeathTest, StartingOrStoppingTheClockTwiceIsFatal) {
  test::ExpectDeaths({
      {[] {
         Meter::Init();
         Meter::Init();
       },
       "Assertion failed \\(RootMeter::Get\\(\\).last_calc_time == 0\\) Meter already initialized"},
      {[] { Meter::Remove(); }, "Assertion failed \\(RootMeter::Get\\(\\).last_calc_time != 0\\) Meter not initialized"},
  });
}

}  // namespace
