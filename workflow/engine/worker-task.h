// WorkerTask: runs a task handler's blocking body on a thread of its own.
//
// A handler binds a worker to its task and installs four callbacks. When the
// task starts ("Task"/"Start"), the start callback (main thread) may refuse,
// which goes straight to the complete callback; otherwise the run callback
// runs on a core thread named "WorkerTask", and its end comes back through
// the global event queue, where the complete callback runs (main thread) and
// the thread is joined. A cancel of the task ("Task"/"Cancel"; binding makes
// the task's cancel delayed) asks the cancel callback: true means the handler
// stops its body and completes as usual; false, or no callback, adds
// "Task_Error_Cancelled" and completes the task at once.
//
// Ownership: a reference-counted handle; the handler holds the first
// reference. While its body runs, the thread holds a reference on the worker
// and on the task, dropped after the join, so a handler or task released
// mid-body stays valid for the body (and so does the task's workflow, which
// argument expansion reaches). Once the handler has dropped its last
// reference, no callback of it is called again.
//
// Threads: everything but the run callback is main-thread only. The body may
// read the task's arguments and status and set its status; the error text is
// written by the body and read on the main thread after the join.
#pragma once

#include <cstdint>

struct Task;
struct WorkerTask;

constexpr uint32_t kWorkerTaskClassTag = 0x675c5107;

// (worker, user) -> bool. The results of run and complete are not used.
using WorkerTaskCallback = bool (*)(WorkerTask* worker, void* user);

// A worker with one reference, no task and no callbacks.
WorkerTask* WorkerTask_Create();
WorkerTask* WorkerTask_AddRef(WorkerTask* worker);
// Drops the reference in *worker and clears the pointer; true when that was
// the last reference. Dropping the last one while a thread is started and not
// joined stops the process ("Worker task requires join before delete").
bool WorkerTask_Delete(WorkerTask** worker);

// Stops observing the previous task; binds the new one (null: none), making
// its cancel delayed and observing its "Task"/"Start" and "Task"/"Cancel".
bool WorkerTask_SetTaskHandle(WorkerTask* worker, Task* task);
Task* WorkerTask_GetTaskHandle(WorkerTask* worker);
bool WorkerTask_SetStartCallback(WorkerTask* worker, void* user, WorkerTaskCallback callback);
bool WorkerTask_SetRunCallback(WorkerTask* worker, void* user, WorkerTaskCallback callback);
bool WorkerTask_SetCancelCallback(WorkerTask* worker, void* user, WorkerTaskCallback callback);
bool WorkerTask_SetCompleteCallback(WorkerTask* worker, void* user, WorkerTaskCallback callback);

// The error text (empty: none), printf-style.
bool WorkerTask_SetError(WorkerTask* worker, const char* format, ...);
// prefix "_" translate(code), or prefix "_" and the decimal code when the
// code is not 0 and the translator answers "Unknown" or "None".
bool WorkerTask_SetErrorFromTranslate(WorkerTask* worker, const char* prefix, int code,
                                      const char* (*translate)(int code));
bool WorkerTask_HasError(WorkerTask* worker);
const char* WorkerTask_GetError(WorkerTask* worker);
// True when the bound task has the argument; else logs "%s argument not
// defined" on the task, sets "Task_Error_MissingArg" and answers false.
bool WorkerTask_RequireArgument(WorkerTask* worker, const char* key);

// Cancels the task of every worker whose thread runs, as a "Task"/"Cancel"
// would; the threads then end and are joined through the global queue as
// usual. The tear-down uses it to end the work before the runtime the
// threads report to goes away.
bool WorkerTask_CancelRunning();
// How many workers have a thread started and not yet joined.
int WorkerTask_GetRunningCount();

// Replaces the thread starter, for tests of a start that fails; null
// restores Thread_Begin.
using WorkerTaskThreadBegin = bool (*)(void** handle, void* user, void* (*function)(void*));
void WorkerTask_SetThreadBegin(WorkerTaskThreadBegin begin);
