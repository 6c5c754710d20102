/*
 * Runs environment and macro tasks from small JSON workflows and checks what they leave behind.
 * Environment tasks change the process itself, so results are read back with getenv as well as
 * from the task's status and log. Macros are read back by expanding text through tasks of the same
 * workflow and of a second one. A last test sets and removes one variable while other threads read
 * it.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "core/platform/platform-info.h"
#include "tests/support/temp_dir.h"
#include "tests/workflow/tasks/tasks_fixture.h"

namespace {

class EnvironmentTest : public test::TasksTest {};

TEST_F(EnvironmentTest, GetSetUnsetAndPairs) {
  const test::TaskRun home = Run(R"({"main": {"type": "EnvironmentGet", "key": "HOME"}})");
  EXPECT_NE(home.status.find(std::string(R"("HOME":")") + getenv("HOME") + "\""), std::string::npos) << home.status;
  const test::TaskRun none = Run(R"({"main": {"type": "Environment", "key": "TARNEX_NO_SUCH_VARIABLE"}})");
  // The key is still listed when the variable is not set, with empty text as its value.
  EXPECT_NE(none.status.find(R"("TARNEX_NO_SUCH_VARIABLE":"")"), std::string::npos) << none.status;

  // Unset with a value sets; with pairs only, sets each.
  Run(R"({"main": {"type": "EnvironmentUnset", "key": "TARNEX_ENV_A", "value": "{appVersion}"}})");
  // The macro in the value is expanded before it is stored, so the variable holds 8.0.43 and not
  // the braces.
  EXPECT_STREQ(getenv("TARNEX_ENV_A"), "8.0.43");
  Run(R"({"main": {"type": "EnvironmentUnset", "key": "TARNEX_ENV_A"}})");
  EXPECT_EQ(getenv("TARNEX_ENV_A"), nullptr);
  const test::TaskRun pairs = Run(R"({"main": {"type": "EnvironmentUnset",
      "keyValuePairs": {"TARNEX_ENV_B": "b", "TARNEX_ENV_C": 3, "TARNEX_API_TOKEN": "hush"}}})");
  EXPECT_STREQ(getenv("TARNEX_ENV_B"), "b");
  EXPECT_EQ(getenv("TARNEX_ENV_C"), nullptr);  // no text value
  EXPECT_STREQ(getenv("TARNEX_API_TOKEN"), "hush");
  EXPECT_FALSE(pairs.log.Has("hush"));  // secret names are masked in the log
  EXPECT_TRUE(pairs.log.Has("Set environment variable TARNEX_API_TOKEN = ********"));
  // Variables belong to the process and would outlast this test; TARNEX_ENV_A is already gone
  // through its task.
  unsetenv("TARNEX_ENV_B");
  unsetenv("TARNEX_API_TOKEN");

  const test::TaskRun missing = Run(R"({"main": {"type": "EnvironmentSet"}})");
  EXPECT_TRUE(missing.HasError("Task_Error_MissingArg"));
  EXPECT_TRUE(missing.log.Has("key/keyValuePairs argument not defined"));
}

TEST_F(EnvironmentTest, MacrosForTheWorkflowOrEverywhere) {
  auto& workflow = Workflow(R"({"main": {"type": "Macro", "key": "dir", "value": "{appVersion}/x"},
      "show": {"type": "Log", "message": "dir={dir}"},
      "pairs": {"type": "Macro", "keyValuePairs": {"a": "{dir}", "nested": {"b": 1}}},
      "global": {"type": "Macro", "global": true, "key": "everywhere", "value": "yes"}})");
  // The order matters: main defines dir before pairs uses {dir} in its own value.
  for (const char* name : {"main", "pairs", "global"}) {
    Task* task = workflow.Create(name);
    Task_Start(task);
    Settle();
    EXPECT_EQ(Task_GetErrorCount(task), 0) << name;
  }
  Task* show = workflow.Create("show");
  test::CapturedLog log;
  Task_SetLogCallback(show, &log, test::CapturedLog::Print);
  Task_Start(show);
  Settle();
  EXPECT_TRUE(log.Has("dir=8.0.43/x"));
  EXPECT_EQ(Task_ExpandString(show, "{a}"), "8.0.43/x");
  EXPECT_EQ(Task_ExpandString(show, "{b}"), "{b}");  // nested items add no macro
  auto& other = Workflow(R"({"t": {"type": "Log", "message": "x"}})");
  Task* elsewhere = other.Create("t");
  // The global macro reaches the second workflow; dir stays with the first, so its braces are left
  // as they are.
  EXPECT_EQ(Task_ExpandString(elsewhere, "{everywhere}/{dir}"), "yes/{dir}");
  EXPECT_TRUE(Run(R"({"main": {"type": "Macro"}})").HasError("Task_Error_MissingArg"));
}

}  // namespace

namespace {

class EnvironmentConcurrencyTest : public test::TasksTest {};

// Readers on other threads while tasks set and remove variables.
TEST_F(EnvironmentConcurrencyTest, SettingWhileThreadsReadIsSafe) {
  std::atomic<bool> stop{false};
  std::vector<std::thread> readers;
  for (int i = 0; i < 3; ++i)
    readers.emplace_back([&] {
      while (!stop) Platform_GetEnvironmentVariable("TARNEX_ENV_RACE");
    });
  for (int round = 0; round < 40; ++round) {
    // The number is spliced into the JSON text, so round 7 stores "round 7".
    Run(R"({"main": {"type": "EnvironmentSet", "key": "TARNEX_ENV_RACE", "value": "round )" +
        std::to_string(round) + "\"}}");
    Run(R"({"main": {"type": "EnvironmentUnset", "key": "TARNEX_ENV_RACE"}})");
  }
  // Readers loop until this is set; a join before it would wait forever.
  stop = true;
  for (std::thread& reader : readers) reader.join();
  EXPECT_EQ(getenv("TARNEX_ENV_RACE"), nullptr);
}

}  // namespace
