// Task: one running instance of a named step of a workflow document, bound
// to a task type whose handler does the work.
//
// A Task is a reference-counted handle (class tag kTaskClassTag, tracked, so
// its pointer read as text is its instance id). Every call checks the tag
// and stops the process on a null or foreign handle. Handlers built apart
// from the engine reach the same operations through the table of
// workflow/task-abi.h.
//
// Lifecycle: create -> load -> bind -> start -> completing -> completed ->
// deleted. Task notifications carry the instance id as sender: "Create",
// "Status", "Error", "Warning" and "Cancel" are fired within the call;
// "Start", "End" and "Complete" are queued to the next pass of the
// notification center.
//
// Threads: the lifecycle (start, complete, cancel, sub-actions) runs on the
// main thread and stops the process elsewhere. Status, errors and warnings
// may be set from any thread: the change is handed to the main thread (errors
// and warnings through the global event queue, status through the
// notification center) and the caller waits until it has been applied, so
// the main thread must not be waiting for that caller. Reads of the status
// take the status lock shared.
#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

#include "workflow/task/task-abi.h"

struct CertStoreList;

constexpr uint32_t kTaskClassTag = 0xbfff2674;
// The verbose level of a task whose "verbose" argument is true.
constexpr int kTaskVerboseAll = 0x7FFFFFFF;
// The size of the default trust-store name, NUL included.
constexpr int kTaskCertStoreNameSize = 64;
// The buffer a handler's expand callback receives.
constexpr int kTaskExpandBufferSize = 8192;

extern const TaskVtbl g_task_vtbl;

// ---- Life ------------------------------------------------------------------
// A new task, count 1, default store "app"; fires "Task"/"Create".
Task* Task_Create();
Task* Task_AddRef(Task* task);
// Drops the reference in *task and clears it; the remaining count. The last
// release releases the handler, the dictionaries and the instance id.
int Task_Release(Task** task);
// Non-null and carrying the Task tag; never stops the process.
bool Task_ValidHandle(const void* task);

// Loads the entry `name` of a workflow document: its templates (each path
// expanded in the workflow's context and merged in list order), then the
// entry itself over them. False when the entry is missing or no dictionary.
bool Task_LoadFromDictionary(Task* task, void* document, const char* name);
// Binds a type: the task keeps its own copy of the record and of its name,
// so the type may be unregistered while the task lives. The previous
// handler is released; the new type's Create makes the handler. Null unbinds.
bool Task_SetInterface(Task* task, const ITask* type);
// The task's copy of the bound record, or null.
const ITask* Task_GetInterface(Task* task);
void* Task_GetHandler(Task* task);
// The bound type's name; fatal when unbound.
const char* Task_GetType(Task* task);
// The type name compared without case; fatal when unbound.
bool Task_IsType(Task* task, const char* name);

bool Task_SetName(Task* task, const char* name);
const char* Task_GetName(Task* task);
bool Task_SetWorkflowHandle(Task* task, Workflow* workflow);
Workflow* Task_GetWorkflowHandle(Task* task);
bool Task_SetParentTaskHandle(Task* task, Task* parent);
Task* Task_GetParentTaskHandle(Task* task);
bool Task_SetPrivate(Task* task, bool value);
bool Task_IsPrivate(Task* task);
bool Task_SetDelayedCancel(Task* task, bool value);
bool Task_GetDelayedCancel(Task* task);
// Copies at most 63 characters; fatal for a null name.
bool Task_SetDefaultCertStore(Task* task, const char* name);
const char* Task_GetDefaultCertStore(Task* task);
// Empties `list`, then adds the store of every name the argument `key`
// holds (one string or a list of strings), or of `default_name` when it
// holds none. A name is looked up in the process's store table, then in the
// task's workflow's table; a name neither holds logs "Unable to find
// certificate store (%s)" (ERROR) and adds a new store that trusts nothing.
// The last name is asked first. True.
bool Task_GetCertStoreListArgument(Task* task, const char* key, const char* default_name, CertStoreList* list);
// The task's list of the argument "store" with the task's default store
// name, made on first use and kept until the task is deleted (borrowed).
CertStoreList* Task_GetCertStoreListHandle(Task* task);
// Called once when completion has finished, with (parent, user, end record).
bool Task_SetCompletionCallback(Task* task, void* user, TaskSubActionCallback callback);
// Decides whether downloaded JSON must be signed: (task, user, &required) ->
// whether a signed document is to be tried. The default reads "url".
using TaskAuthenticateCallback = bool (*)(Task* task, void* user, bool* required);
bool Task_SetAuthenticateCallback(Task* task, void* user, TaskAuthenticateCallback callback);

void* Task_GetDictionaryHandle(Task* task);        // arguments, borrowed, writable
void* Task_GetStatusDictionaryHandle(Task* task);  // status, borrowed
void* Task_GetMacroDictionaryHandle(Task* task);   // task macros, borrowed

// ---- Log -------------------------------------------------------------------
// Lines read "Task.<id:8>.<name> - <text>" and go to the process log at DEBUG
// unless a printer is set.
bool Task_SetLogIdentifier(Task* task, const char* text);
bool Task_SetLogCallback(Task* task, void* user, bool (*print)(void* user, const char* format, ...));
bool Task_Log(Task* task, const char* format, ...);
bool Task_LogV(Task* task, const char* format, va_list args);
// Logs only when the task's verbose level for "Task" reaches `level`.
bool Task_VerboseLog(Task* task, int level, const char* format, ...);
bool Task_LogInterop(Task* task, const char* text);
bool Task_IsVerbose(Task* task);
// Dumps the arguments; the values of credential headers ("Authorization",
// "Proxy-Authorization", "Cookie", "X-Api-Key") and of "cookies" are masked.
bool Task_Dump(Task* task);
// Masks credentials in a copy meant for a log or an event: the headers
// "Authorization", "Proxy-Authorization", "Cookie", "X-Api-Key", "cookies",
// and every value (at any depth) whose key ends in "key", "password",
// "token" or "secret" (without case). True.
bool Task_MaskSecrets(void* dictionary);
bool Task_IsSecretKey(std::string_view key);

// ---- Lifecycle (main thread) ------------------------------------------------
// Records the start time, observes the task's own "Task"/"Status" (once, also
// when started twice) and queues "Task"/"Start".
bool Task_Start(Task* task);
// Completes once: queues "Task"/"End" with the task's own outcome, runs the
// "success" or "failure" sub-action and then "complete", then queues
// "Task"/"Complete" and calls the completion callback. Later calls do
// nothing and answer true. Errors gained while the sub-actions run are
// listed in the "Complete" record and make it unsuccessful.
bool Task_Complete(Task* task, void* result);
bool Task_IsCompleted(Task* task);
// False when completed or already cancelled. A delayed-cancel task gets
// "Task"/"Cancel" once; any other is completed as cancelled, also before it
// was started.
bool Task_Cancel(Task* task);
bool Task_IsCancelled(Task* task);
// Seconds from the start to the end (or to now while it runs).
double Task_GetTimeElapsed(Task* task);

// Runs the sub-action under `key` of the arguments (a task name, "?" for
// optional, or a dictionary with "action" and extra arguments) as a sub-task,
// then calls the callback; at once when the key names none.
bool Task_RunSubAction(Task* task, const char* key, void* user, TaskSubActionCallback callback);
bool Task_RunSubActionNext(Task* task, const char* key, void* result, void* user, TaskSubActionCallback callback);
// Creates and starts a sub-task through the workflow; the callback gets
// (this task, user, the sub-task's end record). A missing task adds
// "Task_Error_MissingSubTask"; cancellation and shutdown prevent it.
bool Task_RunSubTask(Task* task, const char* name, void* arguments, void* user, TaskSubActionCallback callback);
// Runs a sub-action and raises the script callback of that id with
// {"callbackId", "type": "Task", "sender", "info"} when it ends.
bool Task_RunSubActionInterop(Task* task, const char* key, const char* callback_id);
bool Task_SubAction_Null(Task* task, void* user, void* result);
bool Task_SubAction_Complete(Task* task, void* user, void* result);

// ---- Arguments ----------------------------------------------------------------
// Every typed getter expands macros in task context first.
bool Task_HasArgument(Task* task, const char* key);
// The raw text of a String or number item.
bool Task_GetArgumentPtr(Task* task, const char* key, const char** text);
bool Task_GetArgumentType(Task* task, const char* key, int* type);
std::optional<std::string> Task_GetStringArgument(Task* task, const char* key);
// A list becomes each String or number item expanded and quoted, each
// followed by one blank; every item reads back as one command-line field
// and a launched program receives exactly the item (items that plain double
// quotes would not carry are quoted as CommandLine_Build quotes an
// argument). Anything else: Task_GetStringArgument.
std::optional<std::string> Task_GetMultiStringArgument(Task* task, const char* key);
bool Task_GetBooleanArgument(Task* task, const char* key, bool* value);
bool Task_GetBooleanArgument(Task* task, const char* key, bool default_value);
// True for numeric text; *value is 0 otherwise.
bool Task_GetNumberArgument(Task* task, const char* key, double* value);
// A dictionary is merged into target, a list added as an unkeyed list, a
// text expanded and decoded as JSON. False when nothing was merged.
bool Task_GetDictionaryArgument(Task* task, const char* key, void* target);
// Decodes JSON into target; a document that must be signed is read only
// with a valid signature. Failure adds a "Json_Error_" error.
bool Task_DecodeJSON(Task* task, const char* text, int length, void* target);
// Whether a download from url must carry a valid signature.
bool Task_ShouldAuthenticate(Task* task, const char* url);
bool Task_HasKeyValuePairs(Task* task);
using TaskKeyValueCallback = bool (*)(void* user, const char* key, void* container, void* item);
bool Task_EnumerateKeyValuePairs(Task* task, void* user, TaskKeyValueCallback callback);

// ---- Status --------------------------------------------------------------------
// Each fires "Task"/"Status"; the task records it between start and the end
// of completion.
bool Task_SetStatus(Task* task, const char* text);
bool Task_SetStatusString(Task* task, const char* key, const char* text);
bool Task_SetStatusNumber(Task* task, const char* key, double value);
bool Task_SetProgress(Task* task, double value);
bool Task_SetStatusWithDictionary(Task* task, void* dictionary);

// ---- Errors and warnings --------------------------------------------------------
// Ids are expanded; "Task_Error_" ids are never ignored, others may be by
// "ignoreError". Fires "Task"/"Status" and "Task"/"Error" (or "Warning").
bool Task_AddError(Task* task, const char* id);
bool Task_AddWarning(Task* task, const char* id);
// With "errorMap": the id mapped to the code's decimal text (none when
// unmapped); without: the default id when not null.
bool Task_AddErrorFromMap(Task* task, int code, const char* default_id);
// A web failure code with its sub-code, as "WebGet_Error_", "Json_Error_",
// "Xml_Error_" or "Platform_Error_" ids.
bool Task_AddErrorFromCode(Task* task, int code, int subcode);
// prefix + "_" + translate(code), or the decimal code for "Unknown"/"None".
bool Task_AddErrorFromTranslate(Task* task, const char* prefix, int code, const char* (*translate)(int code));
bool Task_AddErrorFromDictionary(Task* task, void* dictionary);
bool Task_AddWarningFromDictionary(Task* task, void* dictionary);
// With an id: the list holds it; with null: the list is not empty.
bool Task_HasError(Task* task, const char* id);
bool Task_HasWarning(Task* task, const char* id);
int Task_GetErrorCount(Task* task);
int Task_GetWarningCount(Task* task);
// The text lives in the status and stays valid until the list next changes.
const char* Task_GetError(Task* task, int index);
const char* Task_GetWarning(Task* task, int index);
bool Task_ClearErrors(Task* task);
bool Task_ClearWarnings(Task* task);
// Copies the source's list (the task's status when null) into target; a
// non-empty list replaces target's items, an empty one leaves them.
bool Task_CopyErrors(Task* task, void* source, void* target);
bool Task_CopyWarnings(Task* task, void* source, void* target);

// ---- Macros -------------------------------------------------------------------
// The key provider of task context ("this.args.url", "this.parent.status.x",
// "this.parent:name.name", "workflow.status.x", then task, parent, workflow
// and application macros). Usable as a StringExpandProvider with the task.
bool Task_ExpandKey(void* task, const char* key, const char* argument, std::ostream& out);
std::string Task_ExpandString(Task* task, std::string_view text);
bool Task_ExpandDictionary(Task* task, void* dictionary);
// Object kinds of a path walk.
enum TaskObjectKind { kTaskObjectNone = 0, kTaskObjectWorkflow = 1, kTaskObjectTask = 2, kTaskObjectDictionary = 3 };
bool Task_EvaluatePathToObject(Task* task, const char* key, int* kind, void** object);
bool Task_SetExpandStringCallback(Task* task, void* user, TaskExpandStringCallback callback);
// Fatal when either output is null.
bool Task_GetExpandStringCallback(Task* task, void** user, TaskExpandStringCallback* callback);
