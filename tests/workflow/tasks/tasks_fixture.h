// Running one task of a workflow document to its end, for the task library's
// tests: its outcome, errors, status, log lines and the sub-tasks it started.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/workflow/support/task_fixture.h"

namespace test {

struct TaskRun {
  Task* task = nullptr;
  bool completed = false;
  std::vector<std::string> errors;
  std::string status;                // the status as compact JSON
  std::vector<std::string> started;  // names of the other tasks that started, in order
  std::vector<std::string> starts;   // their "Task"/"Start" payloads as compact JSON
  std::string end;                   // the task's own "Task"/"End" payload
  CapturedLog log;

  bool HasError(const std::string& id) const {
    for (const std::string& error : errors)
      if (error == id) return true;
    return false;
  }
};

class TasksTest : public TaskTest {
 protected:
  // Creates the task `name` of the document, starts it and settles.
  TaskRun Run(const std::string& json, const char* name = "main") { return Finish(Begin(json, name)); }

  TaskRun Begin(const std::string& json, const char* name = "main") { return Begin(Workflow(json), name); }

  // Creates the task `name` of a workflow made before and starts it.
  TaskRun Begin(TestWorkflow& workflow, const char* name) {
    TaskRun run;
    run.task = workflow.Create(name);
    EXPECT_NE(run.task, nullptr) << name;
    if (run.task == nullptr) return run;
    Task_SetLogCallback(run.task, &run_log_, CapturedLog::Print);
    run_log_.lines.clear();
    Take();
    Task_Start(run.task);
    return run;
  }

  // Runs the task until it completes, passes and the main loop pumped (at
  // most 10 s): for work on other threads or in the web pool.
  TaskRun RunUntilDone(const std::string& json) { return Await(Begin(json)); }

  TaskRun Await(TaskRun run) {
    if (run.task == nullptr) return run;
    main_.PumpUntil(
        [&] {
          NotificationCenter_Process();
          return Task_IsCompleted(run.task);
        },
        10000);
    return Finish(std::move(run));
  }

  // The same with a pass at least every 5 ms (at most 10 s), as the host's
  // tick gives: for work that wakes nobody when it ends (a program's exit).
  TaskRun AwaitPolling(TaskRun run) {
    for (int i = 0; i < 2000 && run.task != nullptr && !Task_IsCompleted(run.task); ++i)
      main_.PumpUntil(
          [&] {
            NotificationCenter_Process();
            return Task_IsCompleted(run.task);
          },
          5);
    return Finish(std::move(run));
  }

  TaskRun Finish(TaskRun run) {
    if (run.task == nullptr) return run;
    Settle();
    return Read(std::move(run));
  }

  TaskRun Read(TaskRun run) {
    run.completed = Task_IsCompleted(run.task);
    run.errors.clear();
    for (int i = 0; i < Task_GetErrorCount(run.task); ++i) run.errors.emplace_back(Task_GetError(run.task, i));
    run.status = ToJSON(Task_GetStatusDictionaryHandle(run.task));
    const std::string own = std::string("Start:") + Task_GetName(run.task);
    for (const SeenTask& seen : seen_) {
      if (seen.line.rfind("Start:", 0) == 0 && seen.line != own) {
        run.started.push_back(seen.line.substr(6));
        run.starts.push_back(seen.json);
      }
      if (seen.line == std::string("End:") + Task_GetName(run.task)) run.end = seen.json;
    }
    Take();
    run.log = run_log_;
    return run;
  }

  CapturedLog run_log_;
};

// Sub-action targets that succeed: {"name": {"type": "Test", "outcome":
// "succeed"}, ...} as the inner part of a JSON object (leading comma).
inline std::string Targets(const std::vector<std::string>& names) {
  std::string out;
  for (const std::string& name : names) out += ",\"" + name + "\":{\"type\":\"Test\",\"outcome\":\"succeed\"}";
  return out;
}

}  // namespace test
