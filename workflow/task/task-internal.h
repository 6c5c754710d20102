// The Task record and helpers shared by the task's source files.
#pragma once

#include <atomic>
#include <cstddef>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <vector>

#include "core/core.h"
#include "core/runtime/callback.h"
#include "core/runtime/core-class.h"
#include "workflow/task/task.h"

// The bound type: the task's own copy of the record and of its name.
struct TaskBoundType {
  ITask record;
  std::string name;
};

struct CertStoreList;

struct Task {
  ClassStruct header;
  const TaskVtbl* vtbl;  // at kTaskVtblOffset, read by separately built handlers
  ClassPrintStruct print;
  std::atomic<TaskBoundType*> type{nullptr};
  void* handler = nullptr;
  std::string name;
  std::string log_identifier;  // the log suffix
  char default_store[kTaskCertStoreNameSize] = {};
  // The store list of the argument "store", made on first use.
  std::mutex cert_stores_lock;
  CertStoreList* cert_stores = nullptr;
  std::shared_mutex status_lock;
  double start_time = 0;
  double end_time = 0;
  void* arguments = nullptr;
  void* status = nullptr;
  void* macros = nullptr;
  void* result = nullptr;  // the end record, from the first completion on
  void* handed_result = nullptr;  // the last sub-action's record while completion runs
  Task* parent = nullptr;
  // Read by bodies on worker threads while the main thread may clear it.
  std::atomic<Workflow*> workflow{nullptr};
  bool is_private = false;
  bool completing = false;
  bool completed = false;
  bool delayed_cancel = false;
  bool cancel_requested = false;
  // Set by a cancel, so that one made before the start (whose error the task
  // does not record) still completes the task as cancelled.
  bool cancel_marked = false;
  bool observing_status = false;
  // References added by script reference messages, so that no message can
  // release more than scripts added.
  int script_references = 0;
  // The errors the "End" record listed; later ones go into "Complete".
  std::vector<std::string> end_errors;
  CallbackBase expand_callback{};
  CallbackBase authenticate_callback{};
  CallbackBase completion_callback{};
};

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
static_assert(offsetof(Task, vtbl) == kTaskVtblOffset, "handlers find the table after the header");
#pragma GCC diagnostic pop

namespace workflow::impl {

inline Task* CheckTask(Task* task) {
  CHECK_CLASS(task, kTaskClassTag);
  return task;
}

// The status observer: merges a "Task"/"Status" payload into the status.
bool TaskStatusObserver(void* user, const char* type, const char* notification, const char* sender,
                        void* dictionary);
bool TaskStartObserving(Task* task);
bool TaskStopObserving(Task* task);

// Writes a Dictionary's log lines to the task's log (user: the task).
bool TaskDictionaryLog(void* user, const char* format, ...);

// The default authenticate callback.
bool TaskDefaultAuthenticate(Task* task, void* user, bool* required);

// The strings of the status list "errors" or "warnings", read under the
// shared lock.
std::vector<std::string> TaskStatusList(Task* task, const char* key);

// A per-thread count of nested task-context expansions, and whether the
// outermost one ran into the bound.
int& TaskExpandDepth();
bool& TaskExpandExhausted();

}  // namespace workflow::impl
