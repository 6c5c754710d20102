// The empty handler of script-registered task types and their registration.
#include "workflow/tasks/script-task.h"

#include "workflow/app/workflow-app.h"
#include "workflow/task/task-type-list.h"
#include "workflow/tasks/handler.h"

// Registers and removes task types by name in the application's list. The created handler is a
// plain TaskHandler with no start callback attached. Registering returns true without looking at
// Add's outcome, while unregistering passes on Remove's answer.
bool ScriptTaskHandler_Register(const char* name) {
  CHECK_POINTER(name);
  const ITask record = {name, ScriptTask_Create, nullptr, ScriptTask_Release};
  WorkflowApp_GetTaskTypeList()->Add(true, &record);
  return true;
}

bool ScriptTaskHandler_Unregister(const char* name) {
  CHECK_POINTER(name);
  return WorkflowApp_GetTaskTypeList()->Remove(name);
}

void* ScriptTask_Create(Task* task) { return TaskHandler_New<TaskHandler>(kScriptTaskTag, task); }

bool ScriptTask_Release(void** handler) { return TaskHandler_Release(handler); }
