// The workflow application: the process-wide state of the workflow runtime.
//
// One object per process, created on first use. WorkflowApp_InitMinimal
// brings it up (configuration with its defaults, macros, meters, task types,
// the bookkeeping of which task runs in which workflow, the observers of the
// runtime's notifications); WorkflowApp_RemoveMinimal takes it down in the
// reverse order and leaves a fresh, uninitialised object so that it can be
// initialised again. Calling either one twice in a row is fatal.
//
// Every call is a main-thread call. Nothing here ends the process: the exit
// code, the restart and the implode path are stored and carried out by the
// host's tear-down (WorkflowApp_LaunchRestart, WorkflowApp_RunImplode).
//
// Handles returned are borrowed unless the comment says "new reference".
#pragma once

namespace workflow {
class NotificationEndPoint;
}  // namespace workflow

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

#include "core/interop/interop.h"

namespace core {
class MeterRW;
}
struct CertStoreInterface;
struct InteropLibrary;
namespace workflow {
class TaskTypeList;
}

constexpr uint32_t kWorkflowAppClassTag = 0xa824b96a;

// Walks of the task/workflow maps stop after this many parent steps and
// answer false, so that a runner cycle cannot recurse without end.
constexpr int kWorkflowAppMaxDepth = 64;

// ---------------------------------------------------------------------------
// What the application asks of the machine, replaceable for tests.
struct WorkflowAppHooks {
  // The program's own file ("/proc/self/exe" resolved); read at InitMinimal.
  std::string (*module_file)();
  // Whether this process runs with administrator rights.
  bool (*is_elevated)();
  // Starts `path` with `arguments` (the restart line), elevated when asked;
  // when `check_signature` is set the program must pass the process
  // signature gate with the "app" store. False when it did not start.
  bool (*launch)(const char* path, const char* arguments, bool elevated, bool check_signature);
  // WorkflowApp_Crash. Default: DEBUG_ABORT.
  void (*crash)();
};
// Installs hooks (null restores the defaults); returns the previous ones.
// Set before InitMinimal.
const WorkflowAppHooks* WorkflowApp_SetHooks(const WorkflowAppHooks* hooks);

// ---------------------------------------------------------------------------
// Life cycle and pass.

// `command_line` (null: the process's) fixes the role flags: `wfworker`,
// `wfselfupdate`, `wfendpoint`, `debuginterop`. Fatal "WorkflowApp already
// initialized" when called twice.
bool WorkflowApp_InitMinimal(const char* command_line = nullptr);
// Fatal "WorkflowApp already uninitialized" when not initialised. Drops a
// pending non-forced shutdown.
bool WorkflowApp_RemoveMinimal();
bool WorkflowApp_IsInitialized();
// One pass of the host's tick: status figures (at once after InitMinimal,
// then at most once a second when they changed, as "WorkflowApp"/"Status"),
// the global event queue, meters, notifications, interop, the end point,
// analytics; then a pending disconnect becomes final when no workflow run
// is left. True.
bool WorkflowApp_Process();
// When the next pass has work for the application (Time_GetCurrent's
// clock; at or before `now`: the next tick; infinity: none until something
// wakes the main thread): while an interop load is checked, interop
// objects have work or a disconnect waits, every tick; else the earliest of the due
// events of the global queue, the status figures while the meters move or
// a status value changed, cache expiry while the cache holds entries, the
// notification center's due notifications and process observers, the end
// point and analytics.
double WorkflowApp_GetNextProcessTime(double now);

bool WorkflowApp_IsActive();
bool WorkflowApp_IsWorker();
// The notification end point to the peer process (owned by the
// application; started only with "wfendpoint"); null when not initialised.
workflow::NotificationEndPoint* WorkflowApp_GetNotificationEndPoint();
// The peer's end-point URL for a worker started with "--wfendpoint=-" (which
// reads it from its standard input, so that no command line shows it). Set
// after WorkflowApp_InitMinimal and before the first notification pass.
bool WorkflowApp_SetPeerEndPointURL(const char* url);
// The program's own file as the hooks gave it at InitMinimal.
std::string WorkflowApp_GetModuleFile();
bool WorkflowApp_IsSelfUpdate();
bool WorkflowApp_IsDisconnected();
bool WorkflowApp_IsShuttingDown();
// Some running task is named other than "global" (without case).
bool WorkflowApp_IsBusy();
workflow::TaskTypeList* WorkflowApp_GetTaskTypeList();
// The application's instance id (the sender of its notifications); empty
// before InitMinimal.
const char* WorkflowApp_GetInstanceId();
bool WorkflowApp_IsVerbose();
// Calls the crash hook.
void WorkflowApp_Crash();

// ---------------------------------------------------------------------------
// Process, time and security accessors.

bool WorkflowApp_SetExitCode(int code);
int WorkflowApp_GetExitCode();
bool WorkflowApp_SetSecurityEnabled(bool enabled);
bool WorkflowApp_GetSecurityEnabled();
bool WorkflowApp_IsElevated();
bool WorkflowApp_SetPreventSystemShutdown(bool prevent);
bool WorkflowApp_GetPreventSystemShutdown();
double WorkflowApp_GetStartTime();
double WorkflowApp_GetRunningTime();
double WorkflowApp_GetCurrentTime();
// The command line the application was initialised with.
const char* WorkflowApp_GetCommandLine();
bool WorkflowApp_IsCommandFieldSet(const char* name);
// A switch's value (empty when absent).
std::string WorkflowApp_GetCommandFieldByName(const char* name);
// The number of fields of that command line, and one field by index (empty
// when the index is out of range).
int WorkflowApp_GetCommandFieldCount();
std::string WorkflowApp_GetCommandField(int index);
// Waits up to the given milliseconds for the calling thread's wake signal
// (the polling roles' idle wait); true when it was signalled.
bool WorkflowApp_Wait(int milliseconds);

// ---------------------------------------------------------------------------
// Restart and implode settings.

bool WorkflowApp_SetRestart(bool restart);
bool WorkflowApp_GetRestart();
bool WorkflowApp_SetRestartElevated(bool elevated);
bool WorkflowApp_GetRestartElevated();
// Must be absolute; false (nothing kept) otherwise. A path other than the
// module file only starts when it passes the signature gate.
bool WorkflowApp_SetRestartPath(const char* path);
const std::string& WorkflowApp_GetRestartPath();
bool WorkflowApp_SetRestartArguments(const char* arguments);
const std::string& WorkflowApp_GetRestartArguments();
// Appends one blank when the arguments are not empty, then "--" when
// `prefix`, then the text as written (callers quote a lone argument).
bool WorkflowApp_AppendRestartArguments(std::string_view text, bool prefix);
// Starts the restart through the launcher hook: elevated when asked and not
// elevated already. False when no restart is set or the launch failed.
bool WorkflowApp_LaunchRestart();
// Starts `path` with `arguments` (one field per argument, no shell) through
// the launcher hook, elevated when asked, else with the caller's own rights.
// Any program other than the module file must pass the process signature
// gate with the "app" store. Needs no initialised application (the host
// restarts after the tear-down). False when the program did not start.
bool WorkflowApp_LaunchProgram(const char* path, const char* arguments, bool elevated);

// Accepts only the module file or a path inside "#localStorage" or
// "#lockDirectory" (absolute, canonical roots other than "/" and the home
// directory); refuses anything else with ERROR and keeps the old path.
// An empty path clears it.
bool WorkflowApp_SetImplodePath(const char* path);
const std::string& WorkflowApp_GetImplodePath();
// When the module file exists, the implode path becomes the module file.
bool WorkflowApp_Implode();
// The host's exit step: checks the implode path against the roots again and
// removes it without following symbolic links. True when nothing was set.
bool WorkflowApp_RunImplode();

// ---------------------------------------------------------------------------
// Meters and limits (bytes per second; -1 none).

core::MeterRW* WorkflowApp_GetLocalMeterRW();
core::MeterRW* WorkflowApp_GetRemoteMeterRW();
bool WorkflowApp_SetLocalReadBandwidth(int limit);
bool WorkflowApp_SetLocalWriteBandwidth(int limit);
bool WorkflowApp_SetRemoteReadBandwidth(int limit);
bool WorkflowApp_SetRemoteWriteBandwidth(int limit);

// ---------------------------------------------------------------------------
// Task and workflow bookkeeping (from "Task"/"Start", "Task"/"Complete",
// "WorkflowRun"/"Run", "WorkflowEvent"/"Complete"). Ids compare without case.

bool WorkflowApp_IsTaskInWorkflow(const char* task, const char* workflow, bool follow_parents);
bool WorkflowApp_IsWorkflowInWorkflow(const char* workflow, const char* ancestor);
// The task's workflow, or with `follow_parents` its outermost ancestor
// other than "Global". False when the task is unknown or the buffer is short.
bool WorkflowApp_GetWorkflowByTaskId(const char* task, bool follow_parents, char* buffer, int size);
// The workflow run by the last task recorded in `workflow`.
bool WorkflowApp_GetRemoteWorkflow(const char* workflow, char* buffer, int size);

// ---------------------------------------------------------------------------
// Configuration.

// Merges `source` over the configuration (the change announcements it causes
// are not dispatched to interop libraries) and applies it. True.
bool WorkflowApp_LoadConfigFromDictionary(void* source);
void* WorkflowApp_GetConfigHandle();
// The value at a dotted path as text (a dictionary as "k=v,k=v"); numeric
// character references decoded. `fallback` (empty when null) when missing.
std::string WorkflowApp_GetConfig(const char* path, const char* fallback = nullptr);
// The value read as a boolean word; empty when missing or not one.
std::optional<bool> WorkflowApp_GetConfigBoolean(const char* path);
bool WorkflowApp_GetAllowUnsecureWorkflows();
// Replace the store that interop libraries (data stores) must be signed by
// with a list store of the named stores (a List of texts); a null list
// leaves the "null" store.
bool WorkflowApp_InteropSetCertStores(void* list);
bool WorkflowApp_DataStoreSetCertStores(void* list);
// A new reference (release with CertStoreInterface_Release); never null after
// InitMinimal, null before it.
CertStoreInterface* WorkflowApp_InteropGetCertStore();
CertStoreInterface* WorkflowApp_DataStoreGetCertStore();
// Loads an interop library (Interop_LoadLibrary) whose file the loader's
// module check judges against `store` (borrowed for the call; null: the
// interop store). Main thread.
InteropLibrary* WorkflowApp_InteropLoadLibrary(const char* path, CertStoreInterface* store);
// Makes a list store of the named stores (the "null" store for a null
// list) the web client's default store.
bool WorkflowApp_WebGetSetCertStores(void* list);
// Adds a store to the store table under `name`: a key store of the Base64
// key, or (flag as given) a thumbprint store trusting the Dictionary's
// thumbprints. A key that does not decode or thumbprints that are refused
// add nothing: false.
bool WorkflowApp_KeyStoreAdd(const char* name, const char* key);
bool WorkflowApp_CertStoreAdd(const char* name, bool flag, void* thumbprints);
// Verifies a compact JSON Web Signature against a list store of the
// comma-separated store names (empty or null: the "app" store); a name the
// table does not hold stands for a store that trusts nothing. The two are
// the same.
bool WorkflowApp_JwsVerifyCertStore(const char* jws, const char* names);
bool WorkflowApp_JwsVerifyKeyStore(const char* jws, const char* names);
// Verifies against the Base64 key; false when the key does not decode.
bool WorkflowApp_JwsVerifyKey(const char* jws, const char* key);

// ---------------------------------------------------------------------------
// Application macros.

// Adds the macro, replacing one of the same name (names compare without
// case; a leading "#" marks it private). False before InitMinimal.
bool WorkflowApp_AddMacro(const char* name, const char* value);
// The macros; null before InitMinimal.
void* WorkflowApp_GetMacroDictionaryHandle();
// Macro additions and replacements so far (any thread): a copy of the macros
// made at one count is current while the count stays.
int64_t WorkflowApp_GetMacroChangeCount();
// "restartArguments", "macroCoalesce" (the first of the argument's
// comma-separated names that is a macro), "appVersion", then any macro.
// A StringExpandProvider.
bool WorkflowApp_ExpandKey(void* user, const char* key, const char* argument, std::ostream& out);
std::string WorkflowApp_ExpandString(std::string_view text);
// Numeric character references: encode copies into `buffer` (true when
// something was copied); decode answers the text.
bool WorkflowApp_ConvertToEntitizedString(const char* text, char* buffer, int size);
std::string WorkflowApp_ConvertFromEntitizedString(const char* text);

// ---------------------------------------------------------------------------
// Crash events and raw log lines.

// Adds the application macros (private ones left out, credentials masked,
// expanded) to `event`, then the kind and version. True.
bool WorkflowApp_FillCrashEvent(const char* kind, void* event);
// Fills the event and sends it as analytics event "CrashDump". True.
bool WorkflowApp_SendCrashEvent(const char* kind, void* event);
// One raw log line; DebugPrint first drops one trailing newline.
bool WorkflowApp_Log(const char* text);
bool WorkflowApp_DebugPrint(const char* text);
std::string WorkflowApp_GetDebugFilename();
int WorkflowApp_GetDebugFlags();

// ---------------------------------------------------------------------------
// Interop libraries.

// Starts checking the library's signature against the interop store; a later
// pass loads it when the check accepts it and fires "Interop"/"Load" with
// {"successful", "name", "path"} (sender the application). A refused library
// is never loaded. True.
bool WorkflowApp_LoadInterop(const char* name, const char* path);
// Frees the library loaded from `path` and fires "Interop"/"Unload". True.
bool WorkflowApp_UnloadInterop(const char* name, const char* path);

// The engine's script-class factory (an InteropCreateInstanceFunc):
// "QVR.Workflow" and "QVR.Task" take a new reference to the existing object
// named by `id` (false with DEBUG "Instance %s is not a type of %s"
// otherwise); "QVR.ScriptTaskHandler" has an invoke function only;
// "QVR.WorkflowManager", "QVR.WorkflowApp" and "QVR.App" write their
// instance id into `id`. Any other name, false. No class has a process
// function.
bool WorkflowInterop_CreateInstance(const char* class_name, char* id, int id_size, void* execute_user,
                                    InteropExecuteFunc execute, InteropInvokeFunc* invoke,
                                    InteropReleaseFunc* release, InteropProcessFunc* process, void** object);

// ---------------------------------------------------------------------------
// Logs.

// With the debug flag kDebugFlagPerDay and a `maxdays` switch: erases the
// regular files beside the log named like it (".log" or ".har") created
// more than maxdays days (and 1 s) ago. A negative or unreadable number
// erases nothing.
bool WorkflowApp_ExpireLogs();
