// "QVR.WorkflowManager": the workflow manager singleton.
#include "core/interop/apigen.h"
#include "core/runtime/core-class.h"
#include "workflow/engine/workflow.h"
#include "workflow/manager/manager.h"
#include "workflow/script/script-call.h"
#include "workflow/script/script-classes.h"

namespace {

// Turns the "workflow" argument, an instance id, into the live object for the methods that work on
// a Workflow pointer. The output is written only on success. The pointer comes without a
// reference, so it is meant for the current call and must not be kept.
bool WorkflowArgument(ScriptCall& call, Workflow** workflow) {
  void* handle = nullptr;
  // The class tag is what makes the cast below valid, since only an object of the Workflow class
  // is accepted. The void pointer in between is needed because Handle writes through a void**,
  // which a Workflow** does not convert to.
  if (!call.Handle("workflow", kWorkflowClassTag, &handle)) return false;
  *workflow = static_cast<Workflow*>(handle);
  return true;
}

}  // namespace

// Reads run from left to right and stop at the first failure. For "queueTask" with a live workflow
// but no "name", the workflow is resolved, the text read fails, nothing is queued and the function
// returns false. With both present, the manager's own boolean is stored for the script and the
// function returns true whatever that boolean is.
bool WorkflowManager_Invoke(void*, void* arguments, void* result) {
  ScriptCall call(arguments, result, "WorkflowManager");
  Workflow* workflow = nullptr;
  const char* text = nullptr;
  const char* other = nullptr;
  void* dictionary = nullptr;
  bool flag = false;
  int number = 0;
  switch (call.Hash()) {
    case ApiGen_MethodHash("add"):
      // The dictionary is borrowed from the call's arguments, so this case neither frees it nor
      // may hold on to it.
      return call.Dictionary("json", &dictionary) && call.Text("callbackId", &text) &&
             call.Answer(WorkflowManager_AddInterop(dictionary, text));
    case ApiGen_MethodHash("unload"):
      return call.Text("callbackId", &text) && call.Answer(WorkflowManager_UnloadInterop(text));
    case ApiGen_MethodHash("queueTask"):
      // The workflow is resolved first. An id that no longer names a live workflow therefore
      // leaves the call unserved, which a script can tell apart from a queue request that the
      // manager answered with false.
      return WorkflowArgument(call, &workflow) && call.Text("name", &text) &&
             call.Answer(WorkflowManager_QueueTask(workflow, text));
    case ApiGen_MethodHash("queueTaskWithMacros"):
      // A missing "macros" leaves the call unserved and does not fall back to queueing without
      // macros. A script that has none uses "queueTask".
      return WorkflowArgument(call, &workflow) && call.Text("name", &text) && call.Dictionary("macros", &dictionary) &&
             call.Answer(WorkflowManager_QueueTaskWithMacros(workflow, text, dictionary));
    case ApiGen_MethodHash("runTask"):
      return WorkflowArgument(call, &workflow) && call.Text("name", &text) &&
             call.Answer(WorkflowManager_RunTask(workflow, text));
    case ApiGen_MethodHash("runTaskWithMacros"):
      return WorkflowArgument(call, &workflow) && call.Text("name", &text) && call.Dictionary("macros", &dictionary) &&
             call.Answer(WorkflowManager_RunTaskWithMacros(workflow, text, dictionary));
    case ApiGen_MethodHash("queueAvailableTasks"):
      return call.Text("name", &text) && call.Answer(WorkflowManager_QueueAvailableTasks(text));
    case ApiGen_MethodHash("queueAvailableTasksByWorkflow"):
      // Here "workflow" is read as plain text and not through WorkflowArgument. An id that names
      // no live workflow gets past the readers, and it is left to the manager to answer for it.
      return call.Text("name", &text) && call.Text("workflow", &other) &&
             call.Answer(WorkflowManager_QueueAvailableTasksByWorkflow(text, other));
    case ApiGen_MethodHash("setTaskAvailability"):
      // The manager function wants an instance id, so the resolved object is converted back into
      // one. The detour is not idle: it lets through only the id of a live Workflow, where reading
      // the argument as text would accept any string.
      return WorkflowArgument(call, &workflow) && call.Text("name", &text) && call.Boolean("available", &flag) &&
             call.Answer(WorkflowManager_SetTaskAvailabilityInterop(Class_ConvertToInstanceId(workflow), text, flag));
    case ApiGen_MethodHash("clearTaskAvailability"):
      // Takes the same way from id to object and back as setTaskAvailability, for the same reason.
      return WorkflowArgument(call, &workflow) &&
             call.Answer(WorkflowManager_ClearTaskAvailability(Class_ConvertToInstanceId(workflow)));
    case ApiGen_MethodHash("addDependency"):
      // The dependent's id comes first and the id it depends on second. Both are texts, so an
      // exchange would compile and reverse the dependency.
      return call.Text("id", &text) && call.Text("dependencyId", &other) &&
             call.Answer(WorkflowManager_AddDependency(text, other));
    case ApiGen_MethodHash("setQueueTaskNames"):
      // The names arrive as one text and are handed on whole. This dispatcher does not split or
      // check them, and the two setters below work alike.
      return call.Text("queueTaskNames", &text) && call.Answer(WorkflowManager_SetQueueTaskNames(text));
    case ApiGen_MethodHash("setProgressTaskNames"):
      return call.Text("progressTaskNames", &text) && call.Answer(WorkflowManager_SetProgressTaskNames(text));
    case ApiGen_MethodHash("setDependencyTaskNames"):
      return call.Text("dependencyTaskNames", &text) && call.Answer(WorkflowManager_SetDependencyTaskNames(text));
    case ApiGen_MethodHash("getMaximumActiveTasks"): return call.AnswerInt(WorkflowManager_GetMaximumActiveTasks());
    case ApiGen_MethodHash("setMaximumActiveTasks"):
      // The number is passed on as given, with no range applied here. A limit of 4 reaches the
      // manager as 4, and the script learns from the answer what the manager made of it.
      return call.Int("maximumActiveTasks", &number) && call.Answer(WorkflowManager_SetMaximumActiveTasks(number));
    case ApiGen_MethodHash("getMaximumActiveStateTasks"):
      return call.AnswerInt(WorkflowManager_GetMaximumActiveStateTasks());
    case ApiGen_MethodHash("setMaximumActiveStateTasks"):
      return call.Int("maximumActiveStateTasks", &number) &&
             call.Answer(WorkflowManager_SetMaximumActiveStateTasks(number));
    case ApiGen_MethodHash("getStateInterval"): return call.AnswerInt(WorkflowManager_GetStateInterval());
    case ApiGen_MethodHash("setStateInterval"):
      return call.Int("stateInterval", &number) && call.Answer(WorkflowManager_SetStateInterval(number));
    // For a boolean getter, a false answer is the setting's value and not a failure, which would
    // show as a false return from this function.
    case ApiGen_MethodHash("getFlowControl"): return call.Answer(WorkflowManager_GetFlowControl());
    case ApiGen_MethodHash("setFlowControl"):
      return call.Boolean("flowControl", &flag) && call.Answer(WorkflowManager_SetFlowControl(flag));
    case ApiGen_MethodHash("getAutoStart"): return call.Answer(WorkflowManager_GetAutoStart());
    case ApiGen_MethodHash("setAutoStart"):
      return call.Boolean("autoStart", &flag) && call.Answer(WorkflowManager_SetAutoStart(flag));
    case ApiGen_MethodHash("getAutoPreventSystemSleep"): return call.Answer(WorkflowManager_GetAutoPreventSystemSleep());
    case ApiGen_MethodHash("setAutoPreventSystemSleep"):
      return call.Boolean("autoPreventSystemSleep", &flag) &&
             call.Answer(WorkflowManager_SetAutoPreventSystemSleep(flag));
    default: return false;
  }
}
