// A workflow for tests, benchmarks and fuzz targets: a real Workflow whose
// document is given as JSON text, with shorthands for what task tests do to
// it. The object holds one reference, dropped when it goes. Main thread.
#pragma once

#include <string>
#include <vector>

#include "workflow/task/task-abi.h"
#include "workflow/task/task-type-list.h"

namespace test {

class TestWorkflow {
 public:
  // The document is JSON text; fatal when it does not parse.
  explicit TestWorkflow(const std::string& json);
  ~TestWorkflow();
  TestWorkflow(const TestWorkflow&) = delete;
  TestWorkflow& operator=(const TestWorkflow&) = delete;

  Workflow* get() const { return workflow_; }
  void AddMacro(const char* name, const char* value);
  void SetStatus(const char* key, const char* value);
  workflow::TaskTypeList& types();
  // Creates (does not start) a task of the document; null when it cannot.
  Task* Create(const char* name, void* arguments = nullptr, Task* parent = nullptr);
  // The created tasks still recorded, oldest first.
  std::vector<Task*> tasks() const;

 private:
  Workflow* workflow_;
};

}  // namespace test
