// Stand-in for the workflow run task's application-level runs, until the
// run task itself exists: what the workflow manager starts with
// "WorkflowRun"/"Start".
//
// Once WorkflowRun_Init ran, every "WorkflowRun"/"Start" (not meant for the
// other process) becomes a private task named "global" whose start fetches
// the document its "url" names: first the committed item of that URL in the
// web cache store the run's "cache" names ("workflow" by default; see
// core/web/webcache.h), else a file: URL read from disk
// (JSON when the text begins with "{", else YAML). An inline "content"
// dictionary is taken when unsecure workflows are allowed. The document
// becomes a global Workflow bound to the application's task types (and to
// the types "Workflow"/"RegisterTaskHandlers" observers add), announced with
// "WorkflowRun"/"RunStart" and "WorkflowRun"/"Run" ({"task", "workflow",
// "arguments"}, "Run" with the task's status and "successful"); its macros
// are the run's "macros" plus "workflowUrl" (and "workflowPath" and
// "workflowDirectory" for a file), and "load" is queued in it.
//
// A fetch or parse failure adds "WorkflowRun_Error_Request" to the task and
// the workflow, fires "Run" with "successful" false and sets the workflow's
// status {"isLoading": false, "canRetry": true}; the run stays open for a
// "Workflow"/"Retry". A run ends when its workflow's "unload" completes, when
// it is cancelled, or when "WorkflowRun"/"Complete" arrives from its task's
// id; it then posts "WorkflowRun"/"Stop", which fires "WorkflowRun"/"Complete"
// (sender: the run's origin) and lowers the running count.
//
// Not covered by the stand-in: runs that one workflow starts as a task,
// elevated runs handed to a worker process (an "elevated" run is run here),
// the "load" macro task and the role renaming of "start", "load" and
// "unload", and web URLs other than cached ones (they fail as unfetchable).
//
// Threads: main thread; the running count may be read from any thread.
#pragma once

// Observes "WorkflowRun"/"Start" and "Stop". Fatal "WorkflowRun already
// initialized" on a second call.
bool WorkflowRun_Init();
// Stops observing, lets every open run go without completing it, sets the
// running count to 0. True.
bool WorkflowRun_Remove();
// Application-level runs started and not yet stopped.
int WorkflowRun_GetRunningCount();
// The end point that elevated runs would be handed over through (null:
// none). Recorded only: the stand-in runs elevated runs itself.
namespace workflow {
class NotificationEndPoint;
}  // namespace workflow
bool WorkflowRun_SetNotificationEndPointHandle(workflow::NotificationEndPoint* end_point);
// For tests of the application: sets the running count as if runs were open.
void WorkflowRunStandin_SetRunningCount(int count);
