// The run handler: start and retry (the fetch), its completion, cancel, the
// completion of the run's workflow and the remote completion.
#include "workflow/run/workflow-run.h"

#include <new>
#include <string>

#include "core/core.h"
#include "core/data/dictionary.h"
#include "core/notify/notification.h"
#include "core/runtime/log.h"
#include "core/text/str.h"
#include "core/web/url.h"
#include "workflow/app/workflow-app.h"
#include "workflow/engine/workflow.h"
#include "workflow/run/workflow-run-internal.h"
#include "workflow/task/task-request.h"
#include "workflow/task/task.h"

using workflow::impl::WorkflowRunStruct;

namespace {

// Turns the untyped pointer of a callback or public call into a run, checking the class tag before
// the cast.
WorkflowRunStruct* CheckRun(void* handler) {
  CHECK_CLASS(handler, kWorkflowRunClassTag);
  return static_cast<WorkflowRunStruct*>(handler);
}

const char* IdOf(Task* task) { return Class_ConvertToInstanceId(task); }

// Dumps a copy of the dictionary with the values of secrets masked.
void DumpMasked(void* dictionary) {
  // Masking happens on a copy, since the live dictionary is still needed with its real values.
  void* copy = Dictionary_Create();
  Dictionary_Merge(copy, dictionary, kDictionaryMergeOverwrite);
  Task_MaskSecrets(copy);
  Dictionary_Dump(copy);
  Dictionary_Release(&copy);
}

// Three combinations are in use: true/false while fetching, false/true after a failed fetch, and
// false/false once the document is there.
void SetLoading(Workflow* workflow, bool loading, bool can_retry) {
  void* status = Dictionary_Create();
  Dictionary_SetBooleanByKey(status, "isLoading", loading);
  Dictionary_SetBooleanByKey(status, "canRetry", can_retry);
  Workflow_SetStatusWithDictionary(workflow, status);
  Dictionary_Release(&status);
}

// {"task", "workflow", "arguments"}: the payload of "RunStart" and "Run".
void* RunPayload(WorkflowRunStruct* run) {
  void* payload = Dictionary_Create();
  Dictionary_SetStringByKey(payload, "task", IdOf(run->task));
  Dictionary_SetStringByKey(payload, "workflow", run->workflow_id);
  void* arguments = Dictionary_AddDictionary(payload, "arguments");
  Dictionary_Merge(arguments, Task_GetDictionaryHandle(run->task), kDictionaryMergeOverwrite);
  return payload;
}

void FireRun(WorkflowRunStruct* run) {
  void* payload = RunPayload(run);
  // No overwrite flag, so that the status does not replace "task", "workflow" or "arguments".
  Dictionary_Merge(payload, Task_GetStatusDictionaryHandle(run->task), 0);
  // Judged by the errors present at this moment, so a failure has to be added to the task before
  // FireRun is called.
  Dictionary_SetBooleanByKey(payload, "successful", Task_GetErrorCount(run->task) == 0);
  NotificationCenter_Fire("WorkflowRun", "Run", IdOf(run->task), payload);
  Dictionary_Release(&payload);
}

void FetchFailed(WorkflowRunStruct* run, int code, int subcode) {
  Task_Log(run->task, "Failed to load workflow (Err: %d/%d)", code, subcode);
  // A run whose document cannot be had waits for a retry without a word at
  // the default level (a self-update process would poll for ever): say it
  // once.
  LOG_ERROR("Unable to load workflow %s (Err: %d/%d)", URL_TextForLog(run->url).c_str(), code, subcode);
  // Added before FireRun, which then reports "successful" as false.
  Task_AddError(run->task, "WorkflowRun_Error_Request");
  FireRun(run);
  SetLoading(run->workflow, false, true);
  run->fetching = false;
  // Repeats the task's errors on the workflow. StartFetch clears them there at the next attempt.
  for (int i = 0; i < Task_GetErrorCount(run->task); ++i) Workflow_AddError(run->workflow, Task_GetError(run->task, i));
  // A run without a parent stays open with `fetching` off, so OnRetry can start again. A nested
  // run goes on to complete with its error.
  if (Task_GetWorkflowHandle(run->task) == nullptr) return;  // open for "Workflow"/"Retry"
  Workflow_QueueTask(run->workflow, "unload", nullptr, nullptr, nullptr);
  Task_Complete(run->task, nullptr);
}

void Fetched(WorkflowRunStruct* run, void* document) {
  workflow::impl::RunPrepareDocument(run, document);
  // The elevated road leaves here: this process neither fires "Run" nor loads the document, and
  // RunElevated takes over the prepared one.
  if (!workflow::impl::RunMayProceedHere(run)) {
    run->fetching = false;
    workflow::impl::RunElevated(run);
    return;
  }
  if (WorkflowApp_IsVerbose()) DumpMasked(run->document);
  FireRun(run);
  SetLoading(run->workflow, false, false);
  // Turned off before the load, so a cancel from now on can go through "unload" and does not count
  // as a cancelled fetch.
  run->fetching = false;
  // The document must be loaded before "load" is queued, because that task is defined in it.
  Workflow_LoadDictionary(run->workflow, run->document, true);
  Workflow_QueueTask(run->workflow, "load", nullptr, nullptr, nullptr);
}

// Code 0 means success and `result` is the document. It is only merged into the run's own
// document, not kept or released here.
void OnRequest(Task*, void* user, void* result, int code, int subcode) {
  auto* run = CheckRun(user);
  if (code != 0) {
    FetchFailed(run, code, subcode);
  } else {
    Fetched(run, result);
  }
}

// The inline document: a dictionary, or a path to a workflow object whose
// document is taken; null when there is none or unsecure workflows are not
// allowed. Owned by the caller.
void* InlineContent(Task* task) {
  // Tested before "content" is even looked at, so a disallowed inline document is treated like a
  // missing argument.
  if (!WorkflowApp_GetAllowUnsecureWorkflows()) return nullptr;
  int type = kDictionaryTypeUnknown;
  if (!Task_GetArgumentType(task, "content", &type)) return nullptr;
  void* content = Dictionary_Create();
  void* inline_document = nullptr;
  if (type == kDictionaryTypeDictionary &&
      Dictionary_GetDictionaryByKey(Task_GetDictionaryHandle(task), "content", &inline_document)) {
    // Merged into a dictionary of its own, which the caller can release without touching the
    // task's arguments.
    Dictionary_Merge(content, inline_document, kDictionaryMergeOverwrite);
    return content;
  }
  const std::optional<std::string> path = Task_GetStringArgument(task, "content");
  int kind = kTaskObjectNone;
  void* object = nullptr;
  // The path must lead to a workflow. Any other kind of object falls through to the release below
  // and gives null.
  if (type == kDictionaryTypeString && path && Task_EvaluatePathToObject(task, path->c_str(), &kind, &object) &&
      kind == kTaskObjectWorkflow) {
    Dictionary_Merge(content, Workflow_GetDictionaryHandle(static_cast<Workflow*>(object)), kDictionaryMergeOverwrite);
    return content;
  }
  Dictionary_Release(&content);
  return nullptr;
}

// Runs once for each run: StartFetch calls it only while `workflow` is null, so a retry keeps the
// same workflow and id and fires no second "RunStart".
void CreateWorkflow(WorkflowRunStruct* run) {
  run->workflow = Workflow_Create();
  // Kept as text for the payloads and for OnWorkflowEvent, which compares it with the id in each
  // event.
  run->workflow_id = Class_ConvertToInstanceId(run->workflow);
  Workflow_SetTaskHandle(run->workflow, run->task);
  Workflow_RegisterCustomTasks(run->workflow);
  // The name "global" is the one the application-level "Start" gives its tasks.
  if (String_CompareWithoutCase(Task_GetName(run->task), "global")) Workflow_SetGlobal(run->workflow, true);
  Task_Log(run->task, "Created workflow - %s", run->workflow_id.c_str());
  void* payload = RunPayload(run);
  DumpMasked(payload);
  NotificationCenter_Fire("WorkflowRun", "RunStart", IdOf(run->task), payload);
  Dictionary_Release(&payload);
}

void StartFetch(WorkflowRunStruct* run) {
  // A second start or a retry during a fetch is ignored. Each way out of an attempt has to turn
  // `fetching` off again, or no later retry would get past this line.
  if (run->fetching) return;
  run->fetching = true;
  const std::optional<std::string> url = Task_GetStringArgument(run->task, "url");
  // "url" wins: "content" is read only when there is no "url".
  void* content = url ? nullptr : InlineContent(run->task);
  // Ends the task before any workflow is made, so this case fires neither "RunStart" nor "Run".
  if (!url && content == nullptr) {
    run->fetching = false;
    Task_Log(run->task, "url/content argument not defined");
    Task_AddError(run->task, "Task_Error_MissingArg");
    Task_Complete(run->task, nullptr);
    return;
  }
  // Empty for an inline document, which is how AddLocationMacros knows to add nothing.
  run->url = url.value_or("");
  if (run->workflow == nullptr) CreateWorkflow(run);
  SetLoading(run->workflow, true, false);
  Workflow_ClearErrors(run->workflow);
  // A "cache" argument the task already has is respected.
  if (!Task_HasArgument(run->task, "cache"))
    Dictionary_SetStringByKey(Task_GetDictionaryHandle(run->task), "#cache", "workflow");
  if (!workflow::impl::RunMayProceedHere(run)) {
    Task_Log(run->task, "Elevation %s to run workflow", "required");
  } else {
    Task_VerboseLog(run->task, 1, "Elevation %s to run workflow", "not required");
  }
  if (content != nullptr) {
    // An inline document takes the same road as a fetched one, but within this call. Fetched only
    // merges it, so it is released here.
    Fetched(run, content);
    Dictionary_Release(&content);
    return;
  }
  // `fetching` stays on until OnRequest gets the answer or OnCancel ends the wait.
  Task_RequestAuto(run->task, run->url.c_str(), run, OnRequest);
}

bool OnStart(void* user, const char*, const char*, const char*, void*) {
  StartFetch(CheckRun(user));
  return true;
}

// Repeats the attempt with the existing workflow. While a fetch is under way the errors stay and
// StartFetch returns at once, so the retry has no effect.
bool OnRetry(void* user, const char*, const char*, const char*, void*) {
  auto* run = CheckRun(user);
  // The failed attempt's errors must not fail the run that now succeeds.
  if (!run->fetching) Task_ClearErrors(run->task);
  StartFetch(run);
  return true;
}

bool OnCancel(void* user, const char*, const char*, const char*, void*) {
  auto* run = CheckRun(user);
  // Added first, so that the task carries the error whichever way it ends below.
  Task_AddError(run->task, "Task_Error_Cancelled");
  if (run->workflow == nullptr) {
    char remote[64] = {};
    Workflow* parent = Task_GetWorkflowHandle(run->task);
    // No workflow was made here, but the parent may have a remote counterpart. The cancel is then
    // passed to that one and the task is left open; otherwise it completes at once.
    if (parent != nullptr &&
        WorkflowApp_GetRemoteWorkflow(Class_ConvertToInstanceId(parent), remote, static_cast<int>(sizeof remote))) {
      NotificationCenter_Fire("Workflow", "Cancel", remote, nullptr);
    } else {
      Task_Complete(run->task, nullptr);
    }
    return true;
  }
  // A fetch under way ends with the task; without a document there is no
  // "unload" that would end the run.
  if (run->fetching || !Workflow_CanCreateTask(run->workflow, "unload")) {
    workflow::impl::TaskRequestDrop(run->task, false);
    run->fetching = false;
    Task_Complete(run->task, nullptr);
    return true;
  }
  // A repeated cancel does not queue "unload" twice. The run ends when the "unload" event reaches
  // OnWorkflowEvent.
  if (!Workflow_IsTaskQueued(run->workflow, "unload"))
    Workflow_QueueTask(run->workflow, "unload", nullptr, nullptr, nullptr);
  return true;
}

// The run's own completion, sent by the process that ran its workflow.
bool OnRemoteComplete(void* user, const char*, const char*, const char*, void* payload) {
  auto* run = CheckRun(user);
  if (payload != nullptr) {
    // Errors and warnings are taken over before Task_Complete, so the task already has them when
    // it completes.
    Task_AddErrorFromDictionary(run->task, payload);
    Task_AddWarningFromDictionary(run->task, payload);
    int code = 0;
    // Zero is ignored, so a successful run does not reset an exit code set earlier.
    if (Dictionary_GetInt32ByKey(payload, "exitCode", &code) && code != 0) WorkflowApp_SetExitCode(code);
  }
  Task_Complete(run->task, nullptr);
  return true;
}

bool OnWorkflowEvent(void* user, const char*, const char*, const char*, void* payload) {
  auto* run = CheckRun(user);
  const char* workflow = nullptr;
  const char* name = nullptr;
  // The observer is not bound to one instance, so events of other workflows arrive too and are
  // dropped by comparing the id.
  if (payload == nullptr || run->workflow == nullptr || !Dictionary_GetStringPtrByKey(payload, "workflow", &workflow) ||
      run->workflow_id != workflow)
    return true;
  DumpMasked(payload);
  if (!Dictionary_GetStringPtrByKey(payload, "name", &name)) return true;
  // A finished "start" only hands its errors and warnings to the run. It is "unload" that
  // completes it.
  if (String_CompareWithoutCase(name, "start")) {
    Task_AddErrorFromDictionary(run->task, payload);
    Task_AddWarningFromDictionary(run->task, payload);
  } else if (String_CompareWithoutCase(name, "unload")) {
    Task_Log(run->task, "Completed from unload event");
    Task_Complete(run->task, nullptr);
  }
  return true;
}

// One row of the table below: the notification's class, its name and the handler to call.
struct TaskObserver {
  const char* type;
  const char* notification;
  NotificationCallback callback;
};
// Used both to add and to remove, so the two cannot drift apart. The rows are all observed under
// the run task's id; "Complete" arrives under that id when the workflow ran in another process.
constexpr TaskObserver kTaskObservers[] = {{"Task", "Start", OnStart},
                                           {"Task", "Retry", OnRetry},
                                           {"Task", "Cancel", OnCancel},
                                           {"WorkflowRun", "Complete", OnRemoteComplete}};

void Observe(WorkflowRunStruct* run, bool on) {
  // Read from the task on removal too, so the task must still exist when DeleteRun is called.
  const char* id = IdOf(run->task);
  for (const TaskObserver& observer : kTaskObservers) {
    if (on) {
      NotificationCenter_AddInstanceObserver(observer.type, observer.notification, id, run, observer.callback);
    } else {
      NotificationCenter_RemoveInstanceObserver(observer.type, observer.notification, id, run, observer.callback);
    }
  }
  if (on) {
    NotificationCenter_AddObserver("WorkflowEvent", "Complete", run, OnWorkflowEvent);
  } else {
    NotificationCenter_RemoveObserver("WorkflowEvent", "Complete", run, OnWorkflowEvent);
  }
}

// The class runtime gets this function in WorkflowRun_Create and receives the location of the
// pointer. Observers are removed first, so no notification reaches a run that is partly torn down.
bool DeleteRun(void** location) {
  auto* run = CheckRun(*location);
  Observe(run, false);
  workflow::impl::RunElevatedStop(run);
  workflow::impl::RunElevatedForgetWorker(run);
  workflow::impl::TaskRequestDrop(run->task, false);
  if (run->workflow != nullptr) {
    // The registrations are undone while the workflow still exists; the release may end it.
    Workflow_UnregisterCustomTasks(run->workflow);
    Workflow_UnregisterDefaultTasks(run->workflow);
    Workflow_Release(&run->workflow);
  }
  Dictionary_Release(&run->document);
  Class_UntrackInstance(run);
  // The object was built with placement new, so its destructor must be called by hand to free the
  // strings before the block itself is freed.
  run->~WorkflowRunStruct();
  MEMORY_FREE(run);
  *location = nullptr;
  return true;
}

}  // namespace

namespace workflow::impl {

bool RunMayProceedHere(WorkflowRunStruct* run) {
  // False in one case only: "elevated" is true and the process lacks the rights. It is worked out
  // afresh on each call, from the argument as it is then.
  return !Task_GetBooleanArgument(run->task, "elevated", false) || WorkflowApp_IsElevated();
}

}  // namespace workflow::impl

void* WorkflowRun_Create(Task* task) {
  CHECK_POINTER(task);
  CHECK_MAIN_THREAD();
  void* block = MEMORY_ALLOC(sizeof(WorkflowRunStruct), kMemoryZeroFill);
  // The deleter passed here must stay the counterpart of this allocation: it destroys the object
  // in place and frees the block.
  auto* run = new (block) WorkflowRunStruct{.header = ClassStruct(kWorkflowRunClassTag, DeleteRun), .task = task};
  Class_TrackInstance(run);
  // OnCancel decides when a cancelled run ends: at once, or after "unload".
  Task_SetDelayedCancel(task, true);
  run->document = Dictionary_Create();
  // Comes after the document exists, since the handlers use it. Nothing is fetched until the
  // task's "Start" arrives.
  Observe(run, true);
  return run;
}

bool WorkflowRun_AddRef(void* handler) {
  Class_AddRef(CheckRun(handler));
  return true;
}

bool WorkflowRun_Release(void** handler) {
  CHECK_POINTER(handler);
  // A null handle is accepted as already released, while a null `handler` fails the check above.
  if (*handler == nullptr) return true;
  // Checks the tag before the reference is given up, so a pointer of another class is caught
  // first.
  CheckRun(*handler);
  Class_Release(handler);
  return true;
}
