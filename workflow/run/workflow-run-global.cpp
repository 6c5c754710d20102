// Application-level runs: "WorkflowRun"/"Start" makes a "global" run task,
// its completion posts "WorkflowRun"/"Stop", which fires
// "WorkflowRun"/"Complete"; the running count and the end point.
#include <algorithm>
#include <atomic>
#include <string>
#include <vector>

#include "core/core.h"
#include "core/data/dictionary.h"
#include "core/notify/notification.h"
#include "workflow/app/workflow-app.h"
#include "workflow/endpoint/endpoint.h"
#include "workflow/run/workflow-run.h"
#include "workflow/task/task.h"

namespace {

// The handlers below share this state: OnStart lists a task and raises the count, OnComplete drops
// the task and posts "Stop", and OnStop lowers the count. A run can therefore be gone from `tasks`
// while `running` still includes it.
struct Module {
  bool initialized = false;
  std::atomic<int> running{0};
  workflow::NotificationEndPoint* end_point = nullptr;
  // Its instance id, copied: the application may destroy the end point
  // before the runs' tear-down stops observing it.
  std::string end_point_id;
  std::vector<Task*> tasks;  // the open application-level runs, one reference each
};

// Built on the first call, so it does not depend on the start-up order of other statics. Its
// address is also the user pointer under which "Start" and "Stop" are observed.
Module& State() {
  static Module module;
  return module;
}

// A null dictionary gives the fallback, which lets OnStart accept a "Start" that has no payload.
bool GetBoolean(void* dictionary, const char* key, bool fallback) {
  return dictionary != nullptr ? Dictionary_GetBooleanByKey(dictionary, key).value_or(fallback) : fallback;
}

bool OnDisconnected(void* user, const char*, const char*, const char*, void*);
bool OnComplete(void* user, const char*, const char*, const char*, void* result);

void Unobserve(Task* task) {
  Module& module = State();
  if (!module.end_point_id.empty()) {
    NotificationCenter_RemoveInstanceObserver("NotificationEndPoint", "Disconnected", module.end_point_id.c_str(), task,
                                              OnDisconnected);
  }
  NotificationCenter_RemoveInstanceObserver("Task", "Complete", Class_ConvertToInstanceId(task), task, OnComplete);
}

// The observers go first because they carry the raw task pointer. The release comes last, as it
// gives up the reference that Task_Create returned and the task may end with it.
void Forget(Task* task) {
  Unobserve(task);
  std::vector<Task*>& tasks = State().tasks;
  tasks.erase(std::remove(tasks.begin(), tasks.end(), task), tasks.end());
  Task_Release(&task);
}

// Only cancels. The task stays listed until its own "Complete" reaches OnComplete, which forgets
// it.
bool OnDisconnected(void* user, const char*, const char*, const char*, void*) {
  Task_Cancel(static_cast<Task*>(user));
  return true;
}

void CopyList(void* status, const char* key, void* target) {
  void* list = nullptr;
  // A list the target already holds stays as it is: if the result brought one entry under "errors"
  // and the status has two, "Stop" carries the one.
  if (!Dictionary_GetListByKey(status, key, &list) || Dictionary_ContainsKey(target, key)) return;
  void* copy = nullptr;
  Dictionary_AddList(target, key, &copy);
  Dictionary_Merge(copy, list, kDictionaryMergeOverwrite);
}

bool OnComplete(void* user, const char*, const char*, const char*, void* result) {
  auto* task = static_cast<Task*>(user);
  // Becomes the sender of "Stop", which OnStop uses when the payload names no "workflow".
  // BuildArguments stored it at the start of the run.
  const std::string origin = Task_GetStringArgument(task, "workflow").value_or("Global");
  void* stop = Dictionary_Create();
  Dictionary_SetBooleanByKey(stop, "canRemote", false);
  // Merged without the overwrite flag, after "canRemote" has been set to false.
  if (result != nullptr) Dictionary_Merge(stop, result, 0);
  for (const char* key : {"errors", "warnings"}) CopyList(Task_GetStatusDictionaryHandle(task), key, stop);
  NotificationCenter_FireAfterDelay("WorkflowRun", "Stop", origin.c_str(), 0, stop);
  Dictionary_Release(&stop);
  // Last, because the task must not be used once this reference is gone.
  Forget(task);
  return true;
}

// The arguments of a "global" run task: what the other process handed
// over, the payload over it, the origin, the address, the private ids, and
// the rest of the payload.
void BuildArguments(void* arguments, void* payload, void* remote, const char* sender) {
  if (remote != nullptr) {
    Dictionary_Merge(arguments, remote, kDictionaryMergeOverwrite);
    // `payload` cannot be null here, since `remote` was found inside it.
    Dictionary_Merge(arguments, payload, kDictionaryMergeOverwrite);
    Dictionary_RemoveByKey(arguments, "_remote");
  }
  // Set after the overwriting merges, so it replaces a "workflow" that came with them: with sender
  // "y", a payload holding "workflow" = "x" still gives "y".
  Dictionary_SetStringByKey(arguments, "workflow", sender != nullptr ? sender : "Global");
  if (payload == nullptr) return;
  const char* text = nullptr;
  if (Dictionary_GetStringPtrByKey(payload, "url", &text)) Dictionary_SetStringByKey(arguments, "url", text);
  if (Dictionary_GetStringPtrByKey(payload, "callbackId", &text))
    Dictionary_SetStringByKey(arguments, "#callbackId", text);
  if (Dictionary_GetStringPtrByKey(payload, "id", &text)) Dictionary_SetStringByKey(arguments, "#id", text);
  // Without the overwrite flag this adds what is still absent and leaves the entries set above
  // alone.
  Dictionary_Merge(arguments, payload, 0);
  // What the other process handed over is unpacked above, not passed on.
  Dictionary_RemoveByKey(arguments, "_remote");
}

bool OnStart(void*, const char*, const char*, const char* sender, void* payload) {
  void* remote = nullptr;
  const bool has_remote = payload != nullptr && Dictionary_GetDictionaryByKey(payload, "_remote", &remote);
  // A remote start needs "_remote", any other start needs "canLocal" not to be false. So
  // {"isRemote": true} alone and {"canLocal": false} are both ignored, while a null payload starts
  // a run.
  if (GetBoolean(payload, "isRemote", false) ? !has_remote : !GetBoolean(payload, "canLocal", true)) return true;
  Module& module = State();
  // Raised only past the check above, so an ignored "Start" needs no "Stop" to balance it.
  module.running++;
  Task* task = Task_Create();
  Task_SetName(task, "global");
  Task_SetPrivate(task, true);
  Task_SetLogIdentifier(task, "global");
  BuildArguments(Task_GetDictionaryHandle(task), payload, has_remote ? remote : nullptr, sender);
  Task_SetInterface(task, &kWorkflowRunType);
  Task_Log(task, "Trigger workflow with parameters");
  Task_Dump(task);
  module.tasks.push_back(task);
  if (!module.end_point_id.empty()) {
    NotificationCenter_AddInstanceObserver("NotificationEndPoint", "Disconnected", module.end_point_id.c_str(), task,
                                           OnDisconnected);
  }
  // Observed before Task_Start, so that a task which completes during its start is still noticed.
  NotificationCenter_AddInstanceObserver("Task", "Complete", Class_ConvertToInstanceId(task), task, OnComplete);
  Task_Start(task);
  return true;
}

bool OnStop(void*, const char*, const char*, const char* sender, void* payload) {
  void* complete = Dictionary_Create();
  if (payload != nullptr) Dictionary_Merge(complete, payload, kDictionaryMergeOverwrite);
  Dictionary_RemoveByKey(complete, "canRemote");
  // A non-zero exit code of the application replaces one in the payload; zero leaves the payload's
  // value alone.
  if (WorkflowApp_GetExitCode() != 0) Dictionary_SetIntByKey(complete, "exitCode", WorkflowApp_GetExitCode());
  const char* workflow = nullptr;
  // Copied into a string before `complete`, which owns the text, is released.
  const std::string from = Dictionary_GetStringPtrByKey(complete, "workflow", &workflow) ? workflow
                           : sender != nullptr                                          ? sender
                                                                                        : "Global";
  NotificationCenter_Fire("WorkflowRun", "Complete", from.c_str(), complete);
  Dictionary_Release(&complete);
  // Lowered after "Complete" has been fired, so a single run still counts as 1 at that point. The
  // test keeps a surplus "Stop" from taking the count below zero.
  if (State().running > 0) State().running--;
  return true;
}

}  // namespace

bool WorkflowRun_Init() {
  Module& module = State();
  CHECK_ASSERT(!module.initialized, "WorkflowRun already initialized");
  NotificationCenter_AddObserver("WorkflowRun", "Start", &module, OnStart);
  NotificationCenter_AddObserver("WorkflowRun", "Stop", &module, OnStop);
  module.initialized = true;
  return true;
}

// Does nothing without a preceding WorkflowRun_Init. "Start" is unobserved before the open tasks
// are forgotten, so no new run joins the list while it is emptied. The tasks are neither cancelled
// nor completed here.
bool WorkflowRun_Remove() {
  Module& module = State();
  if (!module.initialized) return true;
  NotificationCenter_RemoveObserver("WorkflowRun", "Start", &module, OnStart);
  NotificationCenter_RemoveObserver("WorkflowRun", "Stop", &module, OnStop);
  while (!module.tasks.empty()) Forget(module.tasks.back());
  // The forgotten runs will post no "Stop" through OnComplete, so the count is reset by hand.
  module.running = 0;
  module.end_point = nullptr;
  // Cleared only after the loop, because Unobserve needs the id to remove the end point's
  // observers.
  module.end_point_id.clear();
  module.initialized = false;
  return true;
}

int WorkflowRun_GetRunningCount() { return State().running; }

bool WorkflowRun_SetNotificationEndPointHandle(workflow::NotificationEndPoint* end_point) {
  Module& module = State();
  // The open runs keep observing the end point they started with.
  module.end_point = end_point;
  // A null end point leaves the id empty, and OnStart then adds no "Disconnected" observer.
  module.end_point_id = end_point != nullptr ? end_point->GetInstanceId() : "";
  return true;
}

workflow::NotificationEndPoint* WorkflowRun_GetNotificationEndPointHandle() { return State().end_point; }
