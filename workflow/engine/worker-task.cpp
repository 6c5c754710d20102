// Worker tasks: the start, thread body, completion and cancel of a handler's
// blocking work.
#include "workflow/engine/worker-task.h"

#include <atomic>
#include <cstdarg>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "core/core.h"
#include "core/notify/notification.h"
#include "core/platform/platform-error.h"
#include "core/platform/platform-thread.h"
#include "core/runtime/callback.h"
#include "core/runtime/core-class.h"
#include "core/text/str-printf.h"
#include "core/threads/eventqueue.h"
#include "core/threads/thread.h"
#include "workflow/task/task.h"
#include "workflow/engine/workflow.h"

// Runs a handler's blocking work for a task on a thread of its own and reports the end on the main
// thread. The task's "Start" notification calls the start callback and then begins the thread; the
// body calls the run callback and queues an event, whose handler calls the complete callback,
// joins the thread and drops the references held for it. The handler must therefore attach the
// task and set its callbacks before the task starts. The error text carries the outcome from the
// start and run callbacks to the complete callback.
struct WorkerTask {
  ClassStruct header;
  Task* task = nullptr;
  // Empty means no error. It is cleared at each task start, before the start callback, so what
  // that callback sets lasts until the complete callback.
  std::string error;
  CallbackBase start{};
  // The one callback that is called on the worker's own thread.
  CallbackBase run{};
  CallbackBase cancel{};
  CallbackBase complete{};
  void* thread = nullptr;
  // True from a successful thread start until Join; DeleteWorker refuses to free the worker in
  // between.
  bool require_join = false;
  // The task and workflow references the running thread holds: the body
  // reads the task's arguments, whose expansion reaches the workflow.
  Task* held_task = nullptr;
  // Stays null when the task has no workflow.
  Workflow* held_workflow = nullptr;
  // References of the handler and its helpers; the thread's is not counted.
  // At 0 no callback of the handler runs again.
  int holders = 1;
};

namespace {

// Null stands for Thread_Begin.
std::atomic<WorkerTaskThreadBegin> g_begin{nullptr};
// Workers whose thread is started and not yet joined (main thread only).
std::vector<WorkerTask*> g_started;

WorkerTask* Check(WorkerTask* worker) {
  CHECK_CLASS(worker, kWorkerTaskClassTag);
  return worker;
}

// False means either an empty slot or a callback that returned false; callers that must tell these
// apart ask HasCallback first.
bool Call(const CallbackBase& slot, WorkerTask* worker) {
  void* user = nullptr;
  void* function = nullptr;
  if (!CallbackBase_GetReal(&slot, &user, &function)) return false;
  return reinterpret_cast<WorkerTaskCallback>(function)(worker, user);
}

bool HasCallback(const CallbackBase& slot) { return CallbackBase_GetReal(&slot, nullptr, nullptr); }

void Set(CallbackBase* slot, void* user, WorkerTaskCallback callback) {
  CallbackBase_SetReal(slot, false, callback != nullptr ? user : nullptr, reinterpret_cast<void*>(callback));
}

// Declared early because StopObserving has to name the same functions that were registered.
bool OnTaskStart(void* user, const char*, const char*, const char*, void*);
bool OnTaskCancel(void* user, const char*, const char*, const char*, void*);

void StopObserving(WorkerTask* worker) {
  if (worker->task == nullptr) return;
  // The task's address serves as the notification id. It is a key, not text, and must be formed
  // the same way as in WorkerTask_SetTaskHandle for the observers to be found.
  const char* id = reinterpret_cast<const char*>(worker->task);
  NotificationCenter_RemoveInstanceObserver("Task", "Start", id, worker, OnTaskStart);
  NotificationCenter_RemoveInstanceObserver("Task", "Cancel", id, worker, OnTaskCancel);
  worker->task = nullptr;
}

bool DeleteWorker(void** location) {
  WorkerTask* worker = Check(static_cast<WorkerTask*>(*location));
  CHECK_ASSERT(!worker->require_join, "Worker task requires join before delete");
  StopObserving(worker);
  EventQueue_RemoveInstance(nullptr, worker);
  Class_UntrackInstance(worker);
  worker->~WorkerTask();
  MEMORY_FREE(worker);
  *location = nullptr;
  return true;
}

// Waits for the thread on the calling thread. After OnThreadDone the wait is short, since queueing
// that event is the body's last step.
void Join(WorkerTask* worker) {
  if (worker->thread == nullptr) return;
  Thread_SignalExit(Thread_GetId(worker->thread));
  Thread_Join(-1, &worker->thread);
  worker->require_join = false;
  std::erase(g_started, worker);
}

// Main thread, from the global queue: the body has ended.
bool OnThreadDone(void* user, void*) {
  auto* worker = static_cast<WorkerTask*>(user);
  // Called before Join, so WorkerTask_GetRunningCount still includes this worker. The callback may
  // let go of the worker, because the thread's reference keeps it alive until the release below.
  if (worker->holders > 0) Call(worker->complete, worker);
  Join(worker);
  if (worker->held_task != nullptr) Task_Release(&worker->held_task);
  if (worker->held_workflow != nullptr) Workflow_Release(&worker->held_workflow);
  // Must come last, as it may free the worker.
  Class_Release(reinterpret_cast<void**>(&worker));
  return true;
}

void* ThreadBody(void* user) {
  auto* worker = static_cast<WorkerTask*>(user);
  Platform_ThreadSelfSetDescription("WorkerTask");
  Call(worker->run, worker);
  // Queued whatever the run callback returned, because the join and the releases hang on this
  // event.
  EventQueue_Add(nullptr, worker, nullptr, 0, OnThreadDone);
  return nullptr;
}

bool OnTaskStart(void* user, const char*, const char*, const char*, void*) {
  auto* worker = static_cast<WorkerTask*>(user);
  worker->error.clear();
  // A start callback that returns false stops the work, but the complete callback still runs so
  // that the handler can finish the task. For example, WorkerTask_RequireArgument fails, sets
  // "Task_Error_MissingArg", and the complete callback reads it.
  if (HasCallback(worker->start) && !Call(worker->start, worker)) {
    Call(worker->complete, worker);
    Join(worker);
    return true;
  }
  // The handle is about to be overwritten, so a thread from an earlier start has to be joined
  // first.
  Join(worker);
  // The thread's reference, taken before the thread begins because the body may end at any moment
  // after that. OnThreadDone gives it back.
  Class_AddRef(worker);
  worker->held_task = Task_AddRef(worker->task);
  if (Workflow* workflow = Task_GetWorkflowHandle(worker->task)) worker->held_workflow = Workflow_AddRef(workflow);
  WorkerTaskThreadBegin begin = g_begin.load();
  if (begin == nullptr) begin = Thread_Begin;
  if (!begin(&worker->thread, worker, ThreadBody)) {
    // No thread, so no event will bring the end: report it now.
    const int code = Platform_GetLastError();
    // Keeps a later Join from acting on a thread that never began.
    worker->thread = nullptr;
    WorkerTask_SetErrorFromTranslate(worker, "Platform_Error", code, Platform_TranslateError);
    Task_Release(&worker->held_task);
    if (worker->held_workflow != nullptr) Workflow_Release(&worker->held_workflow);
    // Comes before the last release, which may free the worker.
    Call(worker->complete, worker);
    Class_Release(reinterpret_cast<void**>(&worker));
    return true;
  }
  worker->require_join = true;
  g_started.push_back(worker);
  return true;
}

// A cancel callback that returns true has taken charge of the cancel. With none, or on false, the
// task is completed here with an error; a running body is not stopped by that and goes on until it
// returns.
bool OnTaskCancel(void* user, const char*, const char*, const char*, void*) {
  auto* worker = static_cast<WorkerTask*>(user);
  if (HasCallback(worker->cancel) && Call(worker->cancel, worker)) return true;
  // Copied first, since completing the task may make the handler let go, which clears
  // worker->task.
  Task* task = worker->task;
  Task_AddError(task, "Task_Error_Cancelled");
  Task_Complete(task, nullptr);
  return true;
}

}  // namespace

WorkerTask* WorkerTask_Create() {
  void* block = MEMORY_ALLOC(sizeof(WorkerTask), kMemoryZeroFill);
  auto* worker = new (block) WorkerTask{.header = ClassStruct(kWorkerTaskClassTag, DeleteWorker)};
  Class_TrackInstance(worker);
  return worker;
}

// Raises both counts: holders decides when the callbacks are cut off, the class count when the
// memory goes.
WorkerTask* WorkerTask_AddRef(WorkerTask* worker) {
  CHECK_MAIN_THREAD();
  ++Check(worker)->holders;
  return static_cast<WorkerTask*>(Class_AddRef(worker));
}

// True only when the worker was freed. If the handler's last reference goes while the thread runs,
// the class count drops from 2 to 1, the result is false, and OnThreadDone frees the worker later.
bool WorkerTask_Delete(WorkerTask** worker) {
  CHECK_POINTER(worker);
  Check(*worker);
  CHECK_MAIN_THREAD();
  if (--(*worker)->holders == 0) {
    // The handler is letting go: its callbacks must not run any more, and
    // the task no longer reaches it.
    for (CallbackBase* slot : {&(*worker)->start, &(*worker)->run, &(*worker)->cancel, &(*worker)->complete})
      Set(slot, nullptr, nullptr);
    StopObserving(*worker);
  }
  return Class_Release(reinterpret_cast<void**>(worker)) == 0;
}

// Replaces any earlier task; null only detaches. No reference to the task is taken until it
// starts.
bool WorkerTask_SetTaskHandle(WorkerTask* worker, Task* task) {
  Check(worker);
  CHECK_MAIN_THREAD();
  StopObserving(worker);
  if (task == nullptr) return true;
  worker->task = task;
  Task_SetDelayedCancel(task, true);
  const char* id = reinterpret_cast<const char*>(task);
  NotificationCenter_AddInstanceObserver("Task", "Start", id, worker, OnTaskStart);
  NotificationCenter_AddInstanceObserver("Task", "Cancel", id, worker, OnTaskCancel);
  return true;
}

Task* WorkerTask_GetTaskHandle(WorkerTask* worker) { return Check(worker)->task; }

bool WorkerTask_SetStartCallback(WorkerTask* worker, void* user, WorkerTaskCallback callback) {
  Set(&Check(worker)->start, user, callback);
  return true;
}

bool WorkerTask_SetRunCallback(WorkerTask* worker, void* user, WorkerTaskCallback callback) {
  Set(&Check(worker)->run, user, callback);
  return true;
}

bool WorkerTask_SetCancelCallback(WorkerTask* worker, void* user, WorkerTaskCallback callback) {
  Set(&Check(worker)->cancel, user, callback);
  return true;
}

bool WorkerTask_SetCompleteCallback(WorkerTask* worker, void* user, WorkerTaskCallback callback) {
  Set(&Check(worker)->complete, user, callback);
  return true;
}

// Replaces the earlier error. The arguments must not point into the text from WorkerTask_GetError,
// which is cleared before the formatting. A result of no characters counts as no error.
bool WorkerTask_SetError(WorkerTask* worker, const char* format, ...) {
  Check(worker);
  CHECK_POINTER(format);
  va_list args;
  va_start(args, format);
  worker->error.clear();
  String_VPrintFormat(format, worker->error, args);
  va_end(args);
  return true;
}

bool WorkerTask_SetErrorFromTranslate(WorkerTask* worker, const char* prefix, int code,
                                      const char* (*translate)(int code)) {
  Check(worker);
  CHECK_POINTER(prefix);
  CHECK_POINTER(translate);
  const char* name = translate(code);
  if (name == nullptr) name = "Unknown";
  // A code without a useful name is shown as its number: prefix "Platform_Error" and code 5 named
  // "Unknown" give "Platform_Error_5", while code 0 named "None" gives "Platform_Error_None".
  const bool numeric = code != 0 && (std::strcmp(name, "Unknown") == 0 || std::strcmp(name, "None") == 0);
  worker->error = prefix;
  worker->error += '_';
  worker->error += numeric ? std::to_string(code) : std::string(name);
  return true;
}

bool WorkerTask_HasError(WorkerTask* worker) { return !Check(worker)->error.empty(); }

// The pointer holds only until the error next changes or the worker is freed.
const char* WorkerTask_GetError(WorkerTask* worker) { return Check(worker)->error.c_str(); }

// Needs an attached task. A start callback can return this result directly to stop the work.
bool WorkerTask_RequireArgument(WorkerTask* worker, const char* key) {
  Check(worker);
  CHECK_POINTER(key);
  CHECK_POINTER(worker->task);
  if (Task_HasArgument(worker->task, key)) return true;
  Task_Log(worker->task, "%s argument not defined", key);
  worker->error = "Task_Error_MissingArg";
  return false;
}

bool WorkerTask_CancelRunning() {
  CHECK_MAIN_THREAD();
  // A cancel may complete tasks and let their handlers go: the list is
  // walked as it was, and each worker is kept alive by its thread.
  const std::vector<WorkerTask*> started = g_started;
  // Only asks for the cancel and does not wait; each worker stays in g_started until it is joined.
  // The task is null when the handler has let go while the thread still runs.
  for (WorkerTask* worker : started)
    if (worker->task != nullptr) Task_Cancel(worker->task);
  return true;
}

// Includes workers whose body has ended but whose OnThreadDone event has not run yet.
int WorkerTask_GetRunningCount() {
  CHECK_MAIN_THREAD();
  return static_cast<int>(g_started.size());
}

// Applies to later starts only; null brings back Thread_Begin.
void WorkerTask_SetThreadBegin(WorkerTaskThreadBegin begin) { g_begin.store(begin); }
