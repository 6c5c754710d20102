// The empty handler of script-registered task types and the script class
// that registers them.
#include "workflow/tasks/script-task.h"

#include "core/data/dictionary.h"
#include "core/interop/apigen.h"
#include "workflow/app/workflow-app.h"
#include "workflow/task/task-type-list.h"
#include "workflow/tasks/handler.h"

namespace {
constexpr const char* kClass = "QVR.ScriptTaskHandler";
}  // namespace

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

bool ScriptTaskHandler_Invoke(void*, void* arguments, void* result) {
  const char* method = nullptr;
  const char* name = nullptr;
  switch (ApiGen_GetMethod(arguments, kClass, &method)) {
    case ApiGen_MethodHash("register"):
      if (!ApiGen_GetStringPtr(arguments, kClass, method, "name", false, &name)) return false;
      Dictionary_AddBoolean(result, "returnValue", ScriptTaskHandler_Register(name));
      return true;
    case ApiGen_MethodHash("unregister"):
      if (!ApiGen_GetStringPtr(arguments, kClass, method, "name", false, &name)) return false;
      Dictionary_AddBoolean(result, "returnValue", ScriptTaskHandler_Unregister(name));
      return true;
    default:
      return false;
  }
}

void* ScriptTask_Create(Task* task) { return TaskHandler_New<TaskHandler>(kScriptTaskTag, task); }

bool ScriptTask_Release(void** handler) { return TaskHandler_Release(handler); }
