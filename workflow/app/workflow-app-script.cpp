// The factory through which scripts reach the engine's classes.
#include <cstring>
#include <string_view>

#include "core/core.h"
#include "core/runtime/core-class.h"
#include "core/runtime/log.h"
#include "workflow/manager/manager.h"
#include "workflow/script/script-classes.h"
#include "workflow/task/task.h"
#include "workflow/app/workflow-app.h"
#include "workflow/engine/workflow.h"

namespace {

// The caller's slot is emptied before the reference is dropped, so nothing that runs during the
// release finds the object through it. The release itself works on the local copy.
int ReleaseWorkflow(void** object) {
  Workflow* workflow = static_cast<Workflow*>(*object);
  *object = nullptr;
  return Workflow_Release(&workflow);
}

int ReleaseTask(void** object) {
  Task* task = static_cast<Task*>(*object);
  *object = nullptr;
  return Task_Release(&task);
}

// Copies the whole id with its terminator or nothing at all. A 36-character id needs a size of 37:
// at 36 the length is no longer below the size and the answer is false. `id` is measured first, so
// it must not be null.
bool WriteId(const char* id, char* buffer, int size) {
  const size_t length = std::strlen(id);
  if (buffer == nullptr || size <= 0 || length >= static_cast<size_t>(size)) return false;
  std::memcpy(buffer, id, length + 1);
  return true;
}

}  // namespace

bool WorkflowInterop_CreateInstance(const char* class_name, char* id, int id_size, void*, InteropExecuteFunc,
                                    InteropInvokeFunc* invoke, InteropReleaseFunc* release,
                                    InteropProcessFunc* process, void** object) {
  // `id` is left out of these checks because null has an answer for each class: a null handle for
  // the two object classes, false from WriteId, and no use at all for the script task handler.
  CHECK_POINTER(class_name);
  CHECK_POINTER(invoke);
  CHECK_POINTER(release);
  CHECK_POINTER(process);
  CHECK_POINTER(object);
  *invoke = nullptr;
  *release = nullptr;
  *process = nullptr;
  *object = nullptr;
  const std::string_view name = class_name;
  if (name == "QVR.Workflow" || name == "QVR.Task") {
    const bool is_workflow = name == "QVR.Workflow";
    void* handle = id != nullptr ? Class_ConvertFromInstanceId(id) : nullptr;
    // The id is text from the caller, so the handle's type is tested before the casts below. A
    // task's id passed with "QVR.Workflow" ends here, before a reference is taken.
    if (is_workflow ? !Workflow_ValidHandle(handle) : !Task_ValidHandle(handle)) {
      LOG_DEBUG("Instance %s is not a type of %s", id != nullptr ? id : "", class_name);
      return false;
    }
    if (is_workflow) {
      *object = Workflow_AddRef(static_cast<Workflow*>(handle));
      *invoke = Workflow_Invoke;
      *release = ReleaseWorkflow;
    } else {
      *object = Task_AddRef(static_cast<Task*>(handle));
      *invoke = Task_Invoke;
      *release = ReleaseTask;
    }
    return true;
  }
  if (name == "QVR.ScriptTaskHandler") {
    *invoke = ScriptTaskHandler_Invoke;
    return true;
  }
  if (name == "QVR.WorkflowManager") {
    *invoke = WorkflowManager_Invoke;
    return WriteId(WorkflowManager_GetInstanceId(), id, id_size);
  }
  if (name == "QVR.WorkflowApp" || name == "QVR.App") {
    *invoke = WorkflowApp_Invoke;
    return WriteId(WorkflowApp_GetInstanceId(), id, id_size);
  }
  return false;
}
