/*
 * Checks a store of "id depends on dependency" edges and the walks over it. Tests add edges to the
 * fixture's chain, walk it toward dependencies or dependents in pre- or post-order, and compare
 * the visited ids with the returned count. Visits is the callback's context: it collects ids and
 * gives the answer that the count depends on. Log text is captured from standard output around a
 * short-lived core, so only what runs inside Logged() can be searched for messages.
 */
#include "workflow/manager/dependency-chain.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/data/dictionary.h"
#include "core/runtime/debug.h"
#include "core/runtime/log.h"
#include "tests/support/core_environment.h"
#include "tests/support/death_cases.h"

namespace {

// Records the ids a walk visits; answers `result` for each.
struct Visits {
  std::vector<std::string> ids;
  bool result = true;

  static bool Record(void* context, const char* id) {
    auto* visits = static_cast<Visits*>(context);
    visits->ids.emplace_back(id);
    return visits->result;
  }
};

class DependencyChainTest : public ::testing::Test {
 protected:
  void SetUp() override { chain_ = DependencyChain_Create(); }
  // Expects the fixture's reference to be the last, so a test that leaves an extra one behind
  // fails here.
  void TearDown() override { EXPECT_EQ(DependencyChain_Delete(&chain_), 0); }

  void Edges(std::initializer_list<std::pair<const char*, const char*>> edges) {
    // A failed assertion leaves only this helper, and the calling test carries on with the edges
    // added so far.
    for (const auto& [id, dependency] : edges) ASSERT_TRUE(DependencyChain_Add(chain_, id, dependency));
  }

  int Walk(const char* id, int direction, int order, Visits* visits) {
    return DependencyChain_Walk(chain_, id, direction, order, visits, Visits::Record);
  }

  // Log lines written while `run` runs.
  template <typename Run>
  static std::string Logged(Run run) {
    ::testing::internal::CaptureStdout();
    {
      // The core lives in an inner block so that it has shut down before the captured text is
      // read. The debug level set next lets through the "Added" and "Duplicate" lines.
      test::ScopedCore core(kDebugFlagConsole);
      Log_SetLevel(kLogLevelDebug);
      run();
    }
    std::string text = ::testing::internal::GetCapturedStdout();
    return text;
  }

  DependencyChain* chain_ = nullptr;
};

TEST_F(DependencyChainTest, AddKeepsOneEdgePerPairWithoutRegardToCase) {
  std::string log = Logged([&] {
    EXPECT_TRUE(DependencyChain_Add(chain_, "A", "B"));
    EXPECT_FALSE(DependencyChain_Add(chain_, "A", "B"));
    EXPECT_FALSE(DependencyChain_Add(chain_, "a", "b"));
    EXPECT_TRUE(DependencyChain_Add(chain_, "A", "C"));
  });
  EXPECT_NE(log.find("DependencyChain - Added - A -> B"), std::string::npos) << log;
  EXPECT_NE(log.find("DependencyChain - Duplicate - a -> b"), std::string::npos) << log;
  void* table = DependencyChain_GetLookupDictionaryHandle(chain_);
  // Edges are counted, not ids: A -> B and A -> C make two entries under the same key.
  EXPECT_EQ(Dictionary_ItemGetCount(table), 2);

  const char* dependency = nullptr;
  ASSERT_TRUE(DependencyChain_GetDependency(chain_, "a", &dependency));
  // With several dependencies the one added first is returned, in the spelling it was added with.
  EXPECT_STREQ(dependency, "B");
  EXPECT_FALSE(DependencyChain_GetDependency(chain_, "B", &dependency));
}

TEST_F(DependencyChainTest, IdsWithDotsAndHashesAreKeptWhole) {
  Edges({{"#suite.v2", ".base"}});
  const char* dependency = nullptr;
  ASSERT_TRUE(DependencyChain_GetDependency(chain_, "#SUITE.v2", &dependency));
  EXPECT_STREQ(dependency, ".base");
}

TEST_F(DependencyChainTest, WalksInBothDirectionsAndOrders) {
  Edges({{"A", "B"}, {"B", "C"}});
  // The edges are A -> B -> C. From "A" in post-order the walk reaches C first and reports it
  // before B; pre-order reports B first. The starting id is not reported, and the count is 1
  // because only B is on the first level. An order of 0 makes no calls.
  struct Case {
    const char* from;
    int direction;
    int order;
    std::vector<std::string> ids;
    int count;
  } cases[] = {
      {"A", kDependencyChainTowardDependencies, kDependencyChainPostOrder, {"C", "B"}, 1},
      {"A", kDependencyChainTowardDependencies, kDependencyChainPreOrder, {"B", "C"}, 1},
      {"C", kDependencyChainTowardDependents, kDependencyChainPreOrder, {"B", "A"}, 1},
      {"c", kDependencyChainTowardDependents, kDependencyChainPostOrder, {"A", "B"}, 1},
      {"A", kDependencyChainTowardDependencies, 0, {}, 0},
      // No key / no value: nothing matches.
      {"C", kDependencyChainTowardDependencies, kDependencyChainPreOrder, {}, 0},
      {"A", kDependencyChainTowardDependents, kDependencyChainPreOrder, {}, 0},
      {"Z", kDependencyChainTowardDependencies, kDependencyChainPreOrder, {}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.from) + " " + std::to_string(c.direction) + "/" + std::to_string(c.order));
    Visits visits;
    EXPECT_EQ(Walk(c.from, c.direction, c.order, &visits), c.count);
    EXPECT_EQ(visits.ids, c.ids);
  }
}

// S depends on A and B, and A on X and Y. Four calls are made, but only those for A and B count,
// so the result is 2. A false answer lowers the count to 0 yet does not stop the walk or skip the
// ids below.
TEST_F(DependencyChainTest, CountsOnlyTrueCallsOfTheFirstLevel) {
  Edges({{"S", "A"}, {"S", "B"}, {"A", "X"}, {"A", "Y"}});
  Visits yes;
  EXPECT_EQ(Walk("S", kDependencyChainTowardDependencies, kDependencyChainPreOrder, &yes), 2);
  EXPECT_EQ(yes.ids, (std::vector<std::string>{"A", "X", "Y", "B"}));
  Visits no{.result = false};
  EXPECT_EQ(Walk("S", kDependencyChainTowardDependencies, kDependencyChainPostOrder, &no), 0);
  EXPECT_EQ(no.ids, (std::vector<std::string>{"X", "Y", "A", "B"}));
}

TEST_F(DependencyChainTest, CyclesEndWithAWarning) {
  // The walk stops at the edge that leads back to the start and does not report the start again.
  // In the second case "a" closes the cycle although it began as "A". In the third the walk runs
  // toward dependents, but the warning still names the edge as stored, C -> A.
  struct Case {
    std::vector<std::pair<const char*, const char*>> edges;
    const char* from;
    int direction;
    std::vector<std::string> ids;
    const char* warning;
  } cases[] = {
      {{{"A", "A"}}, "A", kDependencyChainTowardDependencies, {}, "DependencyChain - Cycle - A -> A"},
      {{{"A", "B"}, {"B", "a"}}, "A", kDependencyChainTowardDependencies, {"B"}, "DependencyChain - Cycle - B -> a"},
      {{{"A", "B"}, {"B", "C"}, {"C", "A"}},
       "C",
       kDependencyChainTowardDependents,
       {"B", "A"},
       "DependencyChain - Cycle - C -> A"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.warning);
    // Each case has its own chain, since edges left from an earlier one would add other cycles.
    DependencyChain* chain = DependencyChain_Create();
    for (const auto& [id, dependency] : c.edges) DependencyChain_Add(chain, id, dependency);
    Visits visits;
    std::string log = Logged([&] {
      EXPECT_EQ(DependencyChain_Walk(chain, c.from, c.direction, kDependencyChainPreOrder, &visits, Visits::Record),
                static_cast<int>(c.ids.empty() ? 0 : 1));
    });
    EXPECT_EQ(visits.ids, c.ids);
    EXPECT_NE(log.find(c.warning), std::string::npos) << log;
    DependencyChain_Delete(&chain);
  }
}

// Twenty stacked diamonds: each level's id depends on a left and a right id,
// both of which depend on the next level. Without a visited set a walk makes
// 2^20 calls; with it every id is visited once.
TEST_F(DependencyChainTest, DiamondsAreWalkedOncePerId) {
  std::vector<std::string> names;
  for (int level = 0; level < 20; level++) {
    std::string top = "n" + std::to_string(level);
    std::string next = "n" + std::to_string(level + 1);
    for (const char* side : {"l", "r"}) {
      std::string middle = top + side;
      DependencyChain_Add(chain_, top.c_str(), middle.c_str());
      DependencyChain_Add(chain_, middle.c_str(), next.c_str());
    }
  }
  Visits down;
  std::string log = Logged([&] {
    EXPECT_EQ(Walk("n0", kDependencyChainTowardDependencies, kDependencyChainPostOrder, &down), 2);
  });
  // Each of the 20 levels adds two middle ids and one next id, 60 in all; "n0" is the start and
  // not counted. Post-order goes to the bottom first, so "n20" leads, and "n0r" comes last because
  // all below it was visited through "n0l".
  EXPECT_EQ(down.ids.size(), 60u);
  EXPECT_EQ(down.ids.front(), "n20");
  EXPECT_EQ(down.ids.back(), "n0r");
  // Reaching an id again by a second path is not a cycle and must not be reported as one.
  EXPECT_EQ(log.find("Cycle"), std::string::npos) << log;
  Visits up;
  EXPECT_EQ(Walk("n20", kDependencyChainTowardDependents, kDependencyChainPreOrder, &up), 2);
  EXPECT_EQ(up.ids.size(), 60u);
}

TEST_F(DependencyChainTest, AReferenceKeepsTheChain) {
  DependencyChain* other = DependencyChain_AddRef(chain_);
  // Gives back only the second reference and clears only that handle; the remaining 1 is the
  // fixture's, which TearDown releases.
  EXPECT_EQ(DependencyChain_Delete(&other), 1);
  EXPECT_EQ(other, nullptr);
}

void ForeignHandle() {
  void* dictionary = Dictionary_Create();
  DependencyChain_Add(static_cast<DependencyChain*>(dictionary), "a", "b");
}
void NullId() {
  DependencyChain* chain = DependencyChain_Create();
  DependencyChain_Add(chain, nullptr, "b");
}
// The chain is empty, so the walk would have nobody to call; the visitor must be checked before
// the walk begins.
void NullVisitor() {
  DependencyChain* chain = DependencyChain_Create();
  DependencyChain_Walk(chain, "a", 1, 1, nullptr, nullptr);
}
void NullHandle() { DependencyChain_GetLookupDictionaryHandle(nullptr); }

TEST(DependencyChainDeathTest, ChecksStopTheProcess) {
  test::ExpectDeaths({
      {ForeignHandle, "Class mismatch pointer .*expected 0x6a9e43e0"},
      {NullId, "Pointer is NULL"},
      {NullVisitor, "Pointer is NULL"},
      {NullHandle, "Pointer is NULL"},
  });
}

}  // namespace
