// The main loop of task tests: the main thread with its global queue, the
// notification center, the application's first slice, a recorder of every
// "Task" notification and the test task type "Test".
//
// "Test" reads the argument "outcome" when its task starts: "hold" (or none)
// leaves it running; otherwise it adds the error named by "error" when there
// is one and completes the task, for "result" with the dictionary argument
// "result" as result.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/data/dictionary.h"
#include "core/notify/notification.h"
#include "tests/support/main_thread.h"
#include "tests/workflow/support/test_workflow.h"
#include "workflow/app/workflow-app.h"
#include "workflow/task/task.h"

namespace test {

// One delivered notification: "<event>:<task name>" and its payload as
// compact JSON (empty without one).
struct SeenTask {
  std::string line;
  std::string json;
};

extern const ITask kTestTaskType;

class TaskTest : public ::testing::Test {
 protected:
  TaskTest();
  ~TaskTest() override;

  // One pass of the main loop: flush "Global", then the notification center.
  void Pump();
  // Passes until one delivers nothing new (at most 50).
  void Settle();
  // The recorded lines so far, and forgets them.
  std::vector<std::string> Take();
  // The payload of the last recorded line with that text.
  std::string PayloadOf(const std::string& line) const;
  // A workflow with the Test type registered.
  TestWorkflow& Workflow(const std::string& json);

  test::MainThread main_;
  std::vector<SeenTask> seen_;
  std::vector<std::unique_ptr<TestWorkflow>> workflows_;
};

// Log lines of a task, captured through its printer (Task_SetLogCallback
// with this object and Print).
struct CapturedLog {
  std::vector<std::string> lines;
  static bool Print(void* user, const char* format, ...);
  bool Has(const std::string& text) const;
};

// The dictionary as compact JSON.
std::string ToJSON(void* dictionary);

}  // namespace test
