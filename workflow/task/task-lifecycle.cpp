// Task lifecycle: start, completion with its sub-actions, sub-tasks and
// cancellation. Main thread.
#include <string>

#include "core/data/dictionary.h"
#include "core/interop/interop.h"
#include "core/notify/notification.h"
#include "core/runtime/time.h"
#include "core/text/str.h"
#include "workflow/app/workflow-app.h"
#include "workflow/engine/workflow.h"
#include "workflow/task/task-internal.h"
#include "workflow/task/task-request.h"

using workflow::impl::CheckTask;

namespace {

// Also a marker: HasOwnCancel and Finish look for this id among the task's errors to tell a cancel
// from an ordinary failure.
constexpr const char* kErrorCancelled = "Task_Error_Cancelled";
constexpr const char* kErrorMissingSubTask = "Task_Error_MissingSubTask";

// A delay of 0 still goes through the delayed call. The task's id is the sender, which tells
// observers whose event it is.
bool Queue(Task* task, const char* notification, void* dictionary) {
  return NotificationCenter_FireAfterDelay("Task", notification, task->header.id, 0, dictionary);
}

// The status text of "status" given as a list (by index) or a dictionary
// (by key, with a fallback key); a plain string only when index is 0.
std::optional<std::string> StatusText(Task* task, int index, const char* key, const char* fallback) {
  // In a list, index 0 is the start text, 1 success and 2 failure. With ["Copying", "Copied",
  // "Failed"], a task that completes without success shows "Failed". In a dictionary the keys
  // "start", "success" and "failure" do the same, with "complete" as the fallback for the last
  // two.
  int type = 0;
  if (!Dictionary_GetTypeByKey(task->arguments, "status", &type)) return std::nullopt;
  void* child = nullptr;
  const char* text = nullptr;
  if (type == kDictionaryTypeList) {
    void* item = nullptr;
    Dictionary_GetListByKey(task->arguments, "status", &child);
    if (!Dictionary_ItemFindByIndex(child, index, nullptr, &item) || !Dictionary_ItemGetStringPtr(child, item, &text))
      return std::nullopt;
  } else if (type == kDictionaryTypeDictionary) {
    Dictionary_GetDictionaryByKey(task->arguments, "status", &child);
    if (!Dictionary_GetStringPtrByKey(child, key, &text) &&
        (fallback == nullptr || !Dictionary_GetStringPtrByKey(child, fallback, &text)))
      return std::nullopt;
  } else if (type == kDictionaryTypeString && index == 0) {
    // A plain string belongs to the start only; completion asks for index 1 or 2 and so leaves the
    // status text alone.
    Dictionary_GetStringPtrByKey(task->arguments, "status", &text);
  } else {
    return std::nullopt;
  }
  return Task_ExpandString(task, text);
}

// The callback receives the parent, not the task that ended, because it was the parent that ran
// this task as a sub-action and continues from here.
void CallCompletion(Task* task, void* record) {
  void* user = nullptr;
  void* function = nullptr;
  if (CallbackBase_GetReal(&task->completion_callback, &user, &function))
    reinterpret_cast<TaskSubActionCallback>(function)(task->parent, user, record);
}

// Both signs are needed: the mark covers a cancel that the status did not record, the error covers
// one added without the mark, as Task_RunSubTask does during shutdown.
bool HasOwnCancel(Task* task) { return task->cancel_marked || Task_HasError(task, kErrorCancelled); }

// Step 11 of completion: the record takes over what the last sub-action
// handed on, then lists the errors the task gained since "End".
void Finish(Task* task, void* handed) {
  void* record = task->result;
  if (handed != nullptr) {
    bool flag = false;
    // What the sub-action hands on replaces the task's own outcome: if a failed task's "failure"
    // action ends with "successful" true, the record says true as well.
    if (Dictionary_GetBooleanByKey(handed, "successful", &flag)) Dictionary_SetBooleanByKey(record, "successful", flag);
    if (Dictionary_GetBooleanByKey(handed, "cancelled", &flag)) Dictionary_SetBooleanByKey(record, "cancelled", flag);
    if (Dictionary_ContainsKey(handed, "errors")) Task_CopyErrors(task, handed, record);
    if (Dictionary_ContainsKey(handed, "warnings")) Task_CopyWarnings(task, handed, record);
  }
  bool gained = false;
  bool gained_cancel = false;
  void* errors = nullptr;
  for (const std::string& id : workflow::impl::TaskStatusList(task, "errors")) {
    bool listed = false;
    for (const std::string& earlier : task->end_errors) listed = listed || earlier == id;
    // If "End" listed A and the status now holds A and B, only B counts as gained.
    if (listed) continue;
    if (errors == nullptr) Dictionary_EnsureList(record, "errors", nullptr, &errors);
    if (!Dictionary_ContainsString(errors, id.c_str())) Dictionary_AddString(errors, nullptr, id.c_str());
    gained = true;
    gained_cancel = gained_cancel || id == kErrorCancelled;
  }
  // Must come after the handed values are taken over, so that an error gained during the
  // sub-actions outweighs a success they handed on.
  if (gained) Dictionary_SetBooleanByKey(record, "successful", false);
  if (gained_cancel) Dictionary_SetBooleanByKey(record, "cancelled", true);

  // Set only now, so the elapsed time includes the sub-actions.
  task->end_time = Time_GetCurrent();
  Queue(task, "Complete", record);
  // Called while "completing" is still set, so a callback that completes this task again returns
  // at once instead of starting a second round.
  CallCompletion(task, record);
  task->completing = false;
  task->completed = true;
  workflow::impl::TaskStopObserving(task);
}

// The new reference is taken before the old one is released, because both can be the same record:
// without a "complete" action, AfterOutcome's own handed_result comes straight back to
// AfterComplete.
void KeepResult(Task* task, void* result) {
  void* kept = result != nullptr ? Dictionary_AddRef(result) : nullptr;
  if (task->handed_result != nullptr) Dictionary_Release(&task->handed_result);
  task->handed_result = kept;
}

// Last link of the completion chain, reached after the "complete" action or directly for a
// cancelled task.
bool AfterComplete(Task* task, void*, void* result) {
  KeepResult(task, result);
  Finish(task, task->handed_result);
  if (task->handed_result != nullptr) Dictionary_Release(&task->handed_result);
  Task* own = task;
  // Gives back the reference Task_Complete took. The task may be gone afterwards, so nothing may
  // touch it below.
  Task_Release(&own);
  return true;
}

// Second link: keeps what the "success" or "failure" action handed on and offers it to "complete".
// With no such action, the same record passes on to AfterComplete unchanged.
bool AfterOutcome(Task* task, void*, void* result) {
  KeepResult(task, result);
  return Task_RunSubActionNext(task, "complete", task->handed_result, nullptr, AfterComplete);
}

// Lets the "unload" task and everything started below it run sub-tasks while the application shuts
// down. Without a workflow to ask, the parents are walked by hand.
bool IsUnderUnload(Task* task) {
  if (core::StringCaseEqualTo{}(task->name, "unload")) return true;
  if (task->workflow != nullptr) return Workflow_GetParentTaskHandleByName(task->workflow, task, "unload") != nullptr;
  for (Task* level = task->parent; level != nullptr; level = level->parent)
    if (core::StringCaseEqualTo{}(level->name, "unload")) return true;
  return false;
}

void QueueScriptEvent(void* user, void* dictionary) { Interop_Execute(user, dictionary); }

// Serves one call: the callback made by Task_RunSubActionInterop arrives as user and is released
// here, after the event has been raised with it. Without a result, "info" stays an empty
// dictionary.
bool AfterInteropSubAction(Task* task, void* user, void* result) {
  auto* callback = static_cast<InteropCallback*>(user);
  void* event = Dictionary_Create();
  Dictionary_SetStringByKey(event, "callbackId", Interop_GetCallbackId(callback));
  Dictionary_SetStringByKey(event, "type", "Task");
  Dictionary_SetStringByKey(event, "sender", task->header.id);
  void* info = Dictionary_AddDictionary(event, "info");
  if (result != nullptr) Dictionary_Merge(info, result, kDictionaryMergeOverwrite);
  Interop_RaiseCallback(callback, event);
  Dictionary_Release(&event);
  Interop_ReleaseCallback(&callback);
  return true;
}

}  // namespace

// Does not run the task's work itself: it notes the time, starts observing the status and queues
// "Start" with a record that describes the task.
bool Task_Start(Task* task) {
  CheckTask(task);
  CHECK_MAIN_THREAD();
  task->start_time = Time_GetCurrent();
  task->end_time = 0;
  workflow::impl::TaskStartObserving(task);

  void* record = Dictionary_Create();
  // The arguments go into a dictionary of their own under the task's name, so an argument called
  // "name" or "type" does not clash with the record's keys.
  void* copy = Dictionary_AddDictionary(record, task->name.c_str());
  Dictionary_Merge(copy, task->arguments, kDictionaryMergeOverwrite);
  const ITask* type = Task_GetInterface(task);
  Dictionary_SetStringByKey(record, "type", type != nullptr ? type->type : "");
  Dictionary_SetStringByKey(record, "name", task->name.c_str());
  const char* workflow = nullptr;
  // An explicit "workflow" argument wins over the id of the workflow the task belongs to.
  if (Dictionary_GetStringPtrByKey(task->arguments, "workflow", &workflow)) {
    Dictionary_SetStringByKey(record, "workflow", workflow);
  } else if (task->workflow != nullptr) {
    Dictionary_SetStringByKey(record, "workflow", Class_ConvertToInstanceId(task->workflow));
  }
  if (const std::optional<std::string> title = Task_GetStringArgument(task, "title"))
    Dictionary_SetStringByKey(record, "title", title->c_str());
  if (const std::optional<std::string> status = StatusText(task, 0, "start", nullptr))
    Dictionary_SetStringByKey(record, "status", status->c_str());
  // Takes over the record through its address, which is why it is not released here.
  NotificationCenter_FireAfterDelayTaking("Task", "Start", task->header.id, 0, &record);
  return true;
}

// Completion runs as a chain: the "success" or "failure" action, then "complete", then Finish.
// Each link starts from the callback of the one before, so this call can return while sub-tasks
// still run, or finish everything at once when there are none.
bool Task_Complete(Task* task, void* result) {
  CheckTask(task);
  CHECK_MAIN_THREAD();
  // A repeated call reports true but changes nothing; its result is dropped.
  if (task->completing || task->completed) return true;
  // The task's download ends with it; its callback is not called.
  workflow::impl::TaskRequestDrop(task, false);
  // Zero means not yet ended, so Task_GetTimeElapsed keeps counting during the sub-actions.
  task->end_time = 0;
  task->completing = true;
  task->completed = false;

  const bool own_cancel = HasOwnCancel(task);
  bool cancelled = own_cancel;
  bool successful = Task_GetErrorCount(task) == 0 && !task->cancel_marked;
  if (result != nullptr) {
    bool flag = false;
    // For the choice of action and status text, a result can turn success into failure but not the
    // reverse: with one error in the status, "successful" true in the result still selects
    // "failure".
    if (successful && Dictionary_GetBooleanByKey(result, "successful", &flag)) successful = flag;
    if (!cancelled && Dictionary_GetBooleanByKey(result, "cancelled", &flag)) cancelled = flag;
  }
  const char* outcome = cancelled || !successful ? "failure" : "success";
  // A cancelled task keeps the status text it had.
  if (!cancelled) {
    if (const std::optional<std::string> text =
            StatusText(task, successful ? 1 : 2, successful ? "success" : "failure", "complete"))
      Task_SetStatusString(task, "status", text->c_str());
  }

  void* record = Dictionary_Create();
  Dictionary_SetBooleanByKey(record, "successful", successful);
  Dictionary_SetBooleanByKey(record, "cancelled", cancelled);
  {
    // The lists are copied under the lock because the status can be changed from elsewhere while
    // they are read.
    std::shared_lock<std::shared_mutex> hold(task->status_lock);
    for (const char* key : {"errors", "warnings"}) {
      void* list = nullptr;
      if (!Dictionary_GetListByKey(task->status, key, &list)) continue;
      void* copy = nullptr;
      Dictionary_AddList(record, key, &copy);
      Dictionary_Merge(copy, list, kDictionaryMergeOverwrite);
    }
  }
  // A cancel before the start was not recorded in the status: list it.
  if (task->cancel_marked) {
    void* errors = nullptr;
    Dictionary_EnsureList(record, "errors", nullptr, &errors);
    if (!Dictionary_ContainsString(errors, kErrorCancelled)) Dictionary_AddString(errors, nullptr, kErrorCancelled);
  }
  if (result != nullptr) Dictionary_Merge(record, result, kDictionaryMergeOverwrite);
  // The baseline for Finish: errors found in the status later but not in this list count as gained
  // during the sub-actions.
  task->end_errors = workflow::impl::TaskStatusList(task, "errors");
  if (task->cancel_marked) task->end_errors.emplace_back(kErrorCancelled);
  if (task->result != nullptr) Dictionary_Release(&task->result);
  task->result = record;
  Queue(task, "End", record);

  // Keeps the task alive until AfterComplete, since sub-tasks can outlast the caller's reference.
  Task_AddRef(task);
  // A task that was itself cancelled runs no further actions. If only the result says "cancelled",
  // the "failure" and "complete" actions still run.
  if (own_cancel) {
    Task_VerboseLog(task, 1, "Cancelled");
    return AfterComplete(task, nullptr, nullptr);
  }
  Task_VerboseLog(task, 1, "Completed");
  return Task_RunSubActionNext(task, outcome, nullptr, nullptr, AfterOutcome);
}

// Stays false while the sub-actions run; Finish sets the flag at the very end.
bool Task_IsCompleted(Task* task) { return CheckTask(task)->completed; }

// False means there was nothing to cancel: the task had completed or was already cancelled.
bool Task_Cancel(Task* task) {
  CheckTask(task);
  CHECK_MAIN_THREAD();
  if (task->completed || HasOwnCancel(task)) return false;
  // With a delayed cancel the task is only told, once, and keeps running. It does not count as
  // cancelled yet, and repeated calls return true without another notification.
  if (task->delayed_cancel) {
    if (task->cancel_requested) return true;
    task->cancel_requested = true;
    Task_Log(task, "Cancel delayed");
    NotificationCenter_Fire("Task", "Cancel", task->header.id, nullptr);
    return true;
  }
  Task_Log(task, "Cancel");
  // Set before the completion below, which reads it to skip the sub-actions.
  task->cancel_marked = true;
  Task_AddError(task, kErrorCancelled);
  // If completion is already under way this call does nothing, and Finish picks up the new error
  // from the status instead.
  Task_Complete(task, nullptr);
  return true;
}

bool Task_IsCancelled(Task* task) { return HasOwnCancel(CheckTask(task)); }

double Task_GetTimeElapsed(Task* task) {
  CheckTask(task);
  // For a running task the time counts up to now. The value has meaning only after Task_Start has
  // set the start time.
  const double end = task->end_time != 0 ? task->end_time : Time_GetCurrent();
  return end - task->start_time;
}

bool Task_RunSubAction(Task* task, const char* key, void* user, TaskSubActionCallback callback) {
  return Task_RunSubActionNext(task, key, nullptr, user, callback);
}

// An argument can name its action as a string, "failure": "notify", or as a dictionary with extra
// arguments: {"action": "notify", "level": 2} runs "notify" with "level" 2. The result given here
// reaches the callback only when there is no action to run.
bool Task_RunSubActionNext(Task* task, const char* key, void* result, void* user, TaskSubActionCallback callback) {
  CheckTask(task);
  CHECK_MAIN_THREAD();
  CHECK_POINTER(key);
  CHECK_POINTER(callback);
  Task_VerboseLog(task, 1, "Running subaction %s", key);
  int type = 0;
  Dictionary_GetTypeByKey(task->arguments, key, &type);
  if (type == kDictionaryTypeString) {
    const char* name = nullptr;
    Dictionary_GetStringPtrByKey(task->arguments, key, &name);
    // Copied because the pointer belongs to the task's arguments, which may change while the
    // sub-task is set up.
    const std::string copy = name;
    return Task_RunSubTask(task, copy.c_str(), nullptr, user, callback);
  }
  if (type == kDictionaryTypeDictionary) {
    void* entry = nullptr;
    Dictionary_GetDictionaryByKey(task->arguments, key, &entry);
    const char* action = nullptr;
    if (Dictionary_GetStringPtrByKey(entry, "action", &action)) {
      const std::string name = action;
      void* extra = Dictionary_Create();
      Dictionary_Merge(extra, entry, kDictionaryMergeOverwrite);
      // Removed from a copy, so the task's own arguments keep their entry and can be used again.
      Dictionary_RemoveByKey(extra, "action");
      const bool ran = Task_RunSubTask(task, name.c_str(), extra, user, callback);
      Dictionary_Release(&extra);
      return ran;
    }
  }
  // Also reached by a dictionary without "action". The callback must run here too, or a completion
  // waiting for it would stop halfway.
  callback(task, user, result);
  return true;
}

// Each way out below either calls the callback or hands it to the sub-task. Task_Complete depends
// on this: a callback that is never called leaves the task completing and its reference held.
bool Task_RunSubTask(Task* task, const char* name, void* arguments, void* user, TaskSubActionCallback callback) {
  CheckTask(task);
  CHECK_MAIN_THREAD();
  CHECK_POINTER(name);
  CHECK_POINTER(callback);
  std::string expanded = Workflow_ExpandString(task->workflow, name);
  // A task without a workflow has no sub-tasks to create.
  auto can_create = [&] { return task->workflow != nullptr && Workflow_CanCreateTask(task->workflow, expanded.c_str()); };
  // A trailing question mark makes the sub-task optional: "cleanup?" runs "cleanup" if it can be
  // created and is otherwise skipped without an error. The mark is tested after expansion, so a
  // macro can supply it.
  if (!expanded.empty() && expanded.back() == '?') {
    expanded.pop_back();
    if (!can_create()) {
      Task_Log(task, "Skipping subtask %s", expanded.c_str());
      callback(task, user, nullptr);
      return true;
    }
  }
  Task_Log(task, "Running subtask %s", expanded.c_str());
  if (Task_IsCancelled(task)) {
    Task_Log(task, "Cancelled subtask %s", expanded.c_str());
    callback(task, user, nullptr);
    return true;
  }
  if (WorkflowApp_IsShuttingDown() && !IsUnderUnload(task)) {
    Task_Log(task, "Shutdown prevented subtask from running (%s)", expanded.c_str());
    // Recorded as a cancel, so Finish reports the task as cancelled rather than successful.
    Task_AddError(task, kErrorCancelled);
    callback(task, user, nullptr);
    return true;
  }
  Task* sub = nullptr;
  if (task->workflow == nullptr || !Workflow_CreateTask(task->workflow, expanded.c_str(), arguments, task, &sub)) {
    Task_AddError(task, kErrorMissingSubTask);
    callback(task, user, nullptr);
    return true;
  }
  // Set before the start, so the callback is in place whenever the sub-task completes.
  Task_SetCompletionCallback(sub, user, callback);
  return Task_Start(sub);
}

bool Task_RunSubActionInterop(Task* task, const char* key, const char* callback_id) {
  CheckTask(task);
  CHECK_POINTER(callback_id);
  // The handle travels as user through every path of the sub-action until AfterInteropSubAction
  // releases it.
  InteropCallback* callback = Interop_AddCallback(callback_id, nullptr, QueueScriptEvent);
  return Task_RunSubAction(task, key, callback, AfterInteropSubAction);
}

// For callers that need no answer; the sub-action's result is ignored.
bool Task_SubAction_Null(Task* task, void* user, void* result) { return true; }

// Ends the task with its sub-action: the task passed in is the one that ran it, and the
// sub-action's record becomes its result.
bool Task_SubAction_Complete(Task* task, void* user, void* result) { return Task_Complete(task, result); }
