// The worker shape of the task library: a handler whose blocking body runs on
// a WorkerTask thread while the task's lifecycle stays on the main thread.
//
// A family describes its type with a WorkerHandlerType and makes its handler
// with WorkerHandler_New. On "Task"/"Start" the type's start runs (main
// thread: required arguments through WorkerTask_RequireArgument, reading the
// other arguments, the start log line); false skips the body. Otherwise the
// body runs on the "WorkerTask" thread; its failures become the worker error
// (WorkerTask_SetError, WorkerHandler_SetSystemError). Then, on the main
// thread: a cancelled task completes; otherwise the worker error, if any, is
// added to the task, and when the task has no error the type's result (when
// it has one) names the sub-action to run before completing.
//
// Cancel ("Task"/"Cancel"): while the body runs, "Task_Error_Cancelled" is
// added and the cancel word set; the task completes once the body has ended.
// Bodies that can stop part-way poll WorkerHandler_IsCancelled, or hand
// WorkerHandler_OnProgress to the platform's copy and compare calls, which
// then post progress to the main thread and stop once cancelled.
//
// Ownership: the task owns the handler. While a body runs the handler holds a
// reference on itself, so a task that lets go mid-body leaves the body its
// handler; the completion then only drops that reference. Pending progress
// events go with the handler.
#pragma once

#include <cstdint>
#include <string>

#include "workflow/engine/worker-task.h"
#include "workflow/tasks/handler.h"

struct WorkerHandler;

struct WorkerHandlerType {
  // Main thread. False skips the body (the worker error, if any, is added).
  bool (*start)(WorkerHandler* handler);
  // The worker thread.
  void (*work)(WorkerHandler* handler);
  // Main thread, after a body without error on a task without error and not
  // cancelled: the result sub-action to run, or null to complete. May set
  // status and progress. Null: the type has no result.
  const char* (*result)(WorkerHandler* handler);
};

struct WorkerHandler : TaskHandler {
  WorkerTask* worker = nullptr;  // owned
  const WorkerHandlerType* type = nullptr;
  volatile int32_t cancel = 0;  // 0, then 1 once cancelled (Platform_CAS)
  bool running = false;         // main thread: a body is under way
  bool posts_progress = false;  // a progress event may be pending
};

namespace workflow::tasks_impl {
void InitWorker(WorkerHandler* handler, const WorkerHandlerType* type);
void DestroyWorker(WorkerHandler* handler);
}  // namespace workflow::tasks_impl

// A new worker-shape handler of the family T (derived from WorkerHandler).
template <typename T>
T* WorkerHandler_New(uint32_t tag, Task* task, const WorkerHandlerType* type) {
  T* handler = new (workflow::tasks_impl::AllocateHandler(sizeof(T))) T();
  workflow::tasks_impl::InitHandler(handler, tag, task, [](TaskHandler* base) {
    workflow::tasks_impl::DestroyWorker(static_cast<T*>(base));
    static_cast<T*>(base)->~T();
  });
  workflow::tasks_impl::InitWorker(handler, type);
  return handler;
}

// Any thread: whether the task was cancelled while its body ran.
bool WorkerHandler_IsCancelled(WorkerHandler* handler);

// A PathProgressCallback (user: the handler) for the body's copies, moves
// and comparisons: with a total above 0 it logs "Progress %.02f" (verbose)
// and posts the fraction to the main thread, which sets the task's progress.
// False (stop) once cancelled.
bool WorkerHandler_OnProgress(void* user, int64_t done, int64_t total);

// The worker error "Platform_Error_<name>" (or the number) for a system
// error code.
void WorkerHandler_SetSystemError(WorkerHandler* handler, int code);

// The string argument (macros expanded), empty when absent.
std::string WorkerHandler_String(WorkerHandler* handler, const char* key);
