// The tasks of a workflow: creation, lookups, the created-task records and
// letting tasks go (clearing, type removal, reset).
#include <algorithm>
#include <cstring>
#include <mutex>

#include "core/data/dictionary.h"
#include "core/notify/notification.h"
#include "core/runtime/log.h"
#include "core/text/str.h"
#include "core/web/url.h"
#include "workflow/app/workflow-app.h"
#include "workflow/task/task.h"
#include "workflow/engine/workflow-internal.h"

using workflow::impl::CheckWorkflow;
using workflow::impl::CreatedRecord;

namespace {

using Snapshot = std::vector<std::shared_ptr<CreatedRecord>>;

bool SameType(const ITask* a, const ITask& b) {
  return a != nullptr && a->Create == b.Create && a->AddRef == b.AddRef && a->Release == b.Release &&
         core::StringCaseEqualTo{}(a->type, b.type);
}

// Where the workflow's document came from, as a log may show it: the
// address its run fetched, else the workflow's id.
std::string SourceForLog(Workflow* workflow) {
  const std::optional<std::string> url =
      workflow->owner != nullptr ? Task_GetStringArgument(workflow->owner, "url") : std::nullopt;
  return url && !url->empty() ? URL_TextForLog(*url) : std::string(workflow->header.id);
}

}  // namespace

// Scans the live records only, since LetGo takes a record out of the list before it clears its
// task. A null result therefore means the task was not created here or has already been let go. A
// null task matches nothing.
std::shared_ptr<CreatedRecord> workflow::impl::FindRecord(Workflow* workflow, Task* task) {
  for (const std::shared_ptr<CreatedRecord>& record : workflow->created)
    if (record->task == task) return record;
  return nullptr;
}

// A record counts as under itself, so clearing a task through this test includes that task. With A
// the parent of B and B of C, asking whether C is under A walks C, B, A and answers true. The
// parent links are shared pointers, so the walk also works across records already let go.
bool workflow::impl::IsUnder(const CreatedRecord* record, const CreatedRecord* ancestor) {
  for (; record != nullptr; record = record->parent.get())
    if (record == ancestor) return true;
  return false;
}

// Takes one record out of the workflow and drops the workflow's reference on its task. The record
// must not be passed as an element of workflow->created itself, because the erase below overwrites
// that element; callers pass one from a snapshot. Sub-tasks are not followed here: callers choose
// the set and the order.
void workflow::impl::LetGo(Workflow* workflow, const std::shared_ptr<CreatedRecord>& record) {
  if (!record->live) return;
  // Marked and unlisted before any call on the task, so that a nested call made while the task is
  // cancelled finds the record gone and returns at the check above.
  record->live = false;
  auto& list = workflow->created;
  list.erase(std::remove(list.begin(), list.end(), record), list.end());
  Task* task = record->task;
  // Others may still hold this record as a parent or in a snapshot. They see a dead record with no
  // task instead of a pointer to something released below.
  record->task = nullptr;
  Workflow_VerboseLog(workflow, 1, "Removing task - %s", Class_ConvertToInstanceId(task));
  // Items queued under it must not reach it when they start.
  TaskScheduler_ForgetParentTask(workflow->scheduler, task);
  // A workflow that goes takes its log along.
  if (workflow->deleting) Task_SetLogCallback(task, nullptr, nullptr);
  if (!Task_IsCompleted(task)) {
    // Nothing that is being let go may be reached from its end: not the
    // parent's continuation, not the parent, not this workflow.
    Task_SetCompletionCallback(task, nullptr, nullptr);
    Task_SetParentTaskHandle(task, nullptr);
    // Cancelled only after the callback and the parent are detached, so the cancel cannot run the
    // parent's continuation.
    Task_Cancel(task);
    EndRunningAsCancelled(workflow, task);
    Task_SetWorkflowHandle(task, nullptr);
    // A completed task has nothing left to cancel. A count above 1 means a holder besides this
    // record; at exactly 1, with the workflow staying, the release below is the last one and the
    // links need no clearing.
    Task_SetLogCallback(task, nullptr, nullptr);
  } else if (workflow->deleting || reinterpret_cast<const ClassStruct*>(task)->count > 1) {
    // Someone else keeps the task: it must not name a workflow that may go
    // before it.
    Task_SetWorkflowHandle(task, nullptr);
    Task_SetLogCallback(task, nullptr, nullptr);
  }
  // Gives back the reference that Task_Create returned and the record took over.
  Task_Release(&task);
}

// Works in two passes over a snapshot, because LetGo edits workflow->created and clears
// record->task, after which a record's type can no longer be read. If A has the type, B is a
// sub-task of A and C stands alone, only A is collected first; the second pass skips C, then lets
// B go, then A.
void workflow::impl::WorkflowHandler::OnTaskTypeRemove(const ITask& type) {
  const Snapshot snapshot = workflow_->created;
  Snapshot removed;
  for (const std::shared_ptr<CreatedRecord>& record : snapshot)
    if (SameType(Task_GetInterface(record->task), type)) removed.push_back(record);
  // Newest first, taking each one's sub-tasks along.
  for (auto it = snapshot.rbegin(); it != snapshot.rend(); ++it) {
    for (const std::shared_ptr<CreatedRecord>& top : removed)
      if (IsUnder(it->get(), top.get())) {
        LetGo(workflow_, *it);
        // One matching ancestor is enough. A record may be under several removed ones, and it is
        // let go once.
        break;
      }
  }
}

// Builds the task step by step and records it only at the end, so each failure path just releases
// the task and leaves *out null with no trace in the created list. The task in *out is borrowed:
// the only reference belongs to the record, and a caller that keeps the task longer must add its
// own.
bool Workflow_CreateTaskWithMacros(Workflow* workflow, const char* name, void* arguments, void* macros, Task* parent,
                                   Task** out) {
  CheckWorkflow(workflow);
  CHECK_MAIN_THREAD();
  CHECK_POINTER(name);
  CHECK_POINTER(out);
  *out = nullptr;
  const std::string expanded = Workflow_ExpandString(workflow, name);
  Task* task = Task_Create();
  Task_SetWorkflowHandle(task, workflow);
  Task_SetParentTaskHandle(task, parent);
  // The callback holds the bare workflow pointer as its user, which is why LetGo clears it when
  // the task may outlive the workflow.
  Task_SetLogCallback(task, workflow, workflow::impl::PrintThroughWorkflow);
  if (!Task_LoadFromDictionary(task, workflow->document, expanded.c_str())) {
    Task_Release(&task);
    Workflow_Log(workflow, "Cannot find task %s", expanded.c_str());
    return false;
  }
  void* args = Task_GetDictionaryHandle(task);
  // Merged before "type" is read, so the caller's arguments can supply or replace the type as well
  // as any other property.
  if (arguments != nullptr) Dictionary_Merge(args, arguments, kDictionaryMergeOverwrite);
  const char* type_name = nullptr;
  if (!Dictionary_GetStringPtrByKey(args, "type", &type_name)) {
    Task_Release(&task);
    Workflow_Log(workflow, "Task has no type property (%s)", expanded.c_str());
    return false;
  }
  // Copied because type_name points into the task's dictionary, while the text is still needed for
  // the log after the task is released.
  const std::string type_text = type_name;
  const ITask* type = workflow->types.Find(type_text.c_str());
  // The application's list is a fallback, asked only when this workflow allows it and the list
  // exists. A type registered in both places resolves to the workflow's own.
  if (type == nullptr && workflow->application_types && WorkflowApp_GetTaskTypeList() != nullptr)
    type = WorkflowApp_GetTaskTypeList()->Find(type_text.c_str());
  if (type == nullptr) {
    Task_Release(&task);
    Workflow_Log(workflow, "Cannot find task handler for task type (%s)", type_text.c_str());
    // A document naming a type that nothing provides cannot run as written:
    // said at the default level, and kept as the workflow's error for those
    // who report on it.
    LOG_ERROR("Unknown task type (%s) of task %s in %s", type_text.c_str(), expanded.c_str(),
              SourceForLog(workflow).c_str());
    Workflow_AddError(workflow, "Workflow_Error_UnknownTaskType");
    return false;
  }
  if (macros != nullptr) Dictionary_Merge(Task_GetMacroDictionaryHandle(task), macros, kDictionaryMergeOverwrite);
  Task_SetInterface(task, type);
  Workflow_Log(workflow, "Created - %s - %s", expanded.c_str(), Class_ConvertToInstanceId(task));
  if (workflow->verbose) Task_Dump(task);
  auto record = std::make_shared<CreatedRecord>();
  record->task = task;
  // A parent that this workflow did not record gives a null link here, although the task itself
  // still has that parent handle. For the lookups below, such a task is its own root.
  if (parent != nullptr) record->parent = workflow::impl::FindRecord(workflow, parent);
  workflow->created.push_back(std::move(record));
  *out = task;
  return true;
}

bool Workflow_CreateTask(Workflow* workflow, const char* name, void* arguments, Task* parent, Task** task) {
  return Workflow_CreateTaskWithMacros(workflow, name, arguments, nullptr, parent, task);
}

bool Workflow_FindTaskByInstanceId(Workflow* workflow, const char* id, Task** task) {
  CheckWorkflow(workflow);
  CHECK_POINTER(id);
  CHECK_POINTER(task);
  *task = nullptr;
  // Listed records are live, so their task can be read without a check. Records are appended on
  // creation, so the scan runs from oldest to newest.
  for (const std::shared_ptr<CreatedRecord>& record : workflow->created)
    if (core::StringCaseEqualTo{}(Class_ConvertToInstanceId(record->task), id)) {
      *task = record->task;
      return true;
    }
  return false;
}

bool Workflow_FindTaskByName(Workflow* workflow, const char* name, Task** task) {
  CheckWorkflow(workflow);
  CHECK_POINTER(name);
  CHECK_POINTER(task);
  *task = nullptr;
  for (const std::shared_ptr<CreatedRecord>& record : workflow->created)
    if (core::StringCaseEqualTo{}(Task_GetName(record->task), name)) {
      *task = record->task;
      return true;
    }
  return false;
}

Task* Workflow_GetParentTaskHandle(Workflow* workflow, Task* task) {
  CheckWorkflow(workflow);
  const std::shared_ptr<CreatedRecord> record = workflow::impl::FindRecord(workflow, task);
  // A child's record can outlast its parent's task, so the parent's live flag is tested before its
  // task is handed out.
  return record != nullptr && record->parent != nullptr && record->parent->live ? record->parent->task : nullptr;
}

Task* Workflow_GetParentTaskHandleByName(Workflow* workflow, Task* task, const char* name) {
  CheckWorkflow(workflow);
  CHECK_POINTER(name);
  const std::shared_ptr<CreatedRecord> record = workflow::impl::FindRecord(workflow, task);
  if (record == nullptr) return nullptr;
  const size_t length = std::strlen(name);
  // The climb stops at the first ancestor already let go, even if one further up is still live,
  // because a dead record has no task whose name could be read.
  for (const CreatedRecord* level = record->parent.get(); level != nullptr && level->live;
       level = level->parent.get()) {
    const char* level_name = Task_GetName(level->task);
    if (std::strlen(level_name) == length && core::StringCaseEqualTo{}(level_name, name)) return level->task;
  }
  return nullptr;
}

Task* Workflow_GetRootTaskHandle(Workflow* workflow, Task* task) {
  CheckWorkflow(workflow);
  std::shared_ptr<CreatedRecord> record = workflow::impl::FindRecord(workflow, task);
  if (record == nullptr) return nullptr;
  // A bare pointer is enough for the climb: record keeps the starting point alive, and each level
  // keeps its parent alive.
  const CreatedRecord* top = record.get();
  while (top->parent != nullptr && top->parent->live) top = top->parent.get();
  return top->task;
}

bool Workflow_ClearTasks(Workflow* workflow) {
  CheckWorkflow(workflow);
  // LetGo erases from workflow->created, so the loop walks a copy. Going backwards lets sub-tasks
  // go before the parents they were created under.
  const Snapshot snapshot = workflow->created;
  for (auto it = snapshot.rbegin(); it != snapshot.rend(); ++it) workflow::impl::LetGo(workflow, *it);
  workflow->created.clear();
  return true;
}

bool Workflow_ClearTasksByHandle(Workflow* workflow, Task* task) {
  CheckWorkflow(workflow);
  CHECK_POINTER(task);
  const std::shared_ptr<CreatedRecord> target = workflow::impl::FindRecord(workflow, task);
  // A task that is not recorded counts as already cleared, so clearing the same one twice
  // succeeds.
  if (target == nullptr) return true;
  const Snapshot snapshot = workflow->created;
  for (auto it = snapshot.rbegin(); it != snapshot.rend(); ++it) {
    if (!workflow::impl::IsUnder(it->get(), target.get())) continue;
    workflow::impl::LetGo(workflow, *it);
    // A parent is recorded before its sub-tasks, so nothing older than the target can be under it.
    // With A, B under A, C, and D under B created in that order, clearing B lets D go, skips C,
    // lets B go and stops before A.
    if (*it == target) break;
  }
  return true;
}

bool Workflow_FindTaskHandler(Workflow* workflow, const char* type, const ITask** handler) {
  CheckWorkflow(workflow);
  CHECK_POINTER(type);
  CHECK_POINTER(handler);
  *handler = workflow->types.Find(type);
  return *handler != nullptr;
}

bool Workflow_RegisterTaskHandler(Workflow* workflow, const ITask* handler) {
  CheckWorkflow(workflow);
  CHECK_POINTER(handler);
  workflow->types.Add(false, handler);
  return true;
}

bool Workflow_UnregisterTaskHandler(Workflow* workflow, const ITask* handler) {
  CheckWorkflow(workflow);
  CHECK_POINTER(handler);
  return workflow->types.Remove(handler);
}

bool Workflow_RegisterDefaultTasks(Workflow* workflow) {
  return TaskTypeList_AddDefaultTasks(&CheckWorkflow(workflow)->types);
}

bool Workflow_UnregisterDefaultTasks(Workflow* workflow) {
  return TaskTypeList_RemoveDefaultTasks(&CheckWorkflow(workflow)->types);
}

bool Workflow_RegisterCustomTasks(Workflow* workflow) {
  CheckWorkflow(workflow);
  void* payload = Dictionary_Create();
  Dictionary_SetBooleanByKey(payload, "canRemote", false);
  // Observers run within this call, which is why the payload can be released right after it.
  NotificationCenter_Fire("Workflow", "RegisterTaskHandlers", workflow->header.id, payload);
  Dictionary_Release(&payload);
  return true;
}

bool Workflow_UnregisterCustomTasks(Workflow* workflow) {
  CheckWorkflow(workflow);
  void* payload = Dictionary_Create();
  Dictionary_SetBooleanByKey(payload, "canRemote", false);
  NotificationCenter_Fire("Workflow", "UnregisterTaskHandlers", workflow->header.id, payload);
  Dictionary_Release(&payload);
  return true;
}

// Points at a member of the workflow, so it is valid only as long as the workflow is.
workflow::TaskTypeList* Workflow_GetTaskTypeList(Workflow* workflow) { return &CheckWorkflow(workflow)->types; }

// Leaves the workflow empty but usable: dictionaries and scheduler are reset, not released.
// DeleteWorkflow relies on this as its first stage and frees them afterwards.
bool Workflow_Reset(Workflow* workflow) {
  CheckWorkflow(workflow);
  CHECK_MAIN_THREAD();
  Dictionary_Reset(workflow->document);
  {
    // Worker threads may be expanding text at this moment, so the macros are emptied under the
    // exclusive lock. It is given up before the tasks are cleared.
    std::unique_lock hold(workflow->macro_lock);
    Dictionary_Reset(workflow->macros);
  }
  // Running items end (as cancelled) with their tasks; what is left in the
  // scheduler has not started and holds no reference.
  Workflow_ClearTasks(workflow);
  TaskScheduler_Reset(workflow->scheduler);
  for (workflow::impl::ScheduleRecord* schedule : workflow->schedules) {
    schedule->tag = 0;
    delete schedule;
  }
  workflow->schedules.clear();
  // Comes after the tasks are cleared, since a created task is bound to a type record by pointer.
  workflow->types.Reset();
  return true;
}
