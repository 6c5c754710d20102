// Workflow: one loaded workflow document, the tasks created from it, its
// macros, status and analytics dictionaries, its own task types and the
// scheduler that runs its queued tasks one at a time.
//
// A reference-counted, tracked handle (class tag kWorkflowClassTag; its
// pointer read as text is its instance id, the sender of its notifications
// and the "workflow" of payloads). Every call checks the handle and stops the
// process on a null or foreign one. Handlers built apart from the engine use
// the table of workflow/workflow-abi.h (kGWorkflowVtbl), which holds the
// same operations.
//
// Ownership: the workflow holds one reference on every task it created until
// the task's top-level run ends (Workflow_ClearTasksByHandle), the tasks are
// cleared, or the workflow goes. A task let go unfinished is cancelled first
// and loses its parent and completion callback, so nothing reaches back into
// what is being freed; a running top-level one ends its scheduler item as
// cancelled.
//
// Threads: main thread only, except the expansion calls (Workflow_ExpandKey,
// Workflow_ExpandString and slot 18), which a worker thread may make while a
// task body reads its arguments: macro reads take the macro lock shared,
// macro writes take it exclusively.
//
// Notifications (sender: the workflow): "Workflow"/"Create", "Status",
// "Error", "Activate", "Deactivate", "RegisterTaskHandlers" and
// "UnregisterTaskHandlers" are fired within the call; "WorkflowEvent"/"Start",
// "WorkflowEvent"/"Complete" and "Workflow"/"Complete" are queued to the next
// notification pass.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>

#include "workflow/task/task-abi.h"
#include "workflow/engine/workflow-abi.h"

struct CertStoreTable;

namespace workflow {
class TaskTypeList;
}

constexpr uint32_t kWorkflowClassTag = 0x4b2c3068;
// The buffer the expand-key callback receives.
constexpr int kWorkflowExpandBufferSize = 8192;
// Seconds between two polls of the scheduler.
constexpr double kWorkflowPollInterval = 0.25;

extern const WorkflowVtbl kGWorkflowVtbl;

// ---- Life --------------------------------------------------------------------
// An empty workflow with one reference; fires "Workflow"/"Create".
Workflow* Workflow_Create();
Workflow* Workflow_AddRef(Workflow* workflow);
// Drops the reference in *workflow and clears it; the remaining count.
int Workflow_Release(Workflow** workflow);
// Non-null and carrying the Workflow tag; never stops the process.
bool Workflow_ValidHandle(const void* workflow);

// ---- Log ---------------------------------------------------------------------
// Lines read "Workflow.<id:8> - <text>" and go to the process log at DEBUG
// unless a printer is set (tasks of this workflow print through it too).
bool Workflow_Log(Workflow* workflow, const char* format, ...);
bool Workflow_VerboseLog(Workflow* workflow, int level, const char* format, ...);
bool Workflow_SetLogCallback(Workflow* workflow, void* user, bool (*print)(void* user, const char* format, ...));

// ---- Documents ---------------------------------------------------------------
// Merges the file into the document (JSON when the extension is "json" in
// any case, else YAML) and sets the macros "workflowPath" and
// "workflowDirectory". False, the document unchanged, when it does not parse.
bool Workflow_LoadFile(Workflow* workflow, const char* path);
// JSON when the text after leading white space begins with "{", else YAML;
// replaces the document unless append. False, unchanged, on a parse failure.
bool Workflow_LoadBuffer(Workflow* workflow, const char* text, int length, bool append);
bool Workflow_LoadDictionary(Workflow* workflow, void* dictionary, bool append);
void* Workflow_GetDictionaryHandle(Workflow* workflow);
// Whether the document holds an entry of that exact name.
bool Workflow_CanCreateTask(Workflow* workflow, const char* name);
// The first comma-separated member of list that the document holds; empty
// when none.
std::string Workflow_GetFirstCreatableTask(Workflow* workflow, const char* list);

// ---- Tasks -------------------------------------------------------------------
// Creates (does not start) the task of that name: the expanded name's entry
// with its templates, the caller's arguments over it (may be null), the
// caller's macros over its macros (may be null), bound to its type (own list
// first, then the application's). False, with a log line, when the entry,
// its type or its handler is missing.
bool Workflow_CreateTask(Workflow* workflow, const char* name, void* arguments, Task* parent, Task** task);
bool Workflow_CreateTaskWithMacros(Workflow* workflow, const char* name, void* arguments, void* macros, Task* parent,
                                   Task** task);
bool Workflow_FindTaskByInstanceId(Workflow* workflow, const char* id, Task** task);
// The oldest created task of that name, compared without case.
bool Workflow_FindTaskByName(Workflow* workflow, const char* name, Task** task);
// The recorded parent; null when the task or its parent is not recorded.
Task* Workflow_GetParentTaskHandle(Workflow* workflow, Task* task);
// The nearest recorded ancestor (parent first) whose name equals `name`
// without case; null when none.
Task* Workflow_GetParentTaskHandleByName(Workflow* workflow, Task* task, const char* name);
// The topmost recorded ancestor (the task itself without one); null when the
// task is not recorded.
Task* Workflow_GetRootTaskHandle(Workflow* workflow, Task* task);
// Lets every created task go. True.
bool Workflow_ClearTasks(Workflow* workflow);
// Lets go the task and every task recorded under it, newest first. True.
bool Workflow_ClearTasksByHandle(Workflow* workflow, Task* task);
// Empties the document and the macros, resets the scheduler, clears the
// tasks and the own type list. True.
bool Workflow_Reset(Workflow* workflow);

// Membership, from the application's task and workflow maps (ids without
// case). HasTask: the task runs in this workflow. HasRemoteTask: it runs in
// this workflow or in one started from it, at any depth (the elevated
// worker's tasks among them). HasRemoteWorkflow: the other workflow is this
// one or was started from it. False for an invalid handle.
bool Workflow_HasTask(Workflow* workflow, const char* task);
bool Workflow_HasRemoteTask(Workflow* workflow, const char* task);
bool Workflow_HasRemoteWorkflow(Workflow* workflow, const char* other);

// ---- Task types --------------------------------------------------------------
// The own list only.
bool Workflow_FindTaskHandler(Workflow* workflow, const char* type, const ITask** handler);
bool Workflow_RegisterTaskHandler(Workflow* workflow, const ITask* handler);
// Removes the type; the tasks of that type are let go. False when the list
// does not hold that record.
bool Workflow_UnregisterTaskHandler(Workflow* workflow, const ITask* handler);
bool Workflow_RegisterDefaultTasks(Workflow* workflow);
bool Workflow_UnregisterDefaultTasks(Workflow* workflow);
// Fire "Workflow"/"RegisterTaskHandlers" / "UnregisterTaskHandlers" with
// {"canRemote": false}; observers answer through slots 4 and 5.
bool Workflow_RegisterCustomTasks(Workflow* workflow);
bool Workflow_UnregisterCustomTasks(Workflow* workflow);
workflow::TaskTypeList* Workflow_GetTaskTypeList(Workflow* workflow);

// ---- Macros and expansion ----------------------------------------------------
bool Workflow_AddMacro(Workflow* workflow, const char* name, const char* value);
// Adds every top-level text value of a JSON object; true when one was added.
bool Workflow_AddMacroJSON(Workflow* workflow, const char* text);
void* Workflow_GetMacroDictionaryHandle(Workflow* workflow);
// The text expanded against the workflow's macros, then the expand-key
// callback; with a null workflow, the application's macros alone.
std::string Workflow_ExpandString(Workflow* workflow, std::string_view text);
// One key: the macros (without case), else the expand-key callback. Usable
// as a StringExpandProvider with the workflow as user.
bool Workflow_ExpandKey(void* workflow, const char* key, const char* argument, std::ostream& out);
bool Workflow_ExpandStringInPlace(Workflow* workflow, char* buffer, int size);
bool Workflow_SetExpandStringCallback(Workflow* workflow, void* user, WorkflowExpandKeyCallback callback);
// Fatal when an output is null; whether a function is set.
bool Workflow_GetExpandStringCallback(Workflow* workflow, void** user, WorkflowExpandKeyCallback* callback);

// ---- Status and errors (each fires "Workflow"/"Status") ------------------------
bool Workflow_SetStatus(Workflow* workflow, const char* text);
bool Workflow_SetStatusString(Workflow* workflow, const char* name, const char* text);
bool Workflow_SetStatusNumber(Workflow* workflow, const char* name, double number);
bool Workflow_SetStatusWithDictionary(Workflow* workflow, void* dictionary);
// Also fires "Workflow"/"Error" with "message".
bool Workflow_AddError(Workflow* workflow, const char* id);
bool Workflow_ClearErrors(Workflow* workflow);
void* Workflow_GetStatusDictionaryHandle(Workflow* workflow);
void* Workflow_GetAnalyticsDictionaryHandle(Workflow* workflow);
// The workflow's own table of named trust stores (borrowed; the workflow
// owns it and deletes it with itself).
CertStoreTable* Workflow_GetCertStoreTableHandle(Workflow* workflow);

// ---- Owner and flags ------------------------------------------------------------
bool Workflow_SetTaskHandle(Workflow* workflow, Task* task);
Task* Workflow_GetTaskHandle(Workflow* workflow);
bool Workflow_IsGlobal(Workflow* workflow);
bool Workflow_SetGlobal(Workflow* workflow, bool value);

// ---- Scheduling -------------------------------------------------------------------
// Queue: delay 0, one at a time. Run: delay -1, at the next poll without
// waiting for the running one. Callbacks may be null. True.
bool Workflow_QueueTask(Workflow* workflow, const char* name, Task* parent, void* user,
                        WorkflowScheduleCallback callback);
bool Workflow_QueueTaskWithMacros(Workflow* workflow, const char* name, void* macros, Task* parent, void* user,
                                  WorkflowScheduleCallback callback);
bool Workflow_RunTask(Workflow* workflow, const char* name, Task* parent, void* user,
                      WorkflowScheduleCallback callback);
bool Workflow_RunTaskWithMacros(Workflow* workflow, const char* name, void* macros, Task* parent, void* user,
                                WorkflowScheduleCallback callback);
// The scheduler holds an item of exactly that name.
bool Workflow_IsTaskQueued(Workflow* workflow, const char* name);
// The oldest created task of that name (without case) exists, not completed.
bool Workflow_IsTaskRunning(Workflow* workflow, const char* name);
// The scheduler holds an item or an active one.
bool Workflow_IsActivated(Workflow* workflow);
// Cancels the leaf tasks; while "load" or "unload" runs only the script-type
// leaves under it, answering false.
bool Workflow_CancelTasks(Workflow* workflow);
// Cancels every live task, "load" and "unload" among them: the program's
// tear-down, after which nothing waits for a running event to end (a run
// waiting to retry its document, say). The cancels take effect as the
// notifications and events that follow are processed; true.
bool Workflow_CancelForTearDown(Workflow* workflow);
// Queues "Workflow"/"Complete" with a copy of result and "canRemote" false.
bool Workflow_Complete(Workflow* workflow, void* result);
