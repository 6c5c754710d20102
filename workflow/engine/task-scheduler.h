// TaskScheduler: the books of a workflow's queued work. A first-in,
// first-out list of named items with counts of ready and active items, a
// limit on how many counted items may be active at once, and callbacks for
// each item's start and end and for the scheduler turning busy or idle.
//
// The scheduler decides nothing on its own: its owner asks for the next
// startable item, creates and runs the task, and reports the item's end.
//
// Delays of an item: 0 (and any other value below 1 except -1) is counted
// against the limit; -1 starts at once and takes no place; 1 or more is a
// reading of Time_GetCurrent in whole seconds after which the item starts at
// once without a place (before it, the item is counted like 0).
//
// Ownership: the scheduler is a reference-counted handle and owns its items
// (an item lives from AddItemWithDelay to CompleteItem or Reset). An item's
// macros are the scheduler's own copy. Threads: main thread only; no locks.
// A wrong tag on the scheduler or an item, or a null name, stops the process.
#pragma once

#include <cstdint>

struct Task;
struct Workflow;
struct TaskScheduler;
struct TaskSchedulerItem;

constexpr uint32_t kTaskSchedulerClassTag = 0x1f64adf1;
constexpr uint32_t kTaskSchedulerItemTag = 0xdeaa7041;

using TaskSchedulerCallback = bool (*)(TaskScheduler* scheduler, void* user);
using TaskSchedulerItemStart = bool (*)(TaskScheduler* scheduler, TaskSchedulerItem* item, void* user);
// The result is the completion dictionary given to CompleteItem (may be null).
using TaskSchedulerItemComplete = bool (*)(TaskScheduler* scheduler, TaskSchedulerItem* item, void* user,
                                           void* result);

// An empty scheduler: counts 0, no limit (-1), one reference.
TaskScheduler* TaskScheduler_Create();
TaskScheduler* TaskScheduler_AddRef(TaskScheduler* scheduler);
// Drops the reference in *scheduler and clears it; the remaining count. The
// last one frees the items without callbacks.
int TaskScheduler_Release(TaskScheduler** scheduler);

// Appends a new item that is not yet ready; macros (may be null) are copied.
TaskSchedulerItem* TaskScheduler_AddItemWithDelay(TaskScheduler* scheduler, const char* name, int delay, Task* parent,
                                                  void* macros);
// Marks the item ready; the first ready item of an idle scheduler calls the
// activate callback. True.
bool TaskScheduler_SetItemReady(TaskScheduler* scheduler, TaskSchedulerItem* item);
// Starts the first ready, unstarted item that may start (see the delays
// above), calling its start callback; null when none may.
TaskSchedulerItem* TaskScheduler_StartNextReadyItem(TaskScheduler* scheduler);
// Ends the item: returns its place, calls its complete callback with the
// result, calls the deactivate callback when nothing is left active or ready,
// then frees the item. True.
bool TaskScheduler_CompleteItem(TaskScheduler* scheduler, TaskSchedulerItem* item, void* result);
// Whether an item of exactly that name (case-sensitive, any state) exists.
bool TaskScheduler_HasItem(TaskScheduler* scheduler, const char* name);
int TaskScheduler_GetItemCount(TaskScheduler* scheduler);
int TaskScheduler_GetActiveCount(TaskScheduler* scheduler);
int TaskScheduler_GetReadyCount(TaskScheduler* scheduler);
// -1: no limit. True.
bool TaskScheduler_SetMaxActive(TaskScheduler* scheduler, int maximum);
bool TaskScheduler_SetActivateCallback(TaskScheduler* scheduler, void* user, TaskSchedulerCallback callback);
bool TaskScheduler_SetDeactivateCallback(TaskScheduler* scheduler, void* user, TaskSchedulerCallback callback);
// Frees every item without callbacks and zeroes the counts; a busy scheduler
// calls its deactivate callback, so an owner that watches the busy state
// sees it end. True.
bool TaskScheduler_Reset(TaskScheduler* scheduler);

// Clears the parent of every item that names this task, for an owner whose
// task goes away before its items start. Free when no item has a parent.
bool TaskScheduler_ForgetParentTask(TaskScheduler* scheduler, Task* parent);

// Item fields. The name and macros belong to the item.
const char* TaskScheduler_ItemGetName(TaskScheduler* scheduler, TaskSchedulerItem* item);
double TaskScheduler_ItemGetStartTime(TaskScheduler* scheduler, TaskSchedulerItem* item);
double TaskScheduler_ItemGetEndTime(TaskScheduler* scheduler, TaskSchedulerItem* item);
Task* TaskScheduler_ItemGetParentTaskHandle(TaskScheduler* scheduler, TaskSchedulerItem* item);
void* TaskScheduler_ItemGetMacroDictionaryHandle(TaskScheduler* scheduler, TaskSchedulerItem* item);
Workflow* TaskScheduler_ItemGetWorkflowHandle(TaskScheduler* scheduler, TaskSchedulerItem* item);
bool TaskScheduler_ItemSetWorkflowHandle(TaskScheduler* scheduler, TaskSchedulerItem* item, Workflow* workflow);
bool TaskScheduler_ItemSetStartCallback(TaskScheduler* scheduler, TaskSchedulerItem* item, void* user,
                                        TaskSchedulerItemStart callback);
bool TaskScheduler_ItemSetCompleteCallback(TaskScheduler* scheduler, TaskSchedulerItem* item, void* user,
                                           TaskSchedulerItemComplete callback);
