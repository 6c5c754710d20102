/*
 * Checks three tasks that start other tasks: Queue, which runs its actions one after another,
 * Aggregate, which starts a task for each item of its content, and Progress, which weighs the
 * tasks of a chain. Where the outcome alone matters, a test hands a workflow to Run and reads the
 * record it returns: starts, errors, status and log. Where a task has to be caught in the middle,
 * the test starts the workflow itself, sets progress on a held task and calls Settle before it
 * looks at the recorded deliveries.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/workflow/tasks/tasks_fixture.h"

namespace {

using Names = std::vector<std::string>;

class QueueTest : public test::TasksTest {};

TEST_F(QueueTest, QueueRunsInOrderAndStopsAtTheFirstFailure) {
  const std::string ok = R"({"type": "Test", "outcome": "succeed"})";
  // "actions" may be a single name instead of a list.
  const test::TaskRun one = Run(R"({"main": {"type": "Queue", "actions": "a"}, "a": )" + ok + "}");
  EXPECT_EQ(one.started, (Names{"a"}));
  EXPECT_TRUE(one.errors.empty());

  // An empty list is a normal run, not an error, and its progress is 0 although the total is 0 as
  // well.
  const test::TaskRun empty = Run(R"({"main": {"type": "Queue", "actions": []}})");
  EXPECT_TRUE(empty.completed);
  EXPECT_NE(empty.status.find(R"("completeActions":0,"totalActions":0,"progress":0)"), std::string::npos)
      << empty.status;

  // An error makes "b" a failure even though its outcome is "succeed". "c" is then never started,
  // and only "a" counts as complete.
  const test::TaskRun three = Run(R"({"main": {"type": "Queue", "actions": ["a", "b", "c"]}, "a": )" + ok +
                                  R"(, "b": {"type": "Test", "outcome": "succeed", "error": "B_Failed"}, "c": )" + ok +
                                  "}");
  EXPECT_EQ(three.started, (Names{"a", "b"}));
  EXPECT_NE(three.end.find(R"("errors":["B_Failed"])"), std::string::npos) << three.end;
  EXPECT_NE(three.status.find(R"("completeActions":1)"), std::string::npos) << three.status;

  EXPECT_TRUE(Run(R"({"main": {"type": "Queue"}})").HasError("Task_Error_MissingArg"));
}

TEST_F(QueueTest, QueueStartsOneActionPerPass) {
  test::TaskRun run = Begin(R"({"main": {"type": "Queue", "actions": ["a", "b"]},
      "a": {"type": "Test", "outcome": "succeed"}, "b": {"type": "Test", "outcome": "succeed"}})");
  int passes_with_two = 0;
  // The limit of 40 passes ends the test if the queue never completes, and the check after the
  // loop reports that. seen_ is not cleared between passes, so `starts` is the total so far.
  for (int pass = 0; pass < 40 && !Task_IsCompleted(run.task); ++pass) {
    Pump();
    int starts = 0;
    for (const test::SeenTask& seen : seen_)
      if (seen.line == "Start:a" || seen.line == "Start:b") ++starts;
    if (starts == 2 && passes_with_two == 0) passes_with_two = pass;
  }
  EXPECT_TRUE(Task_IsCompleted(run.task));
  EXPECT_GT(passes_with_two, 0);
}

TEST_F(QueueTest, AggregateKeyedAndTargetModes) {
  const std::string tasks = R"(, "A": {"type": "Test", "outcome": "succeed"},
      "B": {"type": "Test", "outcome": "succeed"},
      "Install": {"type": "Test", "outcome": "succeed", "base": 1})";
  // Without a target, each key of the content names the task to start, and a list under a key
  // starts it once per item: "A" once, "B" twice.
  const test::TaskRun keyed =
      Run(R"({"main": {"type": "Aggregate", "content": {"A": {"x": 1}, "B": [{"y": 1}, {"y": 2}]}})" + tasks + "}");
  EXPECT_EQ(keyed.started, (Names{"A", "B", "B"}));
  EXPECT_TRUE(keyed.errors.empty());

  // The first part of "target" names the task and the rest is the path where the item is placed.
  // The second start thus has {"n":2} under args.item, beside the task's own "base".
  const test::TaskRun target = Run(R"({"main": {"type": "Aggregate", "progress": true,
      "content": [{"n": 1}, {"n": 2}], "target": "Install.args.item"})" + tasks + "}");
  EXPECT_EQ(target.started, (Names{"Install", "Install"}));
  ASSERT_EQ(target.starts.size(), 2u);
  EXPECT_NE(target.starts[1].find(R"("base":1,"args":{"item":{"n":2}})"), std::string::npos) << target.starts[1];
  EXPECT_NE(target.status.find(R"("aggregateProgress":{"completeActions":2,"totalActions":2})"), std::string::npos)
      << target.status;

  // Items of a list have no key to name a task, so with no target nothing starts, yet the run
  // completes.
  const test::TaskRun untargeted = Run(R"({"main": {"type": "Aggregate", "content": [{"n": 1}]}})" + tasks + "}");
  EXPECT_TRUE(untargeted.started.empty());
  EXPECT_TRUE(untargeted.completed);

  // A flat record is one action; plain items among containers are skipped.
  const test::TaskRun flat =
      Run(R"({"main": {"type": "Aggregate", "content": {"a": 1, "b": 2, "c": 3}, "target": "Install"})" +
          tasks + "}");
  EXPECT_EQ(flat.started, (Names{"Install"}));

  const test::TaskRun neither = Run(R"({"main": {"type": "Aggregate"}})");
  EXPECT_TRUE(neither.completed);
  EXPECT_TRUE(neither.HasError("Task_Error_MissingArg"));
  EXPECT_TRUE(neither.log.Has("url/content argument not defined"));
}

TEST_F(QueueTest, ProgressWeightsAndOverallValues) {
  // Two unweighted tasks weigh 0.5 each: the second at 40 % is 0.7 overall.
  auto& workflow = Workflow(R"({"main": {"type": "Progress", "actions": ["one", "two"], "maxPercentage": 50},
      "one": {"type": "Test", "outcome": "succeed"}, "two": {"type": "Test", "outcome": "hold"}})");
  Task* progress = workflow.Create("main");
  Task_Start(progress);
  Settle();
  Task* two = nullptr;
  for (Task* task : workflow.tasks())
    if (std::string(Task_GetName(task)) == "two") two = task;
  ASSERT_NE(two, nullptr);
  // Drops the statuses recorded so far, so that PayloadOf finds the one caused by the next call.
  seen_.clear();
  Task_SetProgress(two, 0.4);
  Settle();
  const std::string status = PayloadOf("Status:two");
  // The maximum of 50 percent halves the 0.7: (0.5 + 0.4 * 0.5) * 0.5 = 0.35.
  EXPECT_NE(status.find(R"("overallProgress":0.35)"), std::string::npos) << status;
  // The same value again publishes nothing new.
  seen_.clear();
  Task_SetProgress(two, 0.4);
  Settle();
  EXPECT_EQ(PayloadOf("Status:two").find("overallProgress"), std::string::npos);
  // Above 1 the overall value is not clamped but becomes -1.
  Task_SetProgress(two, 1.2);
  Settle();
  EXPECT_NE(PayloadOf("Status:two").find(R"("overallProgress":-1)"), std::string::npos);
  Task_Complete(two, nullptr);
  Settle();
  EXPECT_TRUE(Task_IsCompleted(progress));
}

TEST_F(QueueTest, ProgressChainEdges) {
  // Weights 0.7, unset, unset: 0.15 each; 1.5 counts as unset; a zero
  // weight leaves the task out but its "complete" is followed.
  auto& workflow = Workflow(R"({"main": {"type": "Progress", "actions": ["a", "b", "c", "z"]},
      "a": {"type": "Test", "outcome": "hold", "progressWeight": 0.7},
      "b": {"type": "Test", "outcome": "hold"}, "c": {"type": "Test", "outcome": "hold", "progressWeight": 1.5},
      "z": {"type": "Test", "outcome": "hold", "progressWeight": 0, "complete": "d"},
      "d": {"type": "Test", "outcome": "hold", "progressWeight": 0}})");
  Task* progress = workflow.Create("main");
  Task_Start(progress);
  Settle();
  // "a" is held, so no later action has started and it is the newest task of the workflow; the
  // name check guards that assumption.
  Task* a = workflow.tasks().back();
  ASSERT_STREQ(Task_GetName(a), "a");
  seen_.clear();
  Task_SetProgress(a, 0.5);
  Settle();
  const std::string status = PayloadOf("Status:a");
  // "a" at 0.5 with weight 0.7 gives 0.35. The 0.15 is (1 - 0.7) / 2, shared by "b" and "c"; "z"
  // and "d" take no part.
  EXPECT_NE(status.find(R"("overallProgress":0.35)"), std::string::npos) << status;
  EXPECT_NE(status.find(R"("progressWeight":0.15)"), std::string::npos) << status;

  // A missing chain name fails before any action; "?" makes it optional.
  EXPECT_TRUE(Run(R"({"main": {"type": "Progress", "actions": ["gone"]}})").HasError("Task_Error_MissingArg"));
  EXPECT_TRUE(Run(R"({"main": {"type": "Progress", "actions": ["gone?"]}})").errors.empty());
}

TEST_F(QueueTest, ProgressWalksSharedNamesOnceAndStopsDeepChains) {
  // 40 levels, each naming the next twice: walked once per name.
  std::string document = R"({"main": {"type": "Progress", "actions": ["l0"]})";
  // A walk that followed both names at each level would visit 2^40 paths and not finish in
  // practical time. The last level names "l40", which is added after the loop.
  for (int level = 0; level < 40; ++level)
    document += ",\"l" + std::to_string(level) + R"(": {"type": "Test", "outcome": "succeed", "actions": ["l)" +
                std::to_string(level + 1) + "\", \"l" + std::to_string(level + 1) + "\"]}";
  document += R"(, "l40": {"type": "Test", "outcome": "succeed"}})";
  const test::TaskRun doubling = Run(document);
  EXPECT_TRUE(doubling.completed);
  EXPECT_TRUE(doubling.errors.empty());

  std::string deep = R"({"main": {"type": "Progress", "actions": ["d0"]})";
  // Defines d0 to d1001, 1002 tasks in one chain. The last names d1002, which does not exist, but
  // the error expected is the one for length, not the one for a missing name: the limit of 1000 is
  // reached first.
  for (int level = 0; level <= 1001; ++level)
    deep += ",\"d" + std::to_string(level) + R"(": {"type": "Test", "complete": "d)" + std::to_string(level + 1) + "\"}";
  deep += "}";
  const test::TaskRun too_deep = Run(deep);
  EXPECT_TRUE(too_deep.HasError("Task_Error_InvalidArg"));
  EXPECT_TRUE(too_deep.log.Has("Task chain length exceeds maximum (1000)"));
}

}  // namespace
