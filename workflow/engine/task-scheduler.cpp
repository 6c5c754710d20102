// The task scheduler's books: items, counts, the limit and the callbacks.
#include "workflow/engine/task-scheduler.h"

#include <list>
#include <unordered_map>
#include <new>
#include <string>

#include "core/core.h"
#include "core/data/dictionary.h"
#include "core/runtime/core-class.h"
#include "core/runtime/time.h"

// Keeps a queue of named items and the counts that decide which one may start next. An item is
// added, marked ready, started by TaskScheduler_StartNextReadyItem and ended by
// TaskScheduler_CompleteItem, which also frees it; it may be ended from any of these states. Each
// step moves the item between the ready and active counts, and the callbacks for a busy or idle
// scheduler hang on those two counts alone. The counts, the name table and the list must change
// together, since the quick answers read only the counts and names.
struct TaskSchedulerItem {
  uint32_t tag = kTaskSchedulerItemTag;
  std::string name;
  // A bare pointer with no reference taken; TaskScheduler_ForgetParentTask clears it when the task
  // goes first.
  Task* parent = nullptr;
  void* macros = nullptr;
  Workflow* workflow = nullptr;
  int delay = 0;
  double start_time = 0;
  double end_time = 0;
  void* start_user = nullptr;
  TaskSchedulerItemStart start = nullptr;
  void* complete_user = nullptr;
  TaskSchedulerItemComplete complete = nullptr;
  // Not ready: in neither count. Ready and not started: in the scheduler's ready count. Ready and
  // started: in its active count instead.
  bool ready = false;
  bool started = false;
  // Whether starting it took a place under the limit.
  bool counted = false;
  // Its place in the scheduler's list, so that ending it costs no search.
  std::list<TaskSchedulerItem*>::iterator position;
};

struct TaskScheduler {
  ClassStruct header;
  // Started items, with or without a place. With a maximum of 2, two started items of delay 0 and
  // one of delay -1 give active 3 and counted_active 2.
  int active = 0;
  int ready = 0;
  int counted_active = 0;
  // Compared with counted_active only. A limit of 0 holds back every counted item but still lets
  // unplaced ones start.
  int maximum = -1;
  // Ready, unstarted items that could start without a place (delay -1 or a
  // time), so that a full scheduler answers without walking its items.
  int ready_unplaced = 0;
  // Items that name a parent task.
  int parented = 0;
  // A std::list, because erasing one item leaves the stored position of the others valid.
  std::list<TaskSchedulerItem*> items;
  // Items per name, so that the owner's per-poll name check costs no walk.
  std::unordered_map<std::string, int> names;
  void* activate_user = nullptr;
  TaskSchedulerCallback activate = nullptr;
  void* deactivate_user = nullptr;
  TaskSchedulerCallback deactivate = nullptr;
};

namespace {

TaskScheduler* Check(TaskScheduler* scheduler) {
  CHECK_CLASS(scheduler, kTaskSchedulerClassTag);
  return scheduler;
}

TaskSchedulerItem* CheckItem(TaskSchedulerItem* item) {
  CHECK_RECORD(item, kTaskSchedulerItemTag);
  return item;
}

// The item was built by placement new in a MEMORY_ALLOC block, so its destructor is called by hand
// before the block is returned.
void FreeItem(TaskSchedulerItem* item) {
  if (item->macros != nullptr) Dictionary_Release(&item->macros);
  item->tag = 0;
  item->~TaskSchedulerItem();
  MEMORY_FREE(item);
}

// Leaves the counts alone: TaskScheduler_Reset zeroes them itself, and DeleteScheduler has no more
// use for them.
void FreeItems(TaskScheduler* scheduler) {
  for (TaskSchedulerItem* item : scheduler->items) FreeItem(item);
  scheduler->items.clear();
  scheduler->names.clear();
}

bool DeleteScheduler(void** location) {
  TaskScheduler* scheduler = Check(static_cast<TaskScheduler*>(*location));
  FreeItems(scheduler);
  scheduler->~TaskScheduler();
  MEMORY_FREE(scheduler);
  *location = nullptr;
  return true;
}

// Whether the item may start now without a place: at once (-1), or a due
// time in whole seconds that has passed.
bool StartsUncounted(const TaskSchedulerItem* item, double now) {
  // With delay 100 the answer is false at 100.0 and true at 100.5; with delay 0 it is false at any
  // time.
  return item->delay == -1 || (item->delay >= 1 && now > item->delay);
}

// Leaves the clock out on purpose, so an item adds to and takes from ready_unplaced by the same
// answer. An item of delay 100 that starts at 95 under the limit still has to be taken out of
// ready_unplaced.
bool MayGoUnplaced(const TaskSchedulerItem* item) { return item->delay == -1 || item->delay >= 1; }

}  // namespace

TaskScheduler* TaskScheduler_Create() {
  void* block = MEMORY_ALLOC(sizeof(TaskScheduler), kMemoryZeroFill);
  return new (block) TaskScheduler{.header = ClassStruct(kTaskSchedulerClassTag, DeleteScheduler)};
}

TaskScheduler* TaskScheduler_AddRef(TaskScheduler* scheduler) {
  return static_cast<TaskScheduler*>(Class_AddRef(Check(scheduler)));
}

int TaskScheduler_Release(TaskScheduler** scheduler) {
  CHECK_POINTER(scheduler);
  Check(*scheduler);
  return Class_Release(reinterpret_cast<void**>(scheduler));
}

TaskSchedulerItem* TaskScheduler_AddItemWithDelay(TaskScheduler* scheduler, const char* name, int delay, Task* parent,
                                                  void* macros) {
  Check(scheduler);
  CHECK_POINTER(name);
  void* block = MEMORY_ALLOC(sizeof(TaskSchedulerItem), kMemoryZeroFill);
  auto* item = new (block) TaskSchedulerItem{};
  item->name = name;
  item->delay = delay;
  item->parent = parent;
  if (parent != nullptr) ++scheduler->parented;
  if (macros != nullptr) {
    item->macros = Dictionary_Create();
    Dictionary_Merge(item->macros, macros, kDictionaryMergeOverwrite);
  }
  // insert returns the new item's own iterator, which TaskScheduler_CompleteItem later erases by.
  item->position = scheduler->items.insert(scheduler->items.end(), item);
  // Names may repeat: two items named "a" give a count of 2, and TaskScheduler_HasItem stays true
  // until both have ended.
  ++scheduler->names[item->name];
  return item;
}

bool TaskScheduler_SetItemReady(TaskScheduler* scheduler, TaskSchedulerItem* item) {
  Check(scheduler);
  CheckItem(item);
  // A second call must not count the item twice.
  if (item->ready) return true;
  item->ready = true;
  if (MayGoUnplaced(item)) ++scheduler->ready_unplaced;
  // Tested before the ready count goes up, as afterwards the scheduler would no longer look idle.
  // The callback therefore still reads a ready count of 0.
  if (scheduler->active == 0 && scheduler->ready == 0 && scheduler->activate != nullptr)
    scheduler->activate(scheduler, scheduler->activate_user);
  ++scheduler->ready;
  return true;
}

// Starts at most one item per call, in the order the items were added, so the owner calls again
// until it gets null.
TaskSchedulerItem* TaskScheduler_StartNextReadyItem(TaskScheduler* scheduler) {
  Check(scheduler);
  if (scheduler->items.empty()) return nullptr;
  const bool full = scheduler->maximum != -1 && scheduler->counted_active >= scheduler->maximum;
  // With a maximum of 2 and two places taken, a queue of delay 0 items ends here; one ready item
  // of delay -1 makes the walk worthwhile.
  if (full && scheduler->ready_unplaced == 0) return nullptr;
  const double now = Time_GetCurrent();
  for (TaskSchedulerItem* item : scheduler->items) {
    if (!item->ready || item->started) continue;
    bool counted = false;
    if (!StartsUncounted(item, now)) {
      // Goes on rather than giving up, since a later item may start without a place.
      if (scheduler->maximum != -1 && scheduler->counted_active >= scheduler->maximum) continue;
      counted = true;
    }
    if (counted) ++scheduler->counted_active;
    item->counted = counted;
    if (MayGoUnplaced(item)) --scheduler->ready_unplaced;
    --scheduler->ready;
    item->started = true;
    item->start_time = now;
    // The callback's result is ignored. It must not end the item, which is added to the active
    // count and returned only after the call.
    if (item->start != nullptr) item->start(scheduler, item, item->start_user);
    ++scheduler->active;
    return item;
  }
  return nullptr;
}

bool TaskScheduler_CompleteItem(TaskScheduler* scheduler, TaskSchedulerItem* item, void* result) {
  Check(scheduler);
  CheckItem(item);
  // Set before the callbacks, so the complete callback can read both times.
  item->end_time = Time_GetCurrent();
  // Only an item that was in the counts can turn the scheduler idle.
  const bool counted_in = item->ready;
  // Undoes just what the item's state had added: a started item leaves the active counts, a
  // waiting one the ready counts, and one that was never ready changes none.
  if (item->ready) {
    if (item->started) {
      if (item->counted) --scheduler->counted_active;
      --scheduler->active;
      item->started = false;
    } else {
      --scheduler->ready;
      if (MayGoUnplaced(item)) --scheduler->ready_unplaced;
    }
    item->ready = false;
  }
  // The item is still in the list and the name table here, so the callback finds it with
  // TaskScheduler_HasItem.
  if (item->complete != nullptr) item->complete(scheduler, item, item->complete_user, result);
  // Tested after the complete callback, so an item that the callback makes ready keeps the
  // scheduler busy.
  if (counted_in && scheduler->active == 0 && scheduler->ready == 0 && scheduler->deactivate != nullptr)
    scheduler->deactivate(scheduler, scheduler->deactivate_user);
  scheduler->items.erase(item->position);
  if (item->parent != nullptr) --scheduler->parented;
  const auto name = scheduler->names.find(item->name);
  // Entries that reach 0 must go, because TaskScheduler_HasItem asks only whether the name is
  // present.
  if (--name->second == 0) scheduler->names.erase(name);
  FreeItem(item);
  return true;
}

bool TaskScheduler_HasItem(TaskScheduler* scheduler, const char* name) {
  Check(scheduler);
  CHECK_POINTER(name);
  return scheduler->names.count(name) != 0;
}

int TaskScheduler_GetItemCount(TaskScheduler* scheduler) { return static_cast<int>(Check(scheduler)->items.size()); }
int TaskScheduler_GetActiveCount(TaskScheduler* scheduler) { return Check(scheduler)->active; }
int TaskScheduler_GetReadyCount(TaskScheduler* scheduler) { return Check(scheduler)->ready; }

// Affects later starts only. If the limit drops to 1 while three counted items run, no counted
// item starts until all three have ended.
bool TaskScheduler_SetMaxActive(TaskScheduler* scheduler, int maximum) {
  Check(scheduler)->maximum = maximum;
  return true;
}

bool TaskScheduler_SetActivateCallback(TaskScheduler* scheduler, void* user, TaskSchedulerCallback callback) {
  Check(scheduler);
  scheduler->activate_user = user;
  scheduler->activate = callback;
  return true;
}

bool TaskScheduler_SetDeactivateCallback(TaskScheduler* scheduler, void* user, TaskSchedulerCallback callback) {
  Check(scheduler);
  scheduler->deactivate_user = user;
  scheduler->deactivate = callback;
  return true;
}

bool TaskScheduler_Reset(TaskScheduler* scheduler) {
  Check(scheduler);
  // Read before the counts are zeroed. The callback below then sees an empty scheduler; the limit
  // and the callbacks themselves are kept.
  const bool busy = scheduler->active != 0 || scheduler->ready != 0;
  FreeItems(scheduler);
  scheduler->active = 0;
  scheduler->ready = 0;
  scheduler->counted_active = 0;
  scheduler->ready_unplaced = 0;
  scheduler->parented = 0;
  if (busy && scheduler->deactivate != nullptr) scheduler->deactivate(scheduler, scheduler->deactivate_user);
  return true;
}

const char* TaskScheduler_ItemGetName(TaskScheduler* scheduler, TaskSchedulerItem* item) {
  Check(scheduler);
  return CheckItem(item)->name.c_str();
}

// 0 until the item has been started.
double TaskScheduler_ItemGetStartTime(TaskScheduler* scheduler, TaskSchedulerItem* item) {
  Check(scheduler);
  return CheckItem(item)->start_time;
}

// Set only by TaskScheduler_CompleteItem, which frees the item before returning, so a value other
// than 0 can be read only from within the callbacks it makes.
double TaskScheduler_ItemGetEndTime(TaskScheduler* scheduler, TaskSchedulerItem* item) {
  Check(scheduler);
  return CheckItem(item)->end_time;
}

Task* TaskScheduler_ItemGetParentTaskHandle(TaskScheduler* scheduler, TaskSchedulerItem* item) {
  Check(scheduler);
  return CheckItem(item)->parent;
}

// Null when the item was added without macros.
void* TaskScheduler_ItemGetMacroDictionaryHandle(TaskScheduler* scheduler, TaskSchedulerItem* item) {
  Check(scheduler);
  return CheckItem(item)->macros;
}

Workflow* TaskScheduler_ItemGetWorkflowHandle(TaskScheduler* scheduler, TaskSchedulerItem* item) {
  Check(scheduler);
  return CheckItem(item)->workflow;
}

// Stores the bare pointer and takes no reference, so the workflow must outlive its use through the
// item.
bool TaskScheduler_ItemSetWorkflowHandle(TaskScheduler* scheduler, TaskSchedulerItem* item, Workflow* workflow) {
  Check(scheduler);
  CheckItem(item)->workflow = workflow;
  return true;
}

bool TaskScheduler_ItemSetStartCallback(TaskScheduler* scheduler, TaskSchedulerItem* item, void* user,
                                        TaskSchedulerItemStart callback) {
  Check(scheduler);
  CheckItem(item);
  item->start_user = user;
  item->start = callback;
  return true;
}

bool TaskScheduler_ItemSetCompleteCallback(TaskScheduler* scheduler, TaskSchedulerItem* item, void* user,
                                           TaskSchedulerItemComplete callback) {
  Check(scheduler);
  CheckItem(item);
  item->complete_user = user;
  item->complete = callback;
  return true;
}

// The items stay queued and keep their state; only the link to the parent goes. The walk does not
// stop at the first match, as several items may share a parent.
bool TaskScheduler_ForgetParentTask(TaskScheduler* scheduler, Task* parent) {
  Check(scheduler);
  if (scheduler->parented == 0 || parent == nullptr) return true;
  for (TaskSchedulerItem* item : scheduler->items) {
    if (item->parent != parent) continue;
    item->parent = nullptr;
    --scheduler->parented;
  }
  return true;
}
