// The handler object every built-in task type shares, and the conventions of
// its work: missing arguments, result sub-actions, comparison chains.
//
// A handler is a reference-counted handle (ClassStruct header: instance id,
// class tag, count), allocated through the guarded allocator and tracked, so
// its pointer read as text is its instance id. It serves one Task, which
// owns it (the task's release drops the last reference). A family derives
// its own record from TaskHandler and makes it with TaskHandler_New; the
// observers it adds through TaskHandler_Observe* are remembered with the
// exact class, event, sender and callback, and the delete callback removes
// exactly those before the family's destructor runs and the block is freed.
//
// Every family's notification callbacks first check the handler with
// TaskHandler_Check and its own tag: a null or foreign handler stops the
// process. Main thread only.
#pragma once

#include <cstdint>
#include <new>
#include <string>
#include <vector>

#include "core/core.h"
#include "core/notify/notification.h"
#include "core/runtime/core-class.h"
#include "workflow/task/task.h"

// One class tag per handle kind of the task library.
enum TaskHandlerTag : uint32_t {
  kEndTaskTag = 0x3a9e0c11,
  kImplodeTaskTag = 0x3a9e0c12,
  kSleepTaskTag = 0x3a9e0c13,
  kLogTaskTag = 0x3a9e0c14,
  kNotificationTaskTag = 0x3a9e0c15,
  kStatusTaskTag = 0x3a9e0c16,
  kSingletonTaskTag = 0x3a9e0c17,
  kCompareTaskTag = 0x3a9e0c18,
  kEnvironmentTaskTag = 0x3a9e0c19,
  kMacroTaskTag = 0x3a9e0c1a,
  kQueueTaskTag = 0x3a9e0c1b,
  kAggregateTaskTag = 0x3a9e0c1c,
  kProgressTaskTag = 0x3a9e0c1d,
  kDocumentTaskTag = 0x3a9e0c1e,
  kInteropLoadTaskTag = 0x3a9e0c1f,
  kInteropUnloadTaskTag = 0x3a9e0c20,
  kCertStoreLoadTaskTag = 0x3a9e0c21,
  kAnalyticsTaskTag = 0x3a9e0c22,
  kRedirectTaskTag = 0x3a9e0c23,
  kShortcutTaskTag = 0x3a9e0c24,
  kScriptTaskTag = 0x3a9e0c25,
};

// Where an observer was added: an instance observer (class, event, sender),
// a first observer (class, event) or a per-pass process observer (sender).
enum class TaskObserverKind { kInstance, kFirst, kProcess };

struct TaskObserver {
  TaskObserverKind kind;
  std::string type;
  std::string event;
  std::string sender;
  NotificationCallback callback;
};

struct TaskHandler {
  ClassStruct header;
  Task* task = nullptr;  // not owned: the task owns the handler
  std::vector<TaskObserver> observers;
  void (*destroy)(TaskHandler* handler) = nullptr;  // the family's destructor
};

namespace workflow::tasks_impl {
// A zero-filled block for a handler record.
void* AllocateHandler(size_t size);
// Sets the header (tag, count 1, the shared delete callback), the task and
// the destructor, and tracks the handler.
void InitHandler(TaskHandler* handler, uint32_t tag, Task* task, void (*destroy)(TaskHandler* handler));
}  // namespace workflow::tasks_impl

// Observes "Task"/"Start" of the handler's own task.
bool TaskHandler_ObserveStart(TaskHandler* handler, NotificationCallback callback);

// A new handler of the family T (derived from TaskHandler, constructible
// without arguments) for the task: count 1, tracked, delete callback set.
template <typename T>
T* TaskHandler_New(uint32_t tag, Task* task) {
  T* handler = new (workflow::tasks_impl::AllocateHandler(sizeof(T))) T();
  workflow::tasks_impl::InitHandler(handler, tag, task, [](TaskHandler* base) { static_cast<T*>(base)->~T(); });
  return handler;
}

// The Create of a type whose only observer is its task's "Task"/"Start".
template <typename T, uint32_t kTag, NotificationCallback kStart>
void* TaskHandler_CreateStarting(Task* task) {
  T* handler = TaskHandler_New<T>(kTag, task);
  TaskHandler_ObserveStart(handler, kStart);
  return handler;
}

// The handler checked against its family's tag (fatal on null or mismatch).
template <typename T>
T* TaskHandler_Check(void* handler, uint32_t tag) {
  CHECK_CLASS(handler, tag);
  return static_cast<T*>(handler);
}

// The ITask AddRef and Release of every built-in type.
bool TaskHandler_AddRef(void* handler);
bool TaskHandler_Release(void** handler);

// The handler's instance id (its own pointer as text) and its task's.
const char* TaskHandler_Id(const TaskHandler* handler);
const char* TaskHandler_TaskId(const TaskHandler* handler);

// Adds and remembers an observer with the handler as user pointer. A null
// sender is "Global". Remove forgets and removes the one matching entry.
bool TaskHandler_Observe(TaskHandler* handler, const char* type, const char* event, const char* sender,
                         NotificationCallback callback);
bool TaskHandler_ObserveFirst(TaskHandler* handler, const char* type, const char* event,
                              NotificationCallback callback);
bool TaskHandler_ObserveProcess(TaskHandler* handler, const char* sender, NotificationCallback callback);
bool TaskHandler_Unobserve(TaskHandler* handler, TaskObserverKind kind, const char* type, const char* event,
                           const char* sender, NotificationCallback callback);

// The missing-argument path: logs "\"<name>\" argument not defined", adds
// "Task_Error_MissingArg" and completes the task. False when the argument is
// missing (the task is then completed), true when present.
bool TaskHandler_Require(Task* task, const char* name);
// Logs the text as it stands, adds "Task_Error_MissingArg", completes.
bool TaskHandler_FailMissing(Task* task, const char* line);
// Adds the error (when not null) and completes the task.
bool TaskHandler_FailWith(Task* task, const char* error);

// Runs the result sub-action `name` and completes the task when it is done.
bool TaskHandler_RunResult(Task* task, const char* name);
// A comparison's result by the sign of `order`: 0 runs "equalTo"; otherwise
// "notEqualTo", then "greaterThan" (positive) or "lessThan" (negative), then
// completes.
bool TaskHandler_RunComparison(Task* task, int order);

// The text to put in a log line for a value under `key`: masked ("********")
// for a secret key name and for every value of a private task.
std::string TaskHandler_LogValue(Task* task, const char* key, const std::string& value);

// A new Dictionary holding a copy of `source` (release it).
void* TaskHandler_CopyDictionary(void* source);
