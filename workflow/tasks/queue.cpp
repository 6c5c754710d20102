// The Queue task and the queue that Aggregate and Progress embed.
#include "workflow/tasks/queue.h"

#include <string>
#include <vector>

#include "core/data/dictionary.h"
#include "workflow/tasks/tasks.h"

// Runs named actions one after another as sub-tasks of a single task. Queue_Start fires "Start",
// whose observer publishes a first status and launches the first action; an action that succeeds
// raises the count, publishes again and fires "NextTask" until the list is used up. A failing
// action, an exhausted list or a cancelled task completes the task instead. The list can still
// grow while an action runs, because its size is read again at each step.
struct QueueAction {
  std::string name;
  void* arguments = nullptr;  // owned copy, or null
};

struct QueueStruct : TaskHandler {
  void* progress_user = nullptr;
  QueueProgressCallback progress = nullptr;
  int done = 0;
  // Index of the next action to launch; it moves on at launch, whereas done moves on only after
  // success.
  size_t next = 0;
  std::vector<QueueAction> actions;

  ~QueueStruct() {
    for (QueueAction& action : actions)
      if (action.arguments != nullptr) Dictionary_Release(&action.arguments);
  }
};

namespace {

QueueStruct* Check(void* queue) { return TaskHandler_Check<QueueStruct>(queue, kQueueTaskTag); }

int Total(const QueueStruct* queue) { return static_cast<int>(queue->actions.size()); }

void Publish(QueueStruct* queue, void* result) {
  void* status = Dictionary_Create();
  Dictionary_SetIntByKey(status, "completeActions", queue->done);
  Dictionary_SetIntByKey(status, "totalActions", Total(queue));
  // An empty queue reports 0 rather than dividing by zero; 3 of 4 done gives 0.75.
  Dictionary_SetFloatByKey(status, "progress", queue->actions.empty() ? 0.0 : double(queue->done) / Total(queue));
  // Merged after the counters, so a key of the same name in the action's result wins, and before
  // the callback, which sees the merged record.
  if (result != nullptr) Dictionary_Merge(status, result, kDictionaryMergeOverwrite);
  if (queue->progress != nullptr) queue->progress(queue, queue->progress_user, status, queue->done, Total(queue));
  Task_SetStatusWithDictionary(queue->task, status);
  Dictionary_Release(&status);
}

bool OnActionDone(Task* task, void* user, void* result) {
  QueueStruct* queue = Check(user);
  bool successful = false;
  // A result dictionary is judged by its own flag; the task's error count decides only when there
  // is none.
  if (result != nullptr)
    Dictionary_GetBooleanByKey(result, "successful", &successful);
  else
    successful = Task_GetErrorCount(task) == 0;
  if (!successful) return Task_Complete(task, result);
  ++queue->done;
  Publish(queue, result);
  // Going through the notification centre lets this callback return before the next action starts,
  // so long queues do not nest call within call.
  if (queue->next < queue->actions.size())
    return NotificationCenter_FireAfterDelay("Queue", "NextTask", TaskHandler_Id(queue), 0, nullptr);
  return Task_Complete(task, result);
}

bool OnNextTask(void* user, const char*, const char*, const char*, void*) {
  QueueStruct* queue = Check(user);
  Task* task = queue->task;
  // Tested before cancellation, so a queue with nothing left ends without the cancel line in the
  // log.
  if (queue->actions.empty() || queue->next >= queue->actions.size()) return Task_Complete(task, nullptr);
  if (Task_IsCancelled(task)) {
    Task_Log(task, "Cancelled next task");
    return Task_Complete(task, nullptr);
  }
  // The index advances before the launch, so OnActionDone already compares the following one.
  const QueueAction& action = queue->actions[queue->next++];
  Task_Log(task, "Next task %s", action.name.c_str());
  // Counted from one: with two actions done this shows 3.
  Task_SetStatusNumber(task, "currentAction", queue->done + 1);
  return Task_RunSubTask(task, action.name.c_str(), action.arguments, queue, OnActionDone);
}

bool OnQueueStart(void* user, const char*, const char*, const char*, void*) {
  QueueStruct* queue = Check(user);
  // Errors already on the task end it before any action runs.
  if (Task_GetErrorCount(queue->task) > 0) return Task_Complete(queue->task, nullptr);
  Publish(queue, nullptr);
  return OnNextTask(queue, nullptr, nullptr, nullptr, nullptr);
}

bool OnQueueTaskStart(void* user, const char*, const char*, const char*, void*) {
  QueueStruct* queue = Check(user);
  if (!TaskHandler_Require(queue->task, "actions")) return true;
  Queue_LoadActions(queue);
  return Queue_Start(queue);
}

}  // namespace

QueueStruct* Queue_CreateManual(Task* task) {
  auto* queue = TaskHandler_New<QueueStruct>(kQueueTaskTag, task);
  TaskHandler_Observe(queue, "Queue", "Start", TaskHandler_Id(queue), OnQueueStart);
  TaskHandler_Observe(queue, "Queue", "NextTask", TaskHandler_Id(queue), OnNextTask);
  return queue;
}

bool Queue_ActionAdd(QueueStruct* queue, const char* name, void* arguments) {
  Check(queue);
  CHECK_POINTER(name);
  // QueueAction has no destructor, so pushing a copy hands the dictionary pointer to the vector
  // without releasing it twice.
  QueueAction action{name, nullptr};
  if (arguments != nullptr) action.arguments = TaskHandler_CopyDictionary(arguments);
  queue->actions.push_back(action);
  Task_VerboseLog(queue->task, 1, "New action %s", name);
  return true;
}

bool Queue_ActionRemoveAll(QueueStruct* queue) {
  Check(queue);
  for (QueueAction& action : queue->actions)
    if (action.arguments != nullptr) Dictionary_Release(&action.arguments);
  queue->actions.clear();
  return true;
}

bool Queue_LoadActions(QueueStruct* queue) {
  Task* task = Check(queue)->task;
  void* arguments = Task_GetDictionaryHandle(task);
  void* list = nullptr;
  if (Dictionary_GetListByKey(arguments, "actions", &list)) {
    void* item = nullptr;
    const char* text = nullptr;
    // List items that are not strings are skipped.
    for (bool more = Dictionary_ItemGetFirst(list, &item); more; more = Dictionary_ItemGetNext(list, item, &item))
      if (Dictionary_ItemGetType(list, item) == kDictionaryTypeString && Dictionary_ItemGetStringPtr(list, item, &text))
        Queue_ActionAdd(queue, Task_ExpandString(task, text).c_str(), nullptr);
  } else if (const auto name = Task_GetStringArgument(task, "actions")) {
    Queue_ActionAdd(queue, name->c_str(), nullptr);
  }
  return true;
}

bool Queue_Start(QueueStruct* queue) {
  return NotificationCenter_FireAfterDelay("Queue", "Start", TaskHandler_Id(Check(queue)), 0, nullptr);
}

bool Queue_SetProgressCallback(QueueStruct* queue, void* user, QueueProgressCallback callback) {
  Check(queue)->progress_user = user;
  queue->progress = callback;
  return true;
}

// Unlike a manual queue, this one also observes the task's start, where it loads "actions" and
// starts itself.
void* QueueTask_Create(Task* task) {
  QueueStruct* queue = Queue_CreateManual(task);
  TaskHandler_ObserveStart(queue, OnQueueTaskStart);
  return queue;
}
