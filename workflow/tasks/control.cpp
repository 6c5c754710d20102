// Control tasks: End, Error and Shutdown, Implode, Sleep, Log, Notification,
// Status and Singleton.
#include <climits>
#include <cmath>
#include <memory>
#include <string>

#include "core/data/dictionary.h"
#include "core/desktop/apptrack.h"
#include "core/runtime/debug.h"
#include "core/runtime/time.h"
#include "core/text/str.h"
#include "workflow/app/workflow-app.h"
#include "workflow/engine/workflow.h"
#include "workflow/tasks/handler.h"
#include "workflow/tasks/tasks.h"

namespace {

// ---- End, Error, Shutdown ---------------------------------------------------

// The names of the task's parents, nearest first, joined by " -> " and cut
// at 127 characters.
std::string ErrorChain(Task* task) {
  std::string chain;
  // The walk starts at the parent, so the task's own name is not in the chain. For a task inside
  // B, which is itself inside A, the result is "B -> A".
  for (Task* parent = Task_GetParentTaskHandle(task); parent != nullptr; parent = Task_GetParentTaskHandle(parent)) {
    if (!chain.empty()) chain += " -> ";
    chain += Task_GetName(parent);
  }
  if (chain.size() > 127) chain.resize(127);
  return chain;
}

// One handler serves three task types. The exit code is handled first for all of them, then the
// type picks a branch, and the branches meet again at the single completion at the end.
bool OnEndStart(void* user, const char*, const char*, const char*, void*) {
  Task* task = TaskHandler_Check<TaskHandler>(user, kEndTaskTag)->task;
  double code = 0;
  // The range test comes before the cast because converting a double that does not fit an int is
  // undefined. 3.9 becomes 3 and -3.9 becomes -3, while NaN, an infinity or 2147483647 leaves the
  // exit code as it was.
  if (Task_GetNumberArgument(task, "exitCode", &code) && std::isfinite(code) && std::fabs(code) < INT_MAX)
    Debug_SetExitCode(static_cast<int>(std::trunc(code)));
  if (Task_IsType(task, "Shutdown")) {
    // Expansion and the canRemote override below are made on a copy, which keeps them out of the
    // task's own arguments.
    void* copy = TaskHandler_CopyDictionary(Task_GetDictionaryHandle(task));
    Task_ExpandDictionary(task, copy);
    bool self_update = false;
    Dictionary_GetBooleanByKey(copy, "selfUpdate", &self_update);
    // A self-update replaces whatever canRemote the arguments gave with false. Without selfUpdate
    // the given value goes through unchanged.
    if (self_update) Dictionary_SetBooleanByKey(copy, "canRemote", false);
    Task_Log(task, "Initiating %sshutdown", self_update ? "self-update " : "");
    // The third argument is the task's address cast to a text pointer. It identifies the sender
    // and must not be read or printed as a string.
    NotificationCenter_Fire("WorkflowApp", "Shutdown", reinterpret_cast<const char*>(task), copy);
    Dictionary_Release(&copy);
  } else if (Task_IsType(task, "Error")) {
    // The chain is logged even when there is no message; an error is added to the task only when a
    // message is given.
    Task_Log(task, "Error Chain - %s", ErrorChain(task).c_str());
    if (const auto message = Task_GetStringArgument(task, "message")) Task_AddError(task, message->c_str());
  } else if (const auto error = Task_GetStringArgument(task, "error")) {
    Task_AddError(task, error->c_str());
  }
  return Task_Complete(task, nullptr);
}

// ---- Implode ------------------------------------------------------------------

bool OnImplodeStart(void* user, const char*, const char*, const char*, void*) {
  Task* task = TaskHandler_Check<TaskHandler>(user, kImplodeTaskTag)->task;
  Task_Log(task, "Imploding");
  // A given path is the one removed at the end; without one the program's
  // own file is.
  if (const auto path = Task_GetStringArgument(task, "path"))
    WorkflowApp_SetImplodePath(path->c_str());
  else
    WorkflowApp_Implode();
  return Task_Complete(task, nullptr);
}

// ---- Sleep ----------------------------------------------------------------------

constexpr double kSleepLimit = 2147483.647;

// The waiting flag makes the end of the wait happen once: OnSleepStart sets it, the first
// OnSleepDone clears it, and a later call returns without doing anything.
struct SleepTask : TaskHandler {
  double start_time = 0;
  double end_time = 0;
  double seconds = 0;
  bool waiting = false;
};

std::string GmtNow() {
  std::string text;
  Time_EncodedString(Time_GetCurrentEncodedGMT(), kTimeRfc1123, text);
  return text;
}

// Two routes lead here: the delayed "Sleep"/"Complete" notification and the "Task"/"Complete"
// observer registered in SleepTask_Create. Whichever arrives first ends the wait.
bool OnSleepDone(void* user, const char*, const char*, const char*, void*) {
  auto* sleep = TaskHandler_Check<SleepTask>(user, kSleepTaskTag);
  if (!sleep->waiting) return true;
  // Cleared before Task_Complete below, since this function also observes the task's completion. A
  // nested call then stops at the waiting check and does not complete the task a second time.
  sleep->waiting = false;
  // The names, id and callback must match those passed to TaskHandler_Observe in OnSleepStart, or
  // the observer would stay registered.
  TaskHandler_Unobserve(sleep, TaskObserverKind::kInstance, "Sleep", "Complete", TaskHandler_TaskId(sleep),
                        OnSleepDone);
  sleep->end_time = Time_GetCurrentEncodedGMT();
  Task_Log(sleep->task, "Wait %s - %s", Task_IsCancelled(sleep->task) ? "cancelled" : "completed", GmtNow().c_str());
  return Task_Complete(sleep->task, nullptr);
}

bool OnSleepStart(void* user, const char*, const char*, const char*, void*) {
  auto* sleep = TaskHandler_Check<SleepTask>(user, kSleepTaskTag);
  Task* task = sleep->task;
  if (!TaskHandler_Require(task, "seconds")) return true;
  Task_GetNumberArgument(task, "seconds", &sleep->seconds);
  // The limit keeps the millisecond count within an int: 2147483.647 * 1000 is 2147483647, the
  // largest int. Positive infinity is refused here too, while NaN passes because its comparison is
  // false, and is turned into no wait below.
  if (sleep->seconds > kSleepLimit) {
    Task_Log(task, "Sleep timeout %.02f seconds is too long", sleep->seconds);
    return TaskHandler_FailWith(task, "Task_Error_InvalidArg");
  }
  // A negative or non-finite wait is no wait.
  const double whole = std::isfinite(sleep->seconds) && sleep->seconds > 0 ? std::trunc(sleep->seconds) : 0;
  sleep->start_time = Time_GetCurrentEncodedGMT();
  Task_Log(task, "Waiting %.02f seconds - %s", sleep->seconds, GmtNow().c_str());
  // The flag and the observer are set before the timer is armed, so that even a delay of 0 finds
  // both in place.
  sleep->waiting = true;
  const char* id = TaskHandler_TaskId(sleep);
  TaskHandler_Observe(sleep, "Sleep", "Complete", id, OnSleepDone);
  // Only whole seconds are waited: 2.9 is cut to 2 and gives a delay of 2000 ms, although the log
  // line above shows 2.90.
  return NotificationCenter_FireAfterDelay("Sleep", "Complete", id, static_cast<int>(whole * 1000), nullptr);
}

// ---- Log --------------------------------------------------------------------------

void LogLine(Task* task, const char* text) {
  // Expands the text, then stores and logs it. The "message" status is set again by each call, so
  // after a list it holds the last string logged.
  const std::string line = Task_ExpandString(task, text);
  Task_SetStatusString(task, "message", line.c_str());
  // The line goes in as an argument of "%s", so a percent sign in the expanded text is not taken
  // for a format.
  Task_Log(task, "%s", line.c_str());
}

bool OnLogStart(void* user, const char*, const char*, const char*, void*) {
  Task* task = TaskHandler_Check<TaskHandler>(user, kLogTaskTag)->task;
  if (!TaskHandler_Require(task, "message")) return true;
  void* arguments = Task_GetDictionaryHandle(task);
  void* list = nullptr;
  const char* text = nullptr;
  // A list is tried first and logs one line for each string in it; items of other types are
  // skipped. Only when "message" is not a list is it read as a single text.
  if (Dictionary_GetListByKey(arguments, "message", &list)) {
    void* item = nullptr;
    for (bool more = Dictionary_ItemGetFirst(list, &item); more; more = Dictionary_ItemGetNext(list, item, &item))
      if (Dictionary_ItemGetType(list, item) == kDictionaryTypeString &&
          Dictionary_ItemGetStringPtr(list, item, &text))
        LogLine(task, text);
  } else if (Task_GetArgumentPtr(task, "message", &text)) {
    LogLine(task, text);
  }
  return Task_Complete(task, nullptr);
}

// ---- Notification -------------------------------------------------------------------

bool OnNotificationStart(void* user, const char*, const char*, const char*, void*) {
  Task* task = TaskHandler_Check<TaskHandler>(user, kNotificationTaskTag)->task;
  if (!TaskHandler_Require(task, "event")) return true;
  const std::string event = Task_GetStringArgument(task, "event").value_or("");
  // The split is at the first point: "A.B.C" gives type "A" and name "B.C". Without a point the
  // whole text is both, so "Refresh" fires as "Refresh.Refresh".
  const size_t point = event.find('.');
  const std::string type = point == std::string::npos ? event : event.substr(0, point);
  const std::string name = point == std::string::npos ? event : event.substr(point + 1);
  double delay = 0;
  Task_GetNumberArgument(task, "delay", &delay);
  // After these two steps the delay lies between 0 and INT_MAX, which the cast below needs. NaN,
  // both infinities and negative values become 0, and 3000000000 becomes 2147483647.
  if (!std::isfinite(delay) || delay < 0) delay = 0;
  if (delay > INT_MAX) delay = INT_MAX;
  Task_Log(task, "Firing event %s.%s after %.02fms", type.c_str(), name.c_str(), delay);
  // Created even when the task has no "content" argument, so the notification is fired with a
  // dictionary in either case.
  void* content = Dictionary_Create();
  Task_GetDictionaryArgument(task, "content", content);
  Task_ExpandDictionary(task, content);
  NotificationCenter_FireAfterDelay(type.c_str(), name.c_str(), reinterpret_cast<const char*>(task),
                                    static_cast<int>(delay), content);
  Dictionary_Release(&content);
  // The task completes as soon as the event is scheduled; it does not wait for the delay to pass.
  return Task_Complete(task, nullptr);
}

// ---- Status ---------------------------------------------------------------------------

bool OnStatusStart(void* user, const char*, const char*, const char*, void*) {
  Task* task = TaskHandler_Check<TaskHandler>(user, kStatusTaskTag)->task;
  // The task's own arguments serve as the status values. "type" and "target" only steer the task,
  // so they are dropped from a copy before it is written.
  void* values = TaskHandler_CopyDictionary(Task_GetDictionaryHandle(task));
  Dictionary_RemoveByKey(values, "type");
  Dictionary_RemoveByKey(values, "target");
  const char* target = nullptr;
  if (!Task_GetArgumentPtr(task, "target", &target)) {
    Task_SetStatusWithDictionary(task, values);
  } else {
    // The lookup's return value is not used. The starting values "none" and null make a lookup
    // that finds nothing end in the error branch.
    int kind = kTaskObjectNone;
    void* object = nullptr;
    Task_EvaluatePathToObject(task, target, &kind, &object);
    // The kind decides the cast, because object is an untyped pointer and static_cast cannot check
    // what it points to.
    if (kind == kTaskObjectWorkflow && object != nullptr) {
      Workflow_SetStatusWithDictionary(static_cast<Workflow*>(object), values);
    } else if (kind == kTaskObjectTask && object != nullptr) {
      Task_SetStatusWithDictionary(static_cast<Task*>(object), values);
    } else {
      Task_Log(task, "Cannot locate target");
      Task_AddError(task, "Task_Error_InvalidArg");
    }
  }
  Dictionary_Release(&values);
  return Task_Complete(task, nullptr);
}

// ---- Singleton --------------------------------------------------------------------------

struct SingletonTask : TaskHandler {
  // Owned by the handler. After a successful acquire it stays set until AfterSingleton, so the
  // lock is held for as long as the "missing" sub-action runs.
  std::unique_ptr<core::AppTrack> lock;
};

// Ends both sub-actions. After "missing" the reset gives the lock up; after "exists" the pointer
// is already empty and the reset does nothing. The sub-action's result is passed on unchanged.
bool AfterSingleton(Task* task, void* user, void* result) {
  auto* singleton = TaskHandler_Check<SingletonTask>(user, kSingletonTaskTag);
  singleton->lock.reset();  // releases the lock
  return Task_SubAction_Complete(task, nullptr, result);
}

bool OnSingletonStart(void* user, const char*, const char*, const char*, void*) {
  auto* singleton = TaskHandler_Check<SingletonTask>(user, kSingletonTaskTag);
  Task* task = singleton->task;
  if (!TaskHandler_Require(task, "name")) return true;
  const std::string name = Task_GetStringArgument(task, "name").value_or("");
  singleton->lock = core::AppTrack::Create(name);
  // A timeout of 0 asks for the lock without waiting, so a lock held elsewhere leads straight to
  // "exists".
  const bool acquired = singleton->lock->AcquireWithTimeout(0);
  // Tested before acquired is looked at, so a foreign file ends the task with an error and neither
  // sub-action runs.
  if (singleton->lock->FoundForeignBlock()) {
    // Another user's file sits where this user's lock belongs: it decides
    // nothing, neither "exists" nor "missing".
    singleton->lock.reset();
    Task_Log(task, "Lock is held by another user (%s)", name.c_str());
    Task_AddError(task, "Task_Error_SingletonForeignLock");
    return Task_Complete(task, nullptr);
  }
  if (acquired) {
    Task_Log(task, "Lock does not exist (%s)", name.c_str());
    return Task_RunSubAction(task, "missing", singleton, AfterSingleton);
  }
  // The lock object is dropped before the sub-action starts, so this handler keeps nothing of it
  // while "exists" runs.
  singleton->lock.reset();
  Task_Log(task, "Lock already exists (%s)", name.c_str());
  return Task_RunSubAction(task, "exists", singleton, AfterSingleton);
}

}  // namespace

void* EndTask_Create(Task* task) { return TaskHandler_CreateStarting<TaskHandler, kEndTaskTag, OnEndStart>(task); }
void* ImplodeTask_Create(Task* task) { return TaskHandler_CreateStarting<TaskHandler, kImplodeTaskTag, OnImplodeStart>(task); }
void* LogTask_Create(Task* task) { return TaskHandler_CreateStarting<TaskHandler, kLogTaskTag, OnLogStart>(task); }
void* NotificationTask_Create(Task* task) {
  return TaskHandler_CreateStarting<TaskHandler, kNotificationTaskTag, OnNotificationStart>(task);
}
void* StatusTask_Create(Task* task) { return TaskHandler_CreateStarting<TaskHandler, kStatusTaskTag, OnStatusStart>(task); }
void* SingletonTask_Create(Task* task) {
  return TaskHandler_CreateStarting<SingletonTask, kSingletonTaskTag, OnSingletonStart>(task);
}

void* SleepTask_Create(Task* task) {
  // Built step by step, since this handler needs a second observer besides the one for the start.
  auto* sleep = TaskHandler_New<SleepTask>(kSleepTaskTag, task);
  TaskHandler_ObserveStart(sleep, OnSleepStart);
  // The task's completion (a cancel, say) ends the wait as the timer does.
  TaskHandler_Observe(sleep, "Task", "Complete", TaskHandler_TaskId(sleep), OnSleepDone);
  return sleep;
}
