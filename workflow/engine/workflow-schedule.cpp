// Workflow scheduling: queued and immediate items, the poll, the
// "WorkflowEvent" announcements, completion and cancellation.
#include <algorithm>
#include <cstring>
#include <utility>

#include "core/data/dictionary.h"
#include "core/notify/notification.h"
#include "core/runtime/time.h"
#include "core/text/str.h"
#include "workflow/app/workflow-app.h"
#include "workflow/task/task.h"
#include "workflow/engine/workflow-internal.h"

using workflow::impl::CheckWorkflow;
using workflow::impl::CreatedRecord;
using workflow::impl::RunningRecord;
using workflow::impl::ScheduleRecord;

namespace {

using Snapshot = std::vector<std::shared_ptr<CreatedRecord>>;

// Holds a reference on the workflow for one scope: a completion may drop
// the last other reference while the rest of the handling still runs.
class Hold {
 public:
  explicit Hold(Workflow* workflow) : workflow_(Workflow_AddRef(workflow)) {}
  ~Hold() { Workflow_Release(&workflow_); }
  Hold(const Hold&) = delete;
  Hold& operator=(const Hold&) = delete;

 private:
  Workflow* workflow_;
};

// Queues the payload, the caller's reference handed over.
void PostEvent(Workflow* workflow, const char* type, const char* notification, void** payload) {
  NotificationCenter_FireAfterDelayTaking(type, notification, workflow->header.id, 0, payload);
}

// Fired directly instead of being queued as PostEvent does, so the payload reference stays here
// and is dropped after the call.
void FireActivation(Workflow* workflow, const char* notification) {
  void* payload = Dictionary_Create();
  Dictionary_SetStringByKey(payload, "sender", "");
  NotificationCenter_Fire("Workflow", notification, workflow->header.id, payload);
  Dictionary_Release(&payload);
}

bool Poll(void* user, const char*, const char*, const char*, void*);

// Activation is what starts the polling: Poll runs as a process observer only between this call
// and OnDeactivate.
bool OnActivate(TaskScheduler*, void* user) {
  auto* workflow = static_cast<Workflow*>(user);
  FireActivation(workflow, "Activate");
  // Zero switches off the wait in Poll, so the first pass after activation acts at once.
  workflow->next_poll = 0;
  // The polling flag mirrors the registration, so a repeated activation does not add a second
  // observer, and removal happens only when one was added.
  if (!workflow->polling) NotificationCenter_AddProcessObserver(workflow->header.id, workflow, Poll);
  workflow->polling = true;
  return true;
}

bool OnDeactivate(TaskScheduler*, void* user) {
  auto* workflow = static_cast<Workflow*>(user);
  FireActivation(workflow, "Deactivate");
  if (workflow->polling) NotificationCenter_RemoveProcessObserver(workflow->header.id, workflow, Poll);
  workflow->polling = false;
  return true;
}

bool OnItemStart(TaskScheduler* scheduler, TaskSchedulerItem* item, void* user) {
  auto* schedule = static_cast<ScheduleRecord*>(user);
  CHECK_RECORD(schedule, workflow::impl::kScheduleRecordTag);
  Workflow* workflow = schedule->workflow;
  // The started item keeps the workflow alive until OnItemComplete. The flag set next records that
  // this reference exists, so an item that completes without having started releases nothing.
  Workflow_AddRef(workflow);
  schedule->holds_reference = true;
  const char* name = TaskScheduler_ItemGetName(scheduler, item);
  Workflow_Log(workflow, "Event %s started", name);
  void* payload = Dictionary_Create();
  Dictionary_SetStringByKey(payload, "name", name);
  Dictionary_SetStringByKey(payload, "workflow", workflow->header.id);
  PostEvent(workflow, "WorkflowEvent", "Start", &payload);
  return true;
}

// Ends the life of the schedule record: it builds the payload, queues the "Complete" event, tells
// the requester's callback, frees the record and gives back the start reference.
bool OnItemComplete(TaskScheduler* scheduler, TaskSchedulerItem* item, void* user, void* result) {
  auto* schedule = static_cast<ScheduleRecord*>(user);
  CHECK_RECORD(schedule, workflow::impl::kScheduleRecordTag);
  Workflow* workflow = schedule->workflow;
  const std::string name = TaskScheduler_ItemGetName(scheduler, item);
  void* payload = Dictionary_Create();
  // The result goes in first so that the keys set below win: a "name" or "workflow" inside the
  // result is overwritten by the item's own.
  if (result != nullptr) Dictionary_Merge(payload, result, kDictionaryMergeOverwrite);
  Dictionary_SetStringByKey(payload, "name", name.c_str());
  Dictionary_SetStringByKey(payload, "workflow", workflow->header.id);
  // A result without "successful", or no result at all, counts as a failure.
  const bool successful = Dictionary_GetBooleanByKey(payload, "successful").value_or(false);
  Dictionary_SetBooleanByKey(payload, "exists", Dictionary_ContainsKey(workflow->document, name.c_str()));
  Dictionary_SetBooleanByKey(payload, "global", workflow->global);
  if (ClassPrint_IsTaken(&workflow->print)) {
    const double start = TaskScheduler_ItemGetStartTime(scheduler, item);
    const double end = TaskScheduler_ItemGetEndTime(scheduler, item);
    // A start time of 0 means there is nothing to measure from, so the duration is taken as 0
    // rather than as the whole end time.
    std::string duration = Time_DurationString(start != 0 ? end - start : 0, 508);
    if (duration.empty()) duration = "0s";
    Workflow_Log(workflow, "Event %s completed in %s (%s)", name.c_str(), duration.c_str(),
                 successful ? "true" : "false");
  }
  // A callback reads the payload after it is queued: the queue then takes a
  // copy of its own.
  void* queued = schedule->callback != nullptr ? Dictionary_AddRef(payload) : std::exchange(payload, nullptr);
  // With a callback, queued is a second reference and payload stays valid for the call below.
  // Without one, the exchange has left payload null and the queue receives the only reference.
  PostEvent(workflow, "WorkflowEvent", "Complete", &queued);

  // Off the list before the callback runs, because a reset frees the records still listed and this
  // one is read again afterwards.
  workflow->schedules.erase(schedule);
  if (schedule->callback != nullptr) {
    schedule->callback(nullptr, schedule->user, payload);
    Dictionary_Release(&payload);
  }
  // Read before the record is deleted; the release itself comes last, once nothing here needs the
  // workflow.
  const bool held = schedule->holds_reference;
  schedule->tag = 0;
  delete schedule;
  // Every caller of CompleteItem holds its own reference, so this is never
  // the last one.
  if (held) Workflow_Release(&workflow);
  return true;
}

bool OnRunningComplete(void* user, const char*, const char*, const char*, void* dictionary);

// Unhooks the record from the notifications and from the list but does not free it: callers still
// need its item and task, and delete it themselves.
void DropRunning(RunningRecord* record) {
  Workflow* workflow = record->workflow;
  NotificationCenter_RemoveInstanceObserver("Task", "Complete", record->id, record, OnRunningComplete);
  auto& list = workflow->running;
  list.erase(std::remove(list.begin(), list.end(), record), list.end());
}

// The normal end of a started item: the task's "Complete" notification is turned into the
// completion of the scheduler item, and then the task is let go.
bool OnRunningComplete(void* user, const char*, const char*, const char*, void* dictionary) {
  auto* record = static_cast<RunningRecord*>(user);
  // A script can fire "Complete" for a task that is still running.
  if (!Task_IsCompleted(record->task)) return true;
  Workflow* workflow = record->workflow;
  // Completing the item releases the start reference in OnItemComplete, yet the workflow is still
  // used after that to clear the task.
  Hold hold(workflow);
  // Dropped first, so that clearing the task below finds no running record in
  // EndRunningAsCancelled and the item is not completed a second time as cancelled.
  DropRunning(record);
  // The item's completion only reads the result (it lays it over its own
  // payload), so the delivered record serves as it is unless it gains a key.
  if (WorkflowApp_IsShuttingDown()) {
    // The "shutdown" key goes into a copy, since the delivered dictionary belongs to the
    // notification and not to this handler.
    void* copy = Dictionary_Create();
    if (dictionary != nullptr) Dictionary_Merge(copy, dictionary, kDictionaryMergeOverwrite);
    Dictionary_SetBooleanByKey(copy, "shutdown", true);
    TaskScheduler_CompleteItem(workflow->scheduler, record->item, copy);
    Dictionary_Release(&copy);
  } else {
    TaskScheduler_CompleteItem(workflow->scheduler, record->item, dictionary);
  }
  // Needs record->task, so the record is deleted only after this call.
  Workflow_ClearTasksByHandle(workflow, record->task);
  delete record;
  return true;
}

// Shared by the queue and run entry points, which differ only in the delay they pass: 0 to queue,
// -1 to run. The task itself is not created here but in Poll, once the scheduler hands the item
// out.
void AddItem(Workflow* workflow, const char* name, int delay, void* macros, Task* parent, void* user,
             WorkflowScheduleCallback callback) {
  CheckWorkflow(workflow);
  CHECK_MAIN_THREAD();
  CHECK_POINTER(name);
  auto* schedule = new ScheduleRecord{.workflow = workflow, .user = user, .callback = callback};
  // Listed until OnItemComplete erases it, so that a reset can free it if its item is dropped.
  workflow->schedules.insert(schedule);
  TaskScheduler* scheduler = workflow->scheduler;
  TaskSchedulerItem* item = TaskScheduler_AddItemWithDelay(scheduler, name, delay, parent, macros);
  TaskScheduler_ItemSetWorkflowHandle(scheduler, item, workflow);
  TaskScheduler_ItemSetStartCallback(scheduler, item, schedule, OnItemStart);
  TaskScheduler_ItemSetCompleteCallback(scheduler, item, schedule, OnItemComplete);
  // Must come last: once ready, the item may be started, and by then both callbacks and the
  // workflow handle have to be in place.
  TaskScheduler_SetItemReady(scheduler, item);
}

// One pass of the scheduler loop. It starts at most one ready item, creates its task and links the
// two through a RunningRecord, which OnRunningComplete or EndRunningAsCancelled later resolves.
bool Poll(void* user, const char*, const char*, const char*, void*) {
  auto* workflow = static_cast<Workflow*>(user);
  const double now = Time_GetCurrent();
  // The process observer may be called far more often than needed, so calls before next_poll do
  // nothing. After a pass at time 10, the next one acts at 10 plus kWorkflowPollInterval.
  if (workflow->next_poll != 0 && workflow->next_poll > now) return true;
  workflow->next_poll = now + kWorkflowPollInterval;
  Hold hold(workflow);
  TaskScheduler* scheduler = workflow->scheduler;
  // As long as the scheduler has an "unload" item, each pass first cancels the tasks that may be
  // cancelled, before asking for the next item.
  if (TaskScheduler_HasItem(scheduler, "unload")) Workflow_CancelTasks(workflow);
  TaskSchedulerItem* item = TaskScheduler_StartNextReadyItem(scheduler);
  if (item == nullptr) return true;
  Task* task = nullptr;
  // The item has already been started, so a failed creation must still complete it. Otherwise its
  // schedule record, its start reference and the requester's callback would be left waiting.
  if (!Workflow_CreateTaskWithMacros(workflow, TaskScheduler_ItemGetName(scheduler, item), nullptr,
                                     TaskScheduler_ItemGetMacroDictionaryHandle(scheduler, item),
                                     TaskScheduler_ItemGetParentTaskHandle(scheduler, item), &task)) {
    void* result = Dictionary_Create();
    Dictionary_SetBooleanByKey(result, "successful", false);
    TaskScheduler_CompleteItem(scheduler, item, result);
    Dictionary_Release(&result);
    return true;
  }
  auto* record = new RunningRecord{.workflow = workflow, .item = item, .task = task};
  // The id is copied into the record, so DropRunning can remove the observer under the same id
  // without asking the task.
  String_CopyLength(record->id, Class_ConvertToInstanceId(task), sizeof record->id);
  workflow->running.push_back(record);
  NotificationCenter_AddInstanceObserver("Task", "Complete", record->id, record, OnRunningComplete);
  // Started only after the record is listed and observed, as the task may complete during this
  // call. OnRunningComplete may then have deleted the record, so it is not touched afterwards.
  Task_Start(task);
  return true;
}

bool OnCancel(void* user, const char*, const char*, const char*, void*) {
  Workflow_CancelTasks(static_cast<Workflow*>(user));
  return true;
}

// Cancels the workflow's own tasks, then queues a "Retry" for the task that owns the workflow. A
// workflow without an owner only cancels.
bool OnRetry(void* user, const char*, const char*, const char*, void*) {
  auto* workflow = static_cast<Workflow*>(user);
  Workflow_CancelTasks(workflow);
  if (workflow->owner != nullptr)
    NotificationCenter_FireAfterDelay("Task", "Retry", Class_ConvertToInstanceId(workflow->owner), 0, nullptr);
  return true;
}

// The oldest live record of a task of that name (without case), or null.
std::shared_ptr<CreatedRecord> Oldest(Workflow* workflow, const char* name) {
  for (const std::shared_ptr<CreatedRecord>& record : workflow->created)
    if (core::StringCaseEqualTo{}(Task_GetName(record->task), name)) return record;
  return nullptr;
}

// Asks the current list, so a record whose children have all been let go no longer counts as a
// parent.
bool IsRecordedParent(Workflow* workflow, const CreatedRecord* record) {
  for (const std::shared_ptr<CreatedRecord>& other : workflow->created)
    if (other->parent.get() == record) return true;
  return false;
}

Snapshot Children(Workflow* workflow, const CreatedRecord* record) {
  Snapshot children;
  for (const std::shared_ptr<CreatedRecord>& other : workflow->created)
    if (other->parent.get() == record) children.push_back(other);
  return children;
}

// Cancels a live record's task, holding it across the cancel (its end may
// let it go).
void CancelRecord(const std::shared_ptr<CreatedRecord>& record) {
  // Records in a snapshot can be let go while the walk runs; one that is no longer live owns no
  // task reference, so its task must not be touched.
  if (!record->live) return;
  Task* task = Task_AddRef(record->task);
  if (!Task_IsCompleted(task)) Task_Cancel(task);
  Task_Release(&task);
}

// True only for a type that the application's list knows and marks as a script; a task without an
// interface, or a missing list, gives false.
bool IsScriptType(Task* task) {
  const ITask* type = Task_GetInterface(task);
  workflow::TaskTypeList* list = WorkflowApp_GetTaskTypeList();
  return type != nullptr && list != nullptr && list->Find(type->type) != nullptr && list->IsScriptTask(type->type);
}

// Walks down the recorded children and cancels only unfinished script tasks at the ends. If script
// A has a recorded child script B, B is cancelled and A is left, even though A is a script too.
void CancelScriptLeaves(Workflow* workflow, const std::shared_ptr<CreatedRecord>& record) {
  if (!record->live || Task_IsCompleted(record->task)) return;
  const Snapshot children = Children(workflow, record.get());
  if (!children.empty()) {
    for (const std::shared_ptr<CreatedRecord>& child : children) CancelScriptLeaves(workflow, child);
    return;
  }
  if (IsScriptType(record->task)) CancelRecord(record);
}

}  // namespace

bool workflow::impl::ScheduleInit(Workflow* workflow) {
  TaskScheduler_SetActivateCallback(workflow->scheduler, workflow, OnActivate);
  TaskScheduler_SetDeactivateCallback(workflow->scheduler, workflow, OnDeactivate);
  NotificationCenter_AddInstanceObserver("Workflow", "Cancel", workflow->header.id, workflow, OnCancel);
  NotificationCenter_AddInstanceObserver("Workflow", "Retry", workflow->header.id, workflow, OnRetry);
  return true;
}

// Undoes ScheduleInit and any polling before the workflow goes away, since each of these
// registrations carries the raw workflow pointer.
void workflow::impl::ScheduleRemove(Workflow* workflow) {
  workflow->deleting = true;
  NotificationCenter_RemoveInstanceObserver("Workflow", "Cancel", workflow->header.id, workflow, OnCancel);
  NotificationCenter_RemoveInstanceObserver("Workflow", "Retry", workflow->header.id, workflow, OnRetry);
  if (workflow->polling) NotificationCenter_RemoveProcessObserver(workflow->header.id, workflow, Poll);
  workflow->polling = false;
  // Without callbacks, a later change of the scheduler's state cannot register Poll again or reach
  // the workflow.
  TaskScheduler_SetActivateCallback(workflow->scheduler, nullptr, nullptr);
  TaskScheduler_SetDeactivateCallback(workflow->scheduler, nullptr, nullptr);
  // A running item holds a reference, so none is left here; a record whose
  // task completed unseen is only forgotten.
  while (!workflow->running.empty()) {
    RunningRecord* record = workflow->running.back();
    // DropRunning erases the record from the list, which is what makes this loop end.
    DropRunning(record);
    delete record;
  }
}

// Stands in for OnRunningComplete when a task is let go before its completion was handled, so that
// the requester still gets an answer.
void workflow::impl::EndRunningAsCancelled(Workflow* workflow, Task* task) {
  auto found = std::find_if(workflow->running.begin(), workflow->running.end(),
                            [task](const RunningRecord* record) { return record->task == task; });
  // Only tasks started by Poll have a running record; for any other task there is no item to end.
  if (found == workflow->running.end()) return;
  RunningRecord* record = *found;
  Hold hold(workflow);
  // Removes the observer before the item is completed, so a later "Complete" of the task cannot
  // finish the same item again.
  DropRunning(record);
  void* result = Dictionary_Create();
  Dictionary_SetBooleanByKey(result, "successful", false);
  Dictionary_SetBooleanByKey(result, "cancelled", true);
  TaskScheduler_CompleteItem(workflow->scheduler, record->item, result);
  Dictionary_Release(&result);
  delete record;
}

bool Workflow_QueueTask(Workflow* workflow, const char* name, Task* parent, void* user,
                        WorkflowScheduleCallback callback) {
  AddItem(workflow, name, 0, nullptr, parent, user, callback);
  return true;
}

bool Workflow_QueueTaskWithMacros(Workflow* workflow, const char* name, void* macros, Task* parent, void* user,
                                  WorkflowScheduleCallback callback) {
  AddItem(workflow, name, 0, macros, parent, user, callback);
  return true;
}

bool Workflow_RunTask(Workflow* workflow, const char* name, Task* parent, void* user,
                      WorkflowScheduleCallback callback) {
  AddItem(workflow, name, -1, nullptr, parent, user, callback);
  return true;
}

bool Workflow_RunTaskWithMacros(Workflow* workflow, const char* name, void* macros, Task* parent, void* user,
                                WorkflowScheduleCallback callback) {
  AddItem(workflow, name, -1, macros, parent, user, callback);
  return true;
}

bool Workflow_IsTaskQueued(Workflow* workflow, const char* name) {
  CheckWorkflow(workflow);
  return TaskScheduler_HasItem(workflow->scheduler, name);
}

// Only the oldest record of that name is asked; a name without a record counts as not running.
bool Workflow_IsTaskRunning(Workflow* workflow, const char* name) {
  CheckWorkflow(workflow);
  CHECK_POINTER(name);
  const std::shared_ptr<CreatedRecord> record = Oldest(workflow, name);
  return record != nullptr && !Task_IsCompleted(record->task);
}

// Active means that the scheduler has items or active entries; tasks in the created list are not
// looked at.
bool Workflow_IsActivated(Workflow* workflow) {
  CheckWorkflow(workflow);
  return TaskScheduler_GetItemCount(workflow->scheduler) > 0 || TaskScheduler_GetActiveCount(workflow->scheduler) > 0;
}

// Returns true when the leaf tasks were cancelled or there was nothing to cancel, and false while
// a "load" or "unload" task is unfinished. In that case at most script leaves below it are
// cancelled.
bool Workflow_CancelTasks(Workflow* workflow) {
  CheckWorkflow(workflow);
  CHECK_MAIN_THREAD();
  Hold hold(workflow);
  const std::shared_ptr<CreatedRecord> load = Oldest(workflow, "load");
  const std::shared_ptr<CreatedRecord> unload = Oldest(workflow, "unload");
  // A missing task counts as done, so a workflow with neither takes the normal path.
  const bool load_done = load == nullptr || Task_IsCompleted(load->task);
  const bool unload_done = unload == nullptr || Task_IsCompleted(unload->task);
  if (load_done && unload_done) {
    if (workflow->created.empty()) return true;
    Workflow_VerboseLog(workflow, 1, "Canceling leaf tasks");
    // A snapshot: a cancelled task's continuation may create or let go
    // tasks while the walk runs.
    const Snapshot snapshot = workflow->created;
    for (auto it = snapshot.rbegin(); it != snapshot.rend(); ++it) {
      // Only leaves are cancelled, judged by the current list and not by the snapshot. With parent
      // P and child C, C comes first; if its end takes it off the list, P is a leaf when its turn
      // comes and is cancelled too, otherwise P is skipped.
      if (!(*it)->live || IsRecordedParent(workflow, it->get())) continue;
      CancelRecord(*it);
    }
    return true;
  }
  Workflow_Log(workflow, "Cannot cancel load/unload tasks. Waiting for its finish.");
  // If both are unfinished, "load" is the one whose children are examined.
  const std::shared_ptr<CreatedRecord> running = load_done ? unload : load;
  const Snapshot children = Children(workflow, running.get());
  if (children.empty()) return false;
  Workflow_VerboseLog(workflow, 1, "Canceling leaf script tasks");
  // Only the first recorded child's branch is walked; the load or unload task itself is not
  // cancelled.
  CancelScriptLeaves(workflow, children.front());
  return false;
}

// Unlike Workflow_CancelTasks, this spares neither load and unload tasks nor parents: every live,
// unfinished task is cancelled.
bool Workflow_CancelForTearDown(Workflow* workflow) {
  CheckWorkflow(workflow);
  CHECK_MAIN_THREAD();
  Hold hold(workflow);
  // Newest first, so leaves go before the tasks that wait for them; a
  // snapshot, as in Workflow_CancelTasks.
  const Snapshot snapshot = workflow->created;
  for (auto it = snapshot.rbegin(); it != snapshot.rend(); ++it) CancelRecord(*it);
  return true;
}

// Only announces the completion: a "Workflow"/"Complete" event is queued, and neither the tasks
// nor the scheduler are touched.
bool Workflow_Complete(Workflow* workflow, void* result) {
  CheckWorkflow(workflow);
  CHECK_MAIN_THREAD();
  Workflow_Log(workflow, "Complete");
  void* payload = Dictionary_Create();
  if (result != nullptr) {
    Dictionary_Dump(result);
    Dictionary_Merge(payload, result, kDictionaryMergeOverwrite);
  }
  // Set after the merge, so a "canRemote" in the result cannot override it.
  Dictionary_SetBooleanByKey(payload, "canRemote", false);
  PostEvent(workflow, "Workflow", "Complete", &payload);
  return true;
}
