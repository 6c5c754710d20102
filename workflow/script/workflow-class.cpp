// "QVR.Workflow": a script's view of one workflow.
#include "core/interop/apigen.h"
#include "workflow/engine/workflow.h"
#include "workflow/script/script-call.h"
#include "workflow/script/script-classes.h"

// The object must be the bound Workflow, since the cast from a void pointer cannot check it.
// Arguments are read left to right before the workflow is touched. The engine's boolean is stored
// for the script, so a task that could not be queued can show as false in a call that was itself
// served.
bool Workflow_Invoke(void* object, void* arguments, void* result) {
  Workflow* workflow = static_cast<Workflow*>(object);
  ScriptCall call(arguments, result, "Workflow");
  const char* text = nullptr;
  const char* value = nullptr;
  double number = 0;
  void* macros = nullptr;
  switch (call.Hash()) {
    case ApiGen_MethodHash("queueTask"):
      // A script has no way to supply the last three parameters, so they are passed as null here
      // and in the other queue and run cases.
      return call.Text("name", &text) &&
             call.Answer(Workflow_QueueTask(workflow, text, nullptr, nullptr, nullptr));
    case ApiGen_MethodHash("queueTaskWithMacros"):
      // The macros remain the property of the call's arguments and are not released here. If they
      // are missing or not a dictionary, nothing is queued.
      return call.Text("name", &text) && call.Dictionary("macros", &macros) &&
             call.Answer(Workflow_QueueTaskWithMacros(workflow, text, macros, nullptr, nullptr, nullptr));
    case ApiGen_MethodHash("runTask"):
      return call.Text("name", &text) && call.Answer(Workflow_RunTask(workflow, text, nullptr, nullptr, nullptr));
    case ApiGen_MethodHash("runTaskWithMacros"):
      return call.Text("name", &text) && call.Dictionary("macros", &macros) &&
             call.Answer(Workflow_RunTaskWithMacros(workflow, text, macros, nullptr, nullptr, nullptr));
    case ApiGen_MethodHash("cancelTasks"): return call.Answer(Workflow_CancelTasks(workflow));
    // Nothing is read from the script, unlike "complete" of QVR.Task, which requires a "json"
    // dictionary.
    case ApiGen_MethodHash("complete"): return call.Answer(Workflow_Complete(workflow, nullptr));
    case ApiGen_MethodHash("canCreateTask"):
      return call.Text("name", &text) && call.Answer(Workflow_CanCreateTask(workflow, text));
    case ApiGen_MethodHash("isTaskQueued"):
      return call.Text("name", &text) && call.Answer(Workflow_IsTaskQueued(workflow, text));
    case ApiGen_MethodHash("isTaskRunning"):
      return call.Text("name", &text) && call.Answer(Workflow_IsTaskRunning(workflow, text));
    case ApiGen_MethodHash("isActivated"): return call.Answer(Workflow_IsActivated(workflow));
    case ApiGen_MethodHash("isGlobal"): return call.Answer(Workflow_IsGlobal(workflow));
    case ApiGen_MethodHash("hasTask"):
      // The id is passed on as text and not resolved to an object first, so an unknown one gets an
      // answer from the workflow and does not leave the call unserved. The two remote queries
      // below do the same.
      return call.Text("instanceId", &text) && call.Answer(Workflow_HasTask(workflow, text));
    case ApiGen_MethodHash("hasRemoteTask"):
      return call.Text("instanceId", &text) && call.Answer(Workflow_HasRemoteTask(workflow, text));
    case ApiGen_MethodHash("hasRemoteWorkflow"):
      return call.Text("instanceId", &text) && call.Answer(Workflow_HasRemoteWorkflow(workflow, text));
    case ApiGen_MethodHash("setStatus"):
      return call.Text("status", &text) && call.Answer(Workflow_SetStatus(workflow, text));
    case ApiGen_MethodHash("setStatusString"):
      // The argument is called "key" here but "name" in the matching QVR.Task method. A script
      // that uses the wrong one gets an unserved call and no status is set.
      return call.Text("key", &text) && call.Text("value", &value) &&
             call.Answer(Workflow_SetStatusString(workflow, text, value));
    case ApiGen_MethodHash("setStatusNumber"):
      // Number reads a floating-point value, so a status of 0.5 arrives as 0.5 and is not cut to
      // an integer.
      return call.Text("key", &text) && call.Number("value", &number) &&
             call.Answer(Workflow_SetStatusNumber(workflow, text, number));
    case ApiGen_MethodHash("addMacro"):
      return call.Text("key", &text) && call.Text("value", &value) &&
             call.Answer(Workflow_AddMacro(workflow, text, value));
    case ApiGen_MethodHash("addMacroJson"):
      // Read as text and handed on unparsed, so malformed JSON passes the reader and can only be
      // refused by Workflow_AddMacroJSON. The "macros" of the queue and run methods go through the
      // Dictionary reader instead.
      return call.Text("json", &text) && call.Answer(Workflow_AddMacroJSON(workflow, text));
    case ApiGen_MethodHash("expandString"):
      return call.Text("expand", &text) && call.AnswerText(Workflow_ExpandString(workflow, text));
    default: return false;
  }
}
