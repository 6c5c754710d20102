// The shared handler object: allocation, observers, reference counting and
// the result conventions of the built-in task types.
#include "workflow/tasks/handler.h"

#include <cstdint>

#include "core/core.h"
#include "core/data/dictionary.h"

namespace workflow::tasks_impl {

namespace {

// Observers go first, because each was registered with this handler as its user pointer and a
// later notification would otherwise reach a freed block. The rest undoes TaskHandler_New: the
// record was built by placement new over a block from AllocateHandler, so the destructor runs
// through destroy and the block then goes back through MEMORY_FREE, not delete.
bool DeleteHandler(void** location) {
  auto* handler = static_cast<TaskHandler*>(*location);
  CHECK_POINTER(handler);
  for (const TaskObserver& observer : handler->observers) {
    switch (observer.kind) {
      case TaskObserverKind::kInstance:
      case TaskObserverKind::kFirst:  // kept under "Global", ahead of the others
        NotificationCenter_RemoveInstanceObserver(observer.type.c_str(), observer.event.c_str(),
                                                  observer.sender.c_str(), handler, observer.callback);
        break;
      case TaskObserverKind::kProcess:
        NotificationCenter_RemoveProcessObserver(observer.sender.c_str(), handler, observer.callback);
        break;
    }
  }
  handler->observers.clear();
  Class_UntrackInstance(handler);
  handler->destroy(handler);
  MEMORY_FREE(handler);
  *location = nullptr;
  return true;
}

}  // namespace

void* AllocateHandler(size_t size) { return MEMORY_ALLOC(size, kMemoryZeroFill); }

// Runs after T's constructor, since it assigns into a live record. The task pointer is stored
// without adding a reference; a counted one would form a cycle with the task that owns the
// handler.
void InitHandler(TaskHandler* handler, uint32_t tag, Task* task, void (*destroy)(TaskHandler* handler)) {
  CHECK_POINTER(task);
  handler->header = ClassStruct(tag, DeleteHandler);
  handler->task = task;
  handler->destroy = destroy;
  Class_TrackInstance(handler);
}

}  // namespace workflow::tasks_impl

bool TaskHandler_AddRef(void* handler) {
  CHECK_POINTER(handler);
  Class_AddRef(handler);
  return true;
}

// The caller's variable is cleared even when other references keep the handler alive. A null
// *handler is accepted, a null handler is not.
bool TaskHandler_Release(void** handler) {
  CHECK_POINTER(handler);
  if (*handler != nullptr) Class_Release(handler);
  *handler = nullptr;
  return true;
}

const char* TaskHandler_Id(const TaskHandler* handler) { return handler->header.id; }
const char* TaskHandler_TaskId(const TaskHandler* handler) {
  return reinterpret_cast<const char*>(handler->task);
}

bool TaskHandler_Observe(TaskHandler* handler, const char* type, const char* event, const char* sender,
                         NotificationCallback callback) {
  const char* from = sender != nullptr ? sender : "Global";
  // Registered first and remembered only on success, so DeleteHandler never removes an observer
  // that was not added. The entry copies the strings, so type and event must not be null here.
  if (!NotificationCenter_AddInstanceObserver(type, event, from, handler, callback)) return false;
  handler->observers.push_back({TaskObserverKind::kInstance, type, event, from, callback});
  return true;
}

bool TaskHandler_ObserveFirst(TaskHandler* handler, const char* type, const char* event,
                              NotificationCallback callback) {
  if (!NotificationCenter_AddFirstObserver(type, event, handler, callback)) return false;
  // The null type or event went to the notification center as it was, but is remembered as
  // "Global", the name the removal call has to use.
  handler->observers.push_back({TaskObserverKind::kFirst, type != nullptr ? type : "Global",
                                event != nullptr ? event : "Global", "Global", callback});
  return true;
}

bool TaskHandler_ObserveProcess(TaskHandler* handler, const char* sender, NotificationCallback callback) {
  if (!NotificationCenter_AddProcessObserver(sender, handler, callback)) return false;
  handler->observers.push_back({TaskObserverKind::kProcess, "", "", sender, callback});
  return true;
}

// Removes at most one entry per call, so an observer added twice needs two calls. An observer made
// by ObserveFirst with a null type is found under kFirst and type "Global", not null. False means
// nothing matched and the notification center was not called.
bool TaskHandler_Unobserve(TaskHandler* handler, TaskObserverKind kind, const char* type, const char* event,
                           const char* sender, NotificationCallback callback) {
  const std::string from = sender != nullptr ? sender : "Global";
  for (auto it = handler->observers.begin(); it != handler->observers.end(); ++it) {
    if (it->kind != kind || it->callback != callback || it->sender != from) continue;
    if (kind != TaskObserverKind::kProcess && (it->type != type || it->event != event)) continue;
    if (kind == TaskObserverKind::kProcess)
      NotificationCenter_RemoveProcessObserver(it->sender.c_str(), handler, callback);
    else
      NotificationCenter_RemoveInstanceObserver(it->type.c_str(), it->event.c_str(), it->sender.c_str(), handler,
                                                callback);
    // Erased only after the removal call, which reads the entry's own strings; the loop must end
    // here because erase invalidates the iterator.
    handler->observers.erase(it);
    return true;
  }
  return false;
}

bool TaskHandler_ObserveStart(TaskHandler* handler, NotificationCallback callback) {
  return TaskHandler_Observe(handler, "Task", "Start", TaskHandler_TaskId(handler), callback);
}

bool TaskHandler_Require(Task* task, const char* name) {
  if (Task_HasArgument(task, name)) return true;
  Task_Log(task, "\"%s\" argument not defined", name);
  Task_AddError(task, "Task_Error_MissingArg");
  Task_Complete(task, nullptr);
  return false;
}

bool TaskHandler_FailMissing(Task* task, const char* line) {
  // The line is passed as an argument, not as the format, so a percent sign in it is logged
  // literally.
  Task_Log(task, "%s", line);
  return TaskHandler_FailWith(task, "Task_Error_MissingArg");
}

bool TaskHandler_FailWith(Task* task, const char* error) {
  if (error != nullptr) Task_AddError(task, error);
  return Task_Complete(task, nullptr);
}

bool TaskHandler_RunResult(Task* task, const char* name) {
  return Task_RunSubAction(task, name, nullptr, Task_SubAction_Complete);
}

namespace {

// The side of an unequal comparison, as the continuation's user pointer.
const int kGreater = 1;
// Only the addresses of these two constants carry the side; their values are never read, so they
// must stay two distinct objects.
const int kLess = -1;

// After "notEqualTo": the side the order chose, then completion.
bool AfterNotEqual(Task* task, void* user, void* result) {
  const bool greater = user == &kGreater;
  return Task_RunSubActionNext(task, greater ? "greaterThan" : "lessThan", result, nullptr,
                               Task_SubAction_Complete);
}

}  // namespace

// With order -3, "notEqualTo" runs with &kLess as user pointer; AfterNotEqual finds it is not
// &kGreater, runs "lessThan", and Task_SubAction_Complete follows.
bool TaskHandler_RunComparison(Task* task, int order) {
  if (order == 0) return TaskHandler_RunResult(task, "equalTo");
  return Task_RunSubAction(task, "notEqualTo", const_cast<int*>(order > 0 ? &kGreater : &kLess), AfterNotEqual);
}

// A null key skips the name test, but a private task still masks the value. The mask has a fixed
// length, so it does not show how long the value is.
std::string TaskHandler_LogValue(Task* task, const char* key, const std::string& value) {
  if (Task_IsPrivate(task) || (key != nullptr && Task_IsSecretKey(key))) return "********";
  return value;
}

// A null source gives an empty dictionary, not null.
void* TaskHandler_CopyDictionary(void* source) {
  void* copy = Dictionary_Create();
  if (source != nullptr) Dictionary_Merge(copy, source, kDictionaryMergeOverwrite);
  return copy;
}
