// A small workflow for tests and benchmarks, standing in for the workflow
// object: a document of named task entries, workflow macros, a status, its
// own task types and the tasks it created (it holds one reference of each
// until it is destroyed). Main thread.
#pragma once

#include <string>
#include <vector>

#include "workflow/task-abi.h"
#include "workflow/task-type-list.h"

namespace test {

class FakeWorkflow {
 public:
  // The document is JSON text; fatal when it does not parse.
  explicit FakeWorkflow(const std::string& json);
  ~FakeWorkflow();
  FakeWorkflow(const FakeWorkflow&) = delete;
  FakeWorkflow& operator=(const FakeWorkflow&) = delete;

  Workflow* get() const { return workflow_; }
  void AddMacro(const char* name, const char* value);
  void SetStatus(const char* key, const char* value);
  workflow::TaskTypeList& types();
  // Creates (does not start) a task of the document; null when it cannot.
  Task* Create(const char* name, void* arguments = nullptr, Task* parent = nullptr);
  const std::vector<Task*>& tasks() const;

 private:
  Workflow* workflow_;
};

}  // namespace test
