// Whether a task or another workflow belongs to a workflow, as the
// application's maps record it.
#include "core/core.h"
#include "core/runtime/core-class.h"
#include "workflow/app/workflow-app.h"
#include "workflow/engine/workflow.h"

namespace {

// The workflow's instance id; null for an invalid handle.
const char* IdOf(Workflow* workflow) {
  return Workflow_ValidHandle(workflow) ? Class_ConvertToInstanceId(workflow) : nullptr;
}

}  // namespace

bool Workflow_HasTask(Workflow* workflow, const char* task) {
  CHECK_POINTER(task);
  const char* id = IdOf(workflow);
  return id != nullptr && WorkflowApp_IsTaskInWorkflow(task, id, false);
}

bool Workflow_HasRemoteTask(Workflow* workflow, const char* task) {
  CHECK_POINTER(task);
  const char* id = IdOf(workflow);
  return id != nullptr && WorkflowApp_IsTaskInWorkflow(task, id, true);
}

bool Workflow_HasRemoteWorkflow(Workflow* workflow, const char* other) {
  CHECK_POINTER(other);
  const char* id = IdOf(workflow);
  return id != nullptr && WorkflowApp_IsWorkflowInWorkflow(other, id);
}
