/*
 * Runs the string, number and version comparison tasks from JSON and checks which result
 * sub-actions start, in which order, and which error is reported. A table drives the main case:
 * each row supplies a task type and its operands, and the loop links every result key to a
 * sub-action of the same name, so the started names spell out the outcome. Two further cases cover
 * tasks with no result keys and with a missing operand.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/workflow/tasks/tasks_fixture.h"

namespace {

using Names = std::vector<std::string>;

struct Row {
  const char* type;
  const char* arguments;
  Names ran;          // result sub-actions, in order
  const char* error;  // "" for none
};

class ComparisonTest : public test::TasksTest {};

TEST_F(ComparisonTest, ResultsFollowTheComparisonAndTheNotEqualChain) {
  const Row rows[] = {
      {"StringContains", R"("stringOne": "abc", "stringTwo": "")", {"found"}, ""},
      {"StringContains", R"("stringOne": "ABC", "stringTwo": "bc", "ignoreCase": true)", {"found"}, ""},
      {"StringContains", R"("stringOne": "ABC", "stringTwo": "bc")", {"notFound"}, ""},
      {"StringCompare", R"("stringOne": "abc", "stringTwo": "abd")", {"notEqualTo", "lessThan"}, ""},
      {"StringCompare", R"("stringOne": "ABC", "stringTwo": "abc", "ignoreCase": true)", {"equalTo"}, ""},
      {"StringCompare", R"("stringOne": "abc", "stringTwo": "ab")", {"notEqualTo", "greaterThan"}, ""},
      // Bytes compare unsigned: a high byte sorts after ASCII.
      {"StringCompare", R"("stringOne": "\u00e9", "stringTwo": "z")", {"notEqualTo", "greaterThan"}, ""},
      {"NumberCompare", R"("numberOne": "10", "numberTwo": "9")", {"notEqualTo", "greaterThan"}, ""},
      {"NumberCompare", R"("numberOne": "10.0", "numberTwo": 10)", {"equalTo"}, ""},
      {"NumberCompare", R"("numberOne": "ten", "numberTwo": 10)", {}, "Task_Error_InvalidArg"},
      {"VersionCompare", R"("versionOne": "v2.0", "versionTwo": "1.9.9")", {"notEqualTo", "greaterThan"}, ""},
      {"VersionCompare", R"("versionOne": "2", "versionTwo": "2.0.0.0")", {"equalTo"}, ""},
      {"VersionCompare", R"("versionOne": "10.0", "versionTwo": "9.9")", {"notEqualTo", "greaterThan"}, ""},
      {"VersionCompare", R"("versionOne": "1.2", "versionTwo": "1.2-rc")", {"notEqualTo", "lessThan"}, ""},
      {"VersionCompare", R"("versionOne": "2.x", "versionTwo": "2")", {}, "Task_Error_InvalidArg"},
      {"VersionCompare", R"("versionOne": "2.1x", "versionTwo": "2.1")", {"notEqualTo", "greaterThan"}, ""},
      {"VersionCompare", R"("versionOne": "1")", {}, "Task_Error_MissingArg"},
  };
  const Names results = {"found", "notFound", "equalTo", "notEqualTo", "greaterThan", "lessThan"};
  std::string targets = test::Targets(results);
  std::string links;
  // Adds ,"found":"found" and so on to the task. The leading comma fits because row.arguments
  // always comes before it.
  for (const std::string& name : results) links += ",\"" + name + "\":\"" + name + "\"";
  for (const Row& row : rows) {
    const std::string json =
        std::string(R"({"main": {"type": ")") + row.type + "\"," + row.arguments + links + "}" + targets + "}";
    const test::TaskRun run = Run(json);
    // Completion is expected of the rows with an error too: a bad operand ends the task and does
    // not leave it hanging.
    EXPECT_TRUE(run.completed) << json;
    EXPECT_EQ(run.started, row.ran) << json;
    if (*row.error != '\0') {
      EXPECT_TRUE(run.HasError(row.error)) << json;
    } else {
      EXPECT_TRUE(run.errors.empty()) << json;
    }
  }
}

TEST_F(ComparisonTest, AbsentResultKeysStillComplete) {
  const test::TaskRun run = Run(R"({"main": {"type": "StringCompare", "stringOne": "a", "stringTwo": "b"}})");
  EXPECT_TRUE(run.completed);
  EXPECT_TRUE(run.errors.empty());
  // With no result keys to follow, the log line is what shows the comparison took place.
  EXPECT_TRUE(run.log.Has("Compare string a to b = -1"));
}

TEST_F(ComparisonTest, MissingOperandsNameTheFirstOne) {
  const test::TaskRun run = Run(R"({"main": {"type": "NumberCompare", "numberTwo": 1}})");
  EXPECT_TRUE(run.HasError("Task_Error_MissingArg"));
  EXPECT_TRUE(run.log.Has("\"numberOne\" argument not defined"));
}

}  // namespace
