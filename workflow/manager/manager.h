// WorkflowManager: the process-wide coordinator of the named actions
// ("state", "install", "update", ...) of every loaded workflow.
//
// Each workflow runs its tasks in its own scheduler; the manager decides when
// an action is handed to it. Actions wait in two queues (the one for actions
// queued on behalf of a dependent workflow is served first) under two
// limits: one for "state" probes, one for the other tracked actions. The
// manager also keeps what each workflow offers (availability), the order
// between workflows that depend on one another (a DependencyChain over their
// declared ids), the progress of the running actions, and holds off system
// sleep while tracked actions run.
//
// Workflows are named by their instance id text; an id that no longer names
// a Workflow is skipped, and its entries are dropped.
//
// Ownership: a singleton created by Init and torn down by Remove (the next
// Init starts afresh with a new instance id). Name lists and macros are
// copied. Threads: main thread only; no locks. A null name stops the
// process.
#pragma once

#include <string>

struct Workflow;

constexpr uint32_t kWorkflowManagerClassTag = 0xa36e5270;

// Asks the platform to hold off (true) or allow (false) system sleep.
using WorkflowManagerSleepHook = bool (*)(bool prevent);

// Registers the instance id and observes the workflows' events. A second
// call does nothing. True.
bool WorkflowManager_Init();
// Removes the observers, releases every table and reference and returns to
// a fresh state. Releases sleep prevention when it was held. True.
bool WorkflowManager_Remove();
// The manager's instance id text (the sender of its notifications).
const char* WorkflowManager_GetInstanceId();

// Queues the first action of the comma list that the workflow can create
// (or "unload" as given). The action starts at once unless it is tracked and
// a limit or a dependency makes it wait. False when nothing was done: while
// unloading, no creatable action, or the action already running.
bool WorkflowManager_QueueTask(Workflow* workflow, const char* names);
bool WorkflowManager_QueueTaskWithMacros(Workflow* workflow, const char* names, void* macros);
// Hand the task straight to the workflow; the manager keeps no record.
bool WorkflowManager_RunTask(Workflow* workflow, const char* name);
bool WorkflowManager_RunTaskWithMacros(Workflow* workflow, const char* name, void* macros);

// Whether the workflow offers the action. True.
bool WorkflowManager_SetTaskAvailability(const char* workflow_id, const char* name, bool offered);
bool WorkflowManager_SetTaskAvailabilityInterop(const char* workflow_id, const char* name, bool offered);
// The workflow offers nothing known (its entry becomes null). True.
bool WorkflowManager_ClearTaskAvailability(const char* workflow_id);
// The actions the workflow offers, in order; false when it has no list.
bool WorkflowManager_GetTaskAvailability(const char* workflow_id, std::string* names);
// Queues the action in every workflow that offers it. True.
bool WorkflowManager_QueueAvailableTasks(const char* name);
// Queues it in that workflow when offered; false when it has no list.
bool WorkflowManager_QueueAvailableTasksByWorkflow(const char* name, const char* workflow_id);

// Records that the workflow declared as `id` depends on `dependency_id`.
bool WorkflowManager_AddDependency(const char* id, const char* dependency_id);
// The workflow's declared id (as its run arguments give it). True.
bool WorkflowManager_SetWorkflowId(const char* workflow_id, const char* declared_id);

// Limits; below 1 means no limit (the "state" default is 4, the other -1).
bool WorkflowManager_SetMaximumActiveTasks(int maximum);
bool WorkflowManager_SetMaximumActiveStateTasks(int maximum);
int WorkflowManager_GetMaximumActiveTasks();
int WorkflowManager_GetMaximumActiveStateTasks();
// Comma lists: tracked actions, actions whose progress is aggregated, and
// dependency rules ("N": N's dependencies run the listed actions first;
// "!N": N is queued in the dependencies too; "~N": only for N itself).
bool WorkflowManager_SetQueueTaskNames(const char* list);
bool WorkflowManager_SetProgressTaskNames(const char* list);
bool WorkflowManager_SetDependencyTaskNames(const char* list);
// Seconds between automatic "state" passes: -1 off, anything else below 31
// becomes 30. True.
bool WorkflowManager_SetStateInterval(int seconds);
int WorkflowManager_GetStateInterval();

bool WorkflowManager_SetAutoPreventSystemSleep(bool value);
bool WorkflowManager_GetAutoPreventSystemSleep();
// Replaces the sleep request (the platform's by default; null restores it),
// so that tests can record the requests.
bool WorkflowManager_SetSleepHook(WorkflowManagerSleepHook hook);
// Whether tracked actions other than "state" run (sleep is held off).
bool WorkflowManager_IsActivated();
// The last overall progress in percent; negative when unknown.
int WorkflowManager_GetProgressPercent();

// One processing pass: starts waiting actions within the limits, updates
// the overall progress, runs the periodic state pass, renews sleep
// prevention, and publishes "WorkflowManager"/"Status" after a change.
// Called by the main loop. True.
bool WorkflowManager_Process();
// When the next pass has work for the manager (Time_GetCurrent's clock; at
// or before `now`: the next tick; infinity: none): after a change at once;
// while actions wait, run or report progress once a second; the periodic
// state pass and the sleep renewal at their times.
double WorkflowManager_GetNextProcessTime(double now);

// ---- Workflows, flow control and events ------------------------------------

// Called before a workflow is fetched from a URL; true when the host filled
// the web cache for it, false to fetch normally (never a refusal).
using WorkflowManagerWillLoadCallback = bool (*)(const char* url, void* user);
// Raised once with {"callbackId", "type": "Workflow", "sender", "info"} when
// the added workflow's run starts.
using WorkflowManagerAddCallback = void (*)(void* user, void* dictionary);

// Adds the workflow at url (null is fatal): fires "WorkflowRun"/"Start".
// False when refused.
bool WorkflowManager_Add(const char* url, void* user, WorkflowManagerAddCallback callback);
// Adds a workflow description ({"url"} or {"content"}, "id", "callbackId",
// ...) for a script; the callback id is raised through the script engine.
// "content" is refused unless unsecure workflows are allowed.
bool WorkflowManager_AddInterop(void* description, const char* callback_id);
// Unloads every loaded global workflow; the script callback is raised with
// {"callbackId", "type": "WorkflowManager", "sender", "info": {}} when the last
// one has unloaded. While that runs nothing is queued. True.
bool WorkflowManager_UnloadInterop(const char* callback_id);
bool WorkflowManager_SetWillLoadCallback(void* user, WorkflowManagerWillLoadCallback callback);
// Flow control drives a workflow from "load" through "state"/"start" to
// "unload". On by default.
bool WorkflowManager_SetFlowControl(bool value);
bool WorkflowManager_GetFlowControl();
bool WorkflowManager_SetAutoStart(bool value);
bool WorkflowManager_GetAutoStart();
// Whether the process runs elevated (the platform's answer by default; null
// restores it), so that tests can play either side.
bool WorkflowManager_SetElevatedHook(bool (*hook)());
// The loaded workflows' instance ids, in the order their runs started.
int WorkflowManager_GetWorkflowCount();
