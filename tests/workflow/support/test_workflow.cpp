// The test workflow: a real Workflow behind a few shorthands.
#include "tests/workflow/support/test_workflow.h"

#include "core/core.h"
#include "workflow/engine/workflow-internal.h"
#include "workflow/engine/workflow.h"

namespace test {

// The text goes in with its byte count. A document that fails to load stops at the assertion, so
// the other methods can count on a loaded workflow.
TestWorkflow::TestWorkflow(const std::string& json) : workflow_(Workflow_Create()) {
  CHECK_ASSERT(Workflow_LoadBuffer(workflow_, json.data(), static_cast<int>(json.size()), false),
               "test workflow document does not parse");
}

TestWorkflow::~TestWorkflow() { Workflow_Release(&workflow_); }

void TestWorkflow::AddMacro(const char* name, const char* value) { Workflow_AddMacro(workflow_, name, value); }

void TestWorkflow::SetStatus(const char* key, const char* value) { Workflow_SetStatusString(workflow_, key, value); }

workflow::TaskTypeList& TestWorkflow::types() { return *Workflow_GetTaskTypeList(workflow_); }

Task* TestWorkflow::Create(const char* name, void* arguments, Task* parent) {
  Task* task = nullptr;
  // The out pointer counts only when the call succeeds; on failure the answer is null whatever was
  // left in it.
  return Workflow_CreateTask(workflow_, name, arguments, parent, &task) ? task : nullptr;
}

std::vector<Task*> TestWorkflow::tasks() const {
  std::vector<Task*> tasks;
  // Copies bare pointers out of the engine's own records. The vector is a snapshot that takes no
  // references, so a pointer in it is good only while its task lives.
  for (const auto& record : workflow_->created) tasks.push_back(record->task);
  return tasks;
}

}  // namespace test
