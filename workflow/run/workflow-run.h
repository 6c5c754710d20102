// The workflow run task: the task type "WorkflowRun", which fetches a
// workflow document (or takes one inline), prepares it, runs it in a
// Workflow of its own and completes when that workflow's "unload" ends.
//
// Arguments (besides the request arguments of workflow/task/task-request.h):
// "url" (the document, expanded), "content" (an inline document, used only
// without "url" and when unsecure workflows are allowed: a dictionary, or a
// path to a workflow object), "elevated", "start"/"load"/"unload" (the
// entries taking those roles), "macros", "cache" (the response cache store;
// "workflow" when absent), "arguments" (of an elevated worker), and
// "_macros", "_analytics", "_progress" (handed over by the other process).
//
// A run fires "WorkflowRun"/"RunStart" ({"task", "workflow", "arguments"})
// when its workflow is made and "WorkflowRun"/"Run" (the same plus the
// task's status and "successful") once the document was fetched or the
// fetch failed; the run's workflow shows {"isLoading", "canRetry"}. A failed
// fetch completes a run that belongs to a workflow; an application-level run
// stays open for a "Workflow"/"Retry" of its workflow.
//
// Application level: once WorkflowRun_Init ran, every "WorkflowRun"/"Start"
// (not meant for the other process) becomes a private run task named
// "global"; when it completes, "WorkflowRun"/"Stop" is posted (sender: the
// run's origin), which fires "WorkflowRun"/"Complete" and lowers the running
// count. A "WorkflowRun"/"Complete" from a run task's own id (the elevated
// worker's report) completes it, its "exitCode" becoming the process's.
//
// Threads: main thread; the running count may be read from any thread.
#pragma once

#include <cstdint>

#include "workflow/task/task-abi.h"

namespace workflow {
class NotificationEndPoint;
}

constexpr uint32_t kWorkflowRunClassTag = 0x42682e29;

// The handler of one run task (a reference-counted, tracked handle): the
// functions of the "WorkflowRun" type record.
void* WorkflowRun_Create(Task* task);
bool WorkflowRun_AddRef(void* handler);
bool WorkflowRun_Release(void** handler);
// The type record {"WorkflowRun", create, add reference, release}.
inline constexpr ITask kWorkflowRunType = {"WorkflowRun", WorkflowRun_Create, WorkflowRun_AddRef, WorkflowRun_Release};

// Observes "WorkflowRun"/"Start" and "Stop". Fatal "WorkflowRun already
// initialized" on a second call.
bool WorkflowRun_Init();
// Stops observing, lets every open application-level run go without
// completing it, sets the running count to 0 and forgets the end point.
// True.
bool WorkflowRun_Remove();
// Application-level runs started and not yet stopped.
int WorkflowRun_GetRunningCount();
// The end point whose "Disconnected" cancels the application-level runs (and
// which elevated runs are handed over through); null: none. Not owned.
bool WorkflowRun_SetNotificationEndPointHandle(workflow::NotificationEndPoint* end_point);
workflow::NotificationEndPoint* WorkflowRun_GetNotificationEndPointHandle();
