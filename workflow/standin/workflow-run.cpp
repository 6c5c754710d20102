/*
 * Runs workflow documents on request. A "WorkflowRun" "Start" notification makes a Run around a
 * "global" task; that task's start fetches the document or takes it inline, loads it into a
 * Workflow and queues "load". The run ends when its task completes: on the workflow's "unload"
 * event, on a cancel, on a missing argument or on word from the process that ran it remotely.
 * Completion sends a delayed "Stop" and frees the Run, and OnStop turns that "Stop" into the
 * "Complete" notification and lowers the running count. WorkflowRun_Init must come first;
 * WorkflowRun_Remove releases the runs still open.
 */
#include "workflow/standin/workflow-run.h"

#include <algorithm>
#include <atomic>
#include <string>
#include <vector>

#include "core/core.h"
#include "core/data/dictionary.h"
#include "core/files/file.h"
#include "core/files/path.h"
#include "core/formats/json.h"
#include "core/formats/yaml.h"
#include "core/notify/notification.h"
#include "core/runtime/core-class.h"
#include "core/runtime/log.h"
#include "core/text/str.h"
#include "core/web/webcache.h"
#include "core/web/webget-errors.h"
#include "core/web/webrequest.h"
#include "core/web/webget-headers.h"
#include "workflow/standin/record.h"
#include "workflow/task/task.h"
#include "workflow/app/workflow-app.h"
#include "workflow/engine/workflow.h"

namespace {

// The transfer library's results under kWebGetErrorNetwork for a fetch that
// failed: a file that cannot be read (curl's 37) or a scheme nobody serves
// (curl's 1).
constexpr int kSubcodeFileUnreadable = 37;
constexpr int kSubcodeUnsupported = 1;

struct Run {
  Task* task = nullptr;          // the "global" run task, own reference
  Workflow* workflow = nullptr;  // made at the first start, own reference
  std::string workflow_id;
  // Set by StartFetch and cleared by Loaded; while it is set, another start or retry does nothing.
  bool fetching = false;
};

bool g_initialized = false;
// Counts from an accepted "Start" to its "Stop", so it stays up for a while after the finished run
// has left g_runs.
std::atomic<int> g_running{0};
// The open runs, each owned here until Release. The vector's address is also the observer key that
// WorkflowRun_Init and WorkflowRun_Remove share.
std::vector<Run*> g_runs;

struct Fetched {
  int code = 0;
  int subcode = 0;
  void* document = nullptr;  // owned when set
};

// Appends the file to text in chunks of up to 16384 bytes. On false, text may already hold the
// part that was read.
bool ReadFile(const std::string& path, std::string* text) {
  File* file = File_Create();
  File_SetRetries(file, 1);
  bool read = File_Open(file, path.c_str(), kFileOpenRead | kFileOpenRegularOnly | kFileOpenQuietMissing);
  char buffer[16384];
  int count = 0;
  while (read && File_Read(file, buffer, sizeof buffer, &count) && count > 0) text->append(buffer, count);
  // The loop ends the same way at the end of the file and on a read error; the file's last error
  // tells them apart.
  read = read && File_GetLastError(file) == 0;
  File_Close(file);
  File_Delete(&file);
  return read;
}

// Chooses the format by the first character that is not blank: "{" means JSON, anything else YAML.
// For "  {}" start is 2 and the JSON reader gets the text from there. Empty or blank text is no
// error and gives an empty dictionary. When parsing fails the document stays null, so Loaded has
// nothing to free on its error path.
void Parse(const std::string& text, Fetched* fetched) {
  void* document = Dictionary_Create();
  const size_t start = text.find_first_not_of(" \t\r\n");
  const bool json = start != std::string::npos && text[start] == '{';
  bool parsed = true;
  if (start != std::string::npos) {
    if (json) {
      core::JSON reader(document);
      parsed = reader.Load(text.data() + start, text.size() - start);
    } else {
      core::YAML reader(document);
      parsed = reader.Load(text.data() + start, text.size() - start);
    }
  }
  if (!parsed) {
    fetched->code = json ? kWebGetErrorJSON : kWebGetErrorYAML;
    Dictionary_Release(&document);
    return;
  }
  fetched->document = document;
}

// The body and status of the committed copy of `url` in `store`; false when
// there is none (an item the look-up made for this caller is given up, so
// later requests fill it).
bool ReadCached(core::WebCacheStore* store, const std::string& url, std::string* body, int* status) {
  if (store == nullptr) return false;
  const core::WebCacheStore::Wait found = store->WaitOne(url);
  // An item that another writer is filling counts as a miss; this look-up does not wait for it.
  if (found.wait) return false;
  if (!found.item->IsCommitted()) {
    found.item->Invalidate();
    return false;
  }
  const std::vector<uint8_t>& data = found.item->Data(true);
  const std::string_view text(reinterpret_cast<const char*>(data.data()), data.size());
  // The stored bytes are a response head, a blank line and the body. Without the blank line or a
  // readable status line the copy is ignored and Fetch goes on to the file.
  const size_t end = text.find("\r\n\r\n");
  if (end == std::string_view::npos || !WebGet_HeaderGetHTTPCode(text.substr(0, text.find("\r\n")), status)) return false;
  body->assign(text.substr(end + 4));
  return true;
}

// Tries the named cache first, then a local file, and otherwise reports the URL as unsupported. A
// cached 404 gives code 404 with subcode 0 and the file is not tried; a cached status below 400
// has its body parsed like a file's text. The caller owns the document in the result.
Fetched Fetch(const std::string& url, const std::string& cache) {
  Fetched fetched;
  std::string text;
  int status = 0;
  if (ReadCached(core::WebCacheStore::Get(cache), url, &text, &status)) {
    if (status >= 400) {
      fetched.code = status;
      return fetched;
    }
  } else if (const std::string path = Path_ConvertFromURL(url); !path.empty()) {
    if (!ReadFile(path, &text)) {
      fetched.code = kWebGetErrorNetwork;
      fetched.subcode = kSubcodeFileUnreadable;
      return fetched;
    }
  } else {
    fetched.code = kWebGetErrorNetwork;
    fetched.subcode = kSubcodeUnsupported;
    return fetched;
  }
  Parse(text, &fetched);
  return fetched;
}

void SetLoading(Workflow* workflow, bool loading, bool can_retry) {
  void* status = Dictionary_Create();
  Dictionary_SetBooleanByKey(status, "isLoading", loading);
  Dictionary_SetBooleanByKey(status, "canRetry", can_retry);
  Workflow_SetStatusWithDictionary(workflow, status);
  Dictionary_Release(&status);
}

// {"task", "workflow", "arguments"}: the payload of "RunStart" and "Run".
void* RunPayload(Run* run) {
  // The caller releases the payload. The task's arguments are merged into a dictionary of their
  // own, so they cannot hide "task" or "workflow".
  void* payload = Dictionary_Create();
  Dictionary_SetStringByKey(payload, "task", Class_ConvertToInstanceId(run->task));
  Dictionary_SetStringByKey(payload, "workflow", run->workflow_id);
  void* arguments = Dictionary_AddDictionary(payload, "arguments");
  Dictionary_Merge(arguments, Task_GetDictionaryHandle(run->task), kDictionaryMergeOverwrite);
  return payload;
}

void FireRun(Run* run) {
  void* payload = RunPayload(run);
  void* status = Task_GetStatusDictionaryHandle(run->task);
  Dictionary_Merge(payload, status, 0);
  // Set after the merge, so the task's error count decides it and not a key of the same name in
  // the status. Errors must therefore be added before FireRun is called.
  Dictionary_SetBooleanByKey(payload, "successful", Task_GetErrorCount(run->task) == 0);
  NotificationCenter_Fire("WorkflowRun", "Run", Class_ConvertToInstanceId(run->task), payload);
  Dictionary_Release(&payload);
}

// Passes the task's "macros" argument on to the workflow, each value expanded by the task first;
// items without a key or a string value are skipped. An inline document has an empty url and gets
// no URL macros; a URL that is not a local file gets only "workflowUrl".
void SetMacros(Run* run, const std::string& url) {
  void* macros = nullptr;
  if (Dictionary_GetDictionaryByKey(Task_GetDictionaryHandle(run->task), "macros", &macros)) {
    void* item = nullptr;
    for (bool more = Dictionary_ItemGetFirst(macros, &item); more; more = Dictionary_ItemGetNext(macros, item, &item)) {
      const char* key = nullptr;
      const char* value = nullptr;
      if (Dictionary_ItemGetKeyPtr(macros, item, &key) && Dictionary_ItemGetStringPtr(macros, item, &value))
        Workflow_AddMacro(run->workflow, key, Task_ExpandString(run->task, value).c_str());
    }
  }
  if (url.empty()) return;
  Workflow_AddMacro(run->workflow, "workflowUrl", url.c_str());
  const std::string path = Path_ConvertFromURL(url);
  if (path.empty()) return;
  Workflow_AddMacro(run->workflow, "workflowPath", path.c_str());
  Workflow_AddMacro(run->workflow, "workflowDirectory", std::string(Path_RemoveFilename(std::string_view(path))).c_str());
}

// Ends a fetch. On success the macros are set before the document is loaded, and "load" is queued
// last because it needs the document's tasks. On failure the task is left open and the status says
// canRetry, so that a "Retry" can run StartFetch again.
void Loaded(Run* run, const std::string& url, Fetched fetched) {
  // Cleared before anything is fired below, since StartFetch turns away a retry for as long as it
  // is set.
  run->fetching = false;
  if (fetched.code != 0) {
    Task_Log(run->task, "Failed to load workflow (Err: %d/%d)", fetched.code, fetched.subcode);
    // A run whose document is missing waits for a retry: say so once at the
    // default level, or a self-update process waits without a word.
    LOG_ERROR("Unable to load workflow (%s) [Err: %d/%d]", core::webget::MaskUrlPassword(url).c_str(), fetched.code,
              fetched.subcode);
    Task_AddError(run->task, "WorkflowRun_Error_Request");
    FireRun(run);
    SetLoading(run->workflow, false, true);
    // Copies all the task's errors, including the one just added; StartFetch clears the workflow's
    // copies at the next attempt.
    for (int i = 0; i < Task_GetErrorCount(run->task); ++i) Workflow_AddError(run->workflow, Task_GetError(run->task, i));
    return;
  }
  SetMacros(run, url);
  FireRun(run);
  SetLoading(run->workflow, false, false);
  Workflow_LoadDictionary(run->workflow, fetched.document, true);
  // Gives up the reference made by Parse or StartFetch; this is the only place a loaded document
  // is released.
  Dictionary_Release(&fetched.document);
  Workflow_QueueTask(run->workflow, "load", nullptr, nullptr, nullptr);
}

bool IsDictionary(void* dictionary, const char* key) {
  int type = kDictionaryTypeUnknown;
  return Dictionary_GetTypeByKey(dictionary, key, &type) && type == kDictionaryTypeDictionary;
}

// Serves both the first start and a retry. It settles where the document comes from, makes the
// workflow if there is none yet, and hands the result to Loaded within the same call.
void StartFetch(Run* run) {
  if (run->fetching) return;
  run->fetching = true;
  const std::optional<std::string> url = Task_GetStringArgument(run->task, "url");
  void* content = nullptr;
  // A url wins over content. Inline content counts only when unsecure workflows are allowed and
  // the argument is a dictionary; otherwise content is released, and the test that follows relies
  // on Dictionary_Release clearing the pointer.
  if (!url) {
    content = Dictionary_Create();
    if (!WorkflowApp_GetAllowUnsecureWorkflows() ||
        !IsDictionary(Task_GetDictionaryHandle(run->task), "content") ||
        !Task_GetDictionaryArgument(run->task, "content", content))
      Dictionary_Release(&content);
  }
  if (!url && content == nullptr) {
    run->fetching = false;
    Task_Log(run->task, "url/content argument not defined");
    Task_AddError(run->task, "Task_Error_MissingArg");
    // The last use of run: completing the task leads to OnTaskComplete, which deletes it.
    Task_Complete(run->task, nullptr);
    return;
  }
  // A retry keeps the workflow of the first attempt, so "RunStart" is fired once per run and the
  // id that OnWorkflowEvent compares stays the same.
  if (run->workflow == nullptr) {
    run->workflow = Workflow_Create();
    run->workflow_id = Class_ConvertToInstanceId(run->workflow);
    Workflow_SetTaskHandle(run->workflow, run->task);
    Workflow_RegisterCustomTasks(run->workflow);
    if (String_CompareWithoutCase(Task_GetName(run->task), "global")) Workflow_SetGlobal(run->workflow, true);
    Task_Log(run->task, "Created workflow - %s", run->workflow_id.c_str());
    void* payload = RunPayload(run);
    NotificationCenter_Fire("WorkflowRun", "RunStart", Class_ConvertToInstanceId(run->task), payload);
    Dictionary_Release(&payload);
  }
  SetLoading(run->workflow, true, false);
  // Drops the errors that Loaded copied here after an earlier failed attempt.
  Workflow_ClearErrors(run->workflow);
  if (!Task_HasArgument(run->task, "cache"))
    Dictionary_SetStringByKey(Task_GetDictionaryHandle(run->task), "#cache", "workflow");
  const bool elevated = Task_GetBooleanArgument(run->task, "elevated", false);
  Task_Log(run->task, "Elevation %s to run workflow",
           elevated && !WorkflowApp_IsElevated() ? "required" : "not required");
  // Inline content joins the common path as a finished fetch; Loaded takes over the dictionary and
  // releases it.
  if (!url) {
    Fetched fetched;
    fetched.document = content;
    Loaded(run, "", fetched);
    return;
  }
  Loaded(run, *url, Fetch(*url, Task_GetStringArgument(run->task, "cache").value_or("workflow")));
}

bool OnTaskStart(void* user, const char*, const char*, const char*, void*);
bool OnTaskRetry(void* user, const char*, const char*, const char*, void*);
bool OnTaskCancel(void* user, const char*, const char*, const char*, void*);
bool OnTaskComplete(void* user, const char*, const char*, const char*, void* result);
bool OnRemoteComplete(void* user, const char*, const char*, const char*, void* payload);
bool OnWorkflowEvent(void* user, const char*, const char*, const char*, void* payload);

struct TaskObserver {
  const char* type;
  const char* notification;
  NotificationCallback callback;
};
// One table for adding and removing, so that Observe cannot leave an observer behind that points
// to a deleted run.
constexpr TaskObserver kTaskObservers[] = {{"Task", "Start", OnTaskStart},
                                           {"Task", "Retry", OnTaskRetry},
                                           {"Task", "Cancel", OnTaskCancel},
                                           {"Task", "Complete", OnTaskComplete},
                                           {"WorkflowRun", "Complete", OnRemoteComplete}};

void Observe(Run* run, bool on) {
  const char* id = Class_ConvertToInstanceId(run->task);
  for (const TaskObserver& observer : kTaskObservers) {
    if (on)
      NotificationCenter_AddInstanceObserver(observer.type, observer.notification, id, run, observer.callback);
    else
      NotificationCenter_RemoveInstanceObserver(observer.type, observer.notification, id, run, observer.callback);
  }
  // Workflow events are observed for all senders, because the run has no workflow yet when OnStart
  // calls this; OnWorkflowEvent picks out its own by id.
  if (on)
    NotificationCenter_AddObserver("WorkflowEvent", "Complete", run, OnWorkflowEvent);
  else
    NotificationCenter_RemoveObserver("WorkflowEvent", "Complete", run, OnWorkflowEvent);
}

// Observers go first: their instance id comes from the task, and no callback may reach a run that
// is being taken apart. Leaving g_runs here is also what lets the loop in WorkflowRun_Remove end.
// No notification is sent, so the running count does not change.
void Release(Run* run) {
  Observe(run, false);
  g_runs.erase(std::remove(g_runs.begin(), g_runs.end(), run), g_runs.end());
  if (run->workflow != nullptr) {
    Workflow_UnregisterCustomTasks(run->workflow);
    Workflow_UnregisterDefaultTasks(run->workflow);
    Workflow_Release(&run->workflow);
  }
  Task_Release(&run->task);
  delete run;
}

bool OnTaskStart(void* user, const char*, const char*, const char*, void*) {
  StartFetch(static_cast<Run*>(user));
  return true;
}

bool OnTaskRetry(void* user, const char*, const char*, const char*, void*) {
  auto* run = static_cast<Run*>(user);
  // The failed attempt's error must not fail the run that now succeeds.
  if (!run->fetching) Task_ClearErrors(run->task);
  StartFetch(run);
  return true;
}

// Adds the cancel error, then lets the workflow unload if it has an "unload" task; the run then
// completes when that task's event reaches OnWorkflowEvent.
bool OnTaskCancel(void* user, const char*, const char*, const char*, void*) {
  auto* run = static_cast<Run*>(user);
  Task_AddError(run->task, "Task_Error_Cancelled");
  // Without a document there is no "unload" to wait for.
  if (run->workflow == nullptr || !Workflow_CanCreateTask(run->workflow, "unload")) {
    Task_Complete(run->task, nullptr);
    return true;
  }
  // A second cancel while "unload" is queued does not queue it again.
  if (!Workflow_IsTaskQueued(run->workflow, "unload"))
    Workflow_QueueTask(run->workflow, "unload", nullptr, nullptr, nullptr);
  return true;
}

// Builds the "Stop" payload from the task's result and its status, sends it under the name the run
// was started for, and frees the run. OnStart stored that name as the "workflow" argument, so it
// has to be read before Release.
bool OnTaskComplete(void* user, const char*, const char*, const char*, void* result) {
  auto* run = static_cast<Run*>(user);
  const std::string origin = Task_GetStringArgument(run->task, "workflow").value_or("Global");
  void* stop = Dictionary_Create();
  Dictionary_SetBooleanByKey(stop, "canRemote", false);
  if (result != nullptr) Dictionary_Merge(stop, result, 0);
  void* status = Task_GetStatusDictionaryHandle(run->task);
  for (const char* key : {"errors", "warnings"}) {
    void* list = nullptr;
    // A list already in the result wins; the task's own errors or warnings are copied only when
    // the result has no such key.
    if (!Dictionary_GetListByKey(status, key, &list) || Dictionary_ContainsKey(stop, key)) continue;
    void* copy = nullptr;
    Dictionary_AddList(stop, key, &copy);
    Dictionary_Merge(copy, list, kDictionaryMergeOverwrite);
  }
  // Queued rather than fired in place, so OnStop does not run inside this callback, where the run
  // still exists.
  NotificationCenter_FireAfterDelay("WorkflowRun", "Stop", origin.c_str(), 0, stop);
  Dictionary_Release(&stop);
  Release(run);
  return true;
}

// The run's own completion, sent by the process that ran its workflow.
bool OnRemoteComplete(void* user, const char*, const char*, const char*, void* payload) {
  auto* run = static_cast<Run*>(user);
  if (payload != nullptr) {
    Task_AddErrorFromDictionary(run->task, payload);
    Task_AddWarningFromDictionary(run->task, payload);
    int code = 0;
    // Only a code other than 0 is stored, so a run that ends well does not wipe out the exit code
    // of one that failed.
    if (Dictionary_GetInt32ByKey(payload, "exitCode", &code) && code != 0) WorkflowApp_SetExitCode(code);
  }
  // Comes last: the errors above must be on the task before it completes, and run is gone
  // afterwards.
  Task_Complete(run->task, nullptr);
  return true;
}

bool OnWorkflowEvent(void* user, const char*, const char*, const char*, void* payload) {
  auto* run = static_cast<Run*>(user);
  const char* workflow = nullptr;
  const char* name = nullptr;
  // Events of other workflows, and those that arrive before this run has a workflow, are passed
  // over; true is returned for them too.
  if (payload == nullptr || run->workflow == nullptr || !Dictionary_GetStringPtrByKey(payload, "workflow", &workflow) ||
      run->workflow_id != workflow || !Dictionary_GetStringPtrByKey(payload, "name", &name))
    return true;
  // The "start" event only brings its errors and warnings to the run's task and the run goes on;
  // "unload" is what completes it.
  if (String_CompareWithoutCase(name, "start")) {
    Task_AddErrorFromDictionary(run->task, payload);
    Task_AddWarningFromDictionary(run->task, payload);
  } else if (String_CompareWithoutCase(name, "unload")) {
    Task_Log(run->task, "Completed from unload event");
    Task_Complete(run->task, nullptr);
  }
  return true;
}

bool GetBoolean(void* dictionary, const char* key, bool fallback) {
  return dictionary != nullptr ? Dictionary_GetBooleanByKey(dictionary, key).value_or(fallback) : fallback;
}

// Turns a "Start" into a Run, unless it is not for this process, and starts the task that drives
// it. Arguments come from the "_remote" dictionary if there is one, then from the payload, and the
// sender's name becomes "workflow".
bool OnStart(void*, const char*, const char*, const char* sender, void* payload) {
  void* remote = nullptr;
  const bool has_remote = payload != nullptr && Dictionary_GetDictionaryByKey(payload, "_remote", &remote);
  // A remote start needs "_remote"; a local one needs canLocal not to be false. So a null payload
  // runs, while {"canLocal": false} and {"isRemote": true} alone are both ignored.
  if (GetBoolean(payload, "isRemote", false) ? !has_remote : !GetBoolean(payload, "canLocal", true)) return true;
  // Paired with the decrement in OnStop, not with Release.
  g_running++;
  auto* run = new Run;
  run->task = Task_Create();
  Task_SetName(run->task, "global");
  Task_SetPrivate(run->task, true);
  Task_SetLogIdentifier(run->task, "global");
  Task_SetDelayedCancel(run->task, true);
  void* arguments = Task_GetDictionaryHandle(run->task);
  if (has_remote) {
    Dictionary_Merge(arguments, remote, kDictionaryMergeOverwrite);
    // The payload is merged second, so its values replace those under "_remote" where both have a
    // key.
    Dictionary_Merge(arguments, payload, kDictionaryMergeOverwrite);
    Dictionary_RemoveByKey(arguments, "_remote");
  }
  Dictionary_SetStringByKey(arguments, "workflow", sender != nullptr ? sender : "Global");
  const char* text = nullptr;
  if (payload != nullptr) {
    if (Dictionary_GetStringPtrByKey(payload, "url", &text)) Dictionary_SetStringByKey(arguments, "url", text);
    if (Dictionary_GetStringPtrByKey(payload, "callbackId", &text))
      Dictionary_SetStringByKey(arguments, "#callbackId", text);
    if (Dictionary_GetStringPtrByKey(payload, "id", &text)) Dictionary_SetStringByKey(arguments, "#id", text);
    // Merged without the overwrite flag, to fill in what is missing while "workflow" and the keys
    // set above keep their values.
    Dictionary_Merge(arguments, payload, 0);
  }
  // What the other process handed over is unpacked above, not passed on.
  Dictionary_RemoveByKey(arguments, "_remote");
  Task_Log(run->task, "Trigger workflow with parameters");
  Task_Dump(run->task);
  g_runs.push_back(run);
  // Must precede Task_Start, since OnTaskStart is itself one of these observers and the fetch
  // would never begin. The run may be gone once Task_Start returns, for example when it has
  // neither url nor content.
  Observe(run, true);
  Task_Start(run->task);
  return true;
}

// Works on a copy of the payload, because "canRemote" is taken out and the exit code added before
// it goes out as "Complete".
bool OnStop(void*, const char*, const char*, const char* sender, void* payload) {
  void* complete = Dictionary_Create();
  if (payload != nullptr) Dictionary_Merge(complete, payload, kDictionaryMergeOverwrite);
  Dictionary_RemoveByKey(complete, "canRemote");
  if (WorkflowApp_GetExitCode() != 0) Dictionary_SetIntByKey(complete, "exitCode", WorkflowApp_GetExitCode());
  const char* workflow = nullptr;
  // The name in the payload comes first, then the sender, then "Global". It is copied to a string,
  // so it does not depend on the dictionary's own text.
  const std::string from = Dictionary_GetStringPtrByKey(complete, "workflow", &workflow) ? workflow
                           : sender != nullptr                                          ? sender
                                                                                        : "Global";
  NotificationCenter_Fire("WorkflowRun", "Complete", from.c_str(), complete);
  Dictionary_Release(&complete);
  // The test keeps a "Stop" that no counted run caused from taking the count below zero.
  if (g_running > 0) g_running--;
  return true;
}

}  // namespace

bool WorkflowRun_Init() {
  CHECK_ASSERT(!g_initialized, "WorkflowRun already initialized");
  // OnStart and OnStop ignore their user pointer; the address of g_runs only identifies these
  // observers and must be the same in WorkflowRun_Remove.
  NotificationCenter_AddObserver("WorkflowRun", "Start", &g_runs, OnStart);
  NotificationCenter_AddObserver("WorkflowRun", "Stop", &g_runs, OnStop);
  g_initialized = true;
  Standin_Record("WorkflowRun.Init");
  return true;
}

// Stops listening first, so that no new run can enter while the loop empties g_runs. Runs released
// here send no "Stop", which is why the count is set to 0 by hand. Without an earlier Init the
// call is only recorded.
bool WorkflowRun_Remove() {
  Standin_Record("WorkflowRun.Remove");
  if (!g_initialized) return true;
  NotificationCenter_RemoveObserver("WorkflowRun", "Start", &g_runs, OnStart);
  NotificationCenter_RemoveObserver("WorkflowRun", "Stop", &g_runs, OnStop);
  while (!g_runs.empty()) Release(g_runs.back());
  g_running = 0;
  g_initialized = false;
  return true;
}

bool WorkflowRun_SetNotificationEndPointHandle(workflow::NotificationEndPoint* end_point) {
  Standin_Record(end_point != nullptr ? "WorkflowRun.SetNotificationEndPointHandle" :
                                        "WorkflowRun.SetNotificationEndPointHandle null");
  return true;
}

int WorkflowRun_GetRunningCount() { return g_running; }

// Sets the count without making any runs; a later "Stop" counts down from this value.
void WorkflowRunStandin_SetRunningCount(int count) { g_running = count; }
