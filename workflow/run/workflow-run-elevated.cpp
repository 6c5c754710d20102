// The elevated road of a run task: a process without administrator rights
// hands a run that asks for them to the elevated worker, the same program
// started with the rights and the worker switches, joined to this process
// through the notification end point. The worker runs the workflow and sends
// "WorkflowRun"/"Complete" for this run task, which the run handler takes.
//
// The worker learns the end point's one-time URL on its standard input
// ("--wfendpoint=-"), never on its command line, which every user can read.
// Its process id is trusted by the end point's filter until it connects; a
// worker that ends or does not connect within kConnectSeconds fails the run.
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/core.h"
#include "core/data/dictionary.h"
#include "core/notify/notification.h"
#include "core/platform/platform-dirs.h"
#include "core/process/pipe.h"
#include "core/process/process.h"
#include "core/runtime/cmdline.h"
#include "core/runtime/log.h"
#include "core/runtime/time.h"
#include "core/text/str.h"
#include "core/web/analytics.h"
#include "core/web/webget.h"
#include "workflow/app/workflow-app.h"
#include "workflow/endpoint/endpoint.h"
#include "workflow/engine/workflow.h"
#include "workflow/run/workflow-run-internal.h"
#include "workflow/run/workflow-run.h"
#include "workflow/task/task.h"

namespace workflow::impl {
namespace {

constexpr const char* kLaunchError = "Launch_Error_RunElevated";
// How long a launched worker may take to connect (the elevator's prompt
// included), and how often the wait looks at it.
constexpr double kConnectSeconds = 30.0;
constexpr int kWatchMilliseconds = 1000;
// The private notification of the wait; it never crosses the end point.
constexpr const char* kWatchType = "WorkflowRunElevated";
constexpr const char* kWatchName = "Watch";

// The run task's instance id is the sender for the watch and for the task's own "Complete", so two
// runs waiting at once do not answer each other's notifications.
const char* IdOf(WorkflowRunStruct* run) { return Class_ConvertToInstanceId(run->task); }

bool OnRunning(void* user, const char*, const char*, const char*, void*);
bool OnConnected(void* user, const char*, const char*, const char*, void*);
bool OnWatch(void* user, const char*, const char*, const char*, void*);
bool OnTaskComplete(void* user, const char*, const char*, const char*, void*);

// Adds or removes one observer on the end point. Removal must pass the same run and callback that
// were given when adding, since the pair identifies the observer. Without an end point it does
// nothing.
void ObserveEndPoint(WorkflowRunStruct* run, const char* notification, NotificationCallback callback, bool on) {
  NotificationEndPoint* end_point = WorkflowRun_GetNotificationEndPointHandle();
  if (end_point == nullptr) return;
  if (on) {
    NotificationCenter_AddInstanceObserver("NotificationEndPoint", notification, end_point->GetInstanceId(), run,
                                           callback);
  } else {
    NotificationCenter_RemoveInstanceObserver("NotificationEndPoint", notification, end_point->GetInstanceId(), run,
                                              callback);
  }
}

// Schedules a single look, not a repeating timer: OnWatch calls this again while the wait goes on,
// so a look that returns without calling it ends the chain.
void WatchAgain(WorkflowRunStruct* run) {
  void* payload = Dictionary_Create();
  Dictionary_SetBooleanByKey(payload, "canRemote", false);
  NotificationCenter_FireAfterDelay(kWatchType, kWatchName, IdOf(run), kWatchMilliseconds, payload);
  Dictionary_Release(&payload);
}

// Common way out of every failure on this side. The observers go first, so a "Complete" raised by
// Task_Complete does not come back into OnTaskComplete. The reason reaches the log alone; the task
// itself carries kLaunchError.
void Fail(WorkflowRunStruct* run, const char* reason) {
  Task_Log(run->task, "%s", reason);
  RunElevatedStop(run);
  Task_AddError(run->task, kLaunchError);
  Task_Complete(run->task, nullptr);
}

}  // namespace

// Gives the run's own arguments as separate items. In the list form each string entry is expanded
// and stays one item even when it holds spaces, and entries that are not strings are skipped. The
// text form is cut at command line fields, so "--a --b" gives two items. Without "arguments" the
// result is empty.
std::vector<std::string> WorkerItems(Task* task) {
  std::vector<std::string> items;
  int type = kDictionaryTypeUnknown;
  void* list = nullptr;
  if (Task_GetArgumentType(task, "arguments", &type) && type == kDictionaryTypeList &&
      Dictionary_GetListByKey(Task_GetDictionaryHandle(task), "arguments", &list)) {
    ForEach(list, [&](void* item) {
      const char* text = nullptr;
      if (Dictionary_ItemGetStringPtr(list, item, &text)) items.push_back(Task_ExpandString(task, text));
    });
    return items;
  }
  const std::optional<std::string> text = Task_GetStringArgument(task, "arguments");
  if (!text) return items;
  const int count = CommandLine_GetFieldCount(text->c_str());
  for (int index = 0; index < count; ++index) {
    const char* start = nullptr;
    const char* end = nullptr;
    // A field with no characters is dropped, so the text form cannot yield an empty item.
    if (CommandLine_GetFieldBoundary(text->c_str(), index, nullptr, &start, &end) && end > start)
      items.emplace_back(start, end);
  }
  return items;
}

namespace {

bool HasSwitch(const std::vector<std::string>& items, std::string_view name) {
  for (const std::string& item : items)
    if (CommandLine_GetFieldName(item) == name) return true;
  return false;
}

// Whether field `index` of `text` is what the worker must receive for `item`:
// the item itself, or for a switch with a value, that switch with the value.
bool ReadsBack(const std::string& text, int index, const std::string& item) {
  // Two ways to pass. Either the parsed field equals the item, or the item is a switch with "="
  // whose name and value both agree with the delimited field. For "--skin=dark" that means name
  // "skin" and value "dark". An item without "=" has to match exactly.
  const std::optional<std::string> field = CommandLine_GetField(text.c_str(), index);
  if (!field) return false;
  if (*field == item) return true;
  const std::string_view name = CommandLine_GetFieldName(item);
  const char* start = nullptr;
  const char* end = nullptr;
  if (name.empty() || item.find('=') == std::string::npos ||
      !CommandLine_GetFieldBoundary(text.c_str(), index, nullptr, &start, &end))
    return false;
  const std::string_view delimited(start, static_cast<size_t>(end - start));
  return CommandLine_GetFieldName(delimited) == name &&
         CommandLine_GetFieldValue(delimited) == CommandLine_GetFieldValue(item);
}

}  // namespace

// The worker's argument text: the run's "arguments", the worker switches,
// and the skin, debug and verbose switches this process has and the
// arguments do not. Each item must read back as itself, so that no value
// adds a switch to a process with administrator rights; false otherwise.
bool RunElevatedArguments(const std::vector<std::string>& given, std::string* text) {
  std::vector<std::string> items = given;
  items.push_back("--debugfileid=elevated");
  items.push_back("--wfworker");
  items.push_back("--wfendpoint=-");
  items.push_back("--session=" + Analytics_GetSessionId());
  // The tests look at the given arguments, so a switch the run sets itself wins over the one this
  // process was started with.
  if (!HasSwitch(given, "skin")) {
    if (const std::optional<std::string> skin = CommandLine_GetFieldByName(nullptr, "skin", 0))
      items.push_back("--skin=" + *skin);
  }
  for (const char* flag : {"debug", "debugfile"}) {
    if (!HasSwitch(given, flag) && CommandLine_IsFieldSet(nullptr, flag)) items.push_back(std::string("--") + flag);
  }
  if (!HasSwitch(given, "verbose") && CommandLine_IsFieldSet(nullptr, "verbose")) {
    const std::optional<std::string> level = CommandLine_GetFieldByName(nullptr, "verbose", 0);
    // A level is passed on when this process has one; otherwise the bare switch is passed.
    items.push_back(level ? "--verbose=" + *level : std::string("--verbose"));
  }
  std::vector<char*> pointers;
  // The pointers are taken after the last push_back: adding another item could move the strings
  // and leave earlier pointers dangling.
  for (std::string& item : items) pointers.push_back(item.data());
  *text = CommandLine_Build(static_cast<int>(pointers.size()), pointers.data());
  // The count is compared first, because an item that split in two or vanished would shift every
  // later index. Two given arguments with no skin, debug or verbose switch make 2 + 4 = 6 items,
  // so the text must have exactly 6 fields.
  if (CommandLine_GetFieldCount(text->c_str()) != static_cast<int>(items.size())) return false;
  for (size_t index = 0; index < items.size(); ++index)
    if (!ReadsBack(*text, static_cast<int>(index), items[index])) return false;
  return true;
}

namespace {

// Asked for "name.rest": "{rest}" expanded in the context of the run's
// workflow's task "name". Every key succeeds; others keep the buffer.
bool ExpandInNamedTask(Task* task, void* user, const char* key, char* buffer, int size) {
  auto* run = static_cast<WorkflowRunStruct*>(user);
  const char* dot = std::strchr(key, '.');
  if (dot == nullptr || run->workflow == nullptr) return true;
  // A task name longer than 127 characters is cut there before the lookup.
  const std::string name(key, std::min<size_t>(static_cast<size_t>(dot - key), 127));
  Task* named = nullptr;
  if (!Workflow_FindTaskByName(run->workflow, name.c_str(), &named) || named == nullptr) {
    Task_Log(task, "Cannot find task %s for path evaluation", key);
    return true;
  }
  const std::string value = Task_ExpandString(named, std::string("{") + (dot + 1) + "}");
  if (size > 0) String_CopyLength(buffer, value.c_str(), size);
  return true;
}

// Starts the worker and begins the wait for its connection. It needs a running end point, because
// the one-time URL is taken from it first; both failure exits below withdraw that URL again before
// failing the run. The caller has already set awaiting_connected, without which OnWatch would stop
// at its first look.
void Launch(WorkflowRunStruct* run) {
  NotificationEndPoint* end_point = WorkflowRun_GetNotificationEndPointHandle();
  const std::string url = end_point->GetWebServerURL();
  std::string arguments;
  if (!RunElevatedArguments(WorkerItems(run->task), &arguments)) {
    end_point->RemoveWebServerURL(url.c_str());
    Fail(run, "Elevated arguments do not read back as given");
    return;
  }
  const std::string program = WorkflowApp_GetModuleFile();
  Task_Log(run->task, "Launching as elevated [%s]", program.c_str());
  // An earlier worker handle must be released before the pointer is overwritten, or it would be
  // lost along with its exit code.
  RunElevatedForgetWorker(run);
  run->worker = Process_Create();
  Process_SetApplicationName(run->worker, program.c_str());
  Process_SetArguments(run->worker, arguments.c_str());
  Process_SetWorkingDirectory(run->worker, Platform_GetCurrentDirectory().c_str());
  Process_SetElevationRights(run->worker, kProcessRightsElevated);
  Process_SetShowWindow(run->worker, false);
  // The one-time URL goes on the worker's standard input, one line.
  Pipe* input = Pipe_Create();
  // This process keeps the writing end; the worker reads the other as its standard input.
  Pipe_SetIsIn(input, false);
  void* stdin_spec = Dictionary_Create();
  // The process is given the pipe by instance id, so the pipe has to stay alive until the launch
  // has been made. It is released after the write, on success and failure alike.
  Dictionary_SetStringByKey(stdin_spec, "instanceId", Pipe_GetInstanceId(input));
  Process_SetStdin(run->worker, stdin_spec);
  Dictionary_Release(&stdin_spec);
  Task_SetStatusString(run->task, "path", program.c_str());
  Task_SetStatusString(run->task, "arguments", arguments.c_str());
  // Lets the run task's strings refer to other tasks of the workflow. The run is kept as a bare
  // pointer, so it must outlive any expansion that uses this callback.
  Task_SetExpandStringCallback(run->task, run, ExpandInNamedTask);
  Task_Log(run->task, "Launching process");
  Process_Dump(run->worker);
  const std::string line = url + "\n";
  // The order of the tests matters: nothing is written unless the process started and has a
  // positive id. A short write counts as a failed launch, since the worker would read an
  // incomplete URL.
  const bool launched = Process_Launch(run->worker) && Process_GetId(run->worker) > 0 &&
                        Pipe_Write(input, line.data(), static_cast<int>(line.size())) ==
                            static_cast<int>(line.size());
  Pipe_Release(&input);
  if (!launched) {
    end_point->RemoveWebServerURL(url.c_str());
    Fail(run, "Unable to launch the elevated worker");
    return;
  }
  // The process id is known only after the launch, so trust is given here, before control returns
  // to the main loop.
  end_point->TrustPid(Process_GetId(run->worker));
  run->connect_deadline = Time_GetCurrent() + kConnectSeconds;
  NotificationCenter_AddInstanceObserver(kWatchType, kWatchName, IdOf(run), run, OnWatch);
  WatchAgain(run);
}

// Builds the "Start" payload from the task, macros, analytics and progress entries, then fires it.
// The waiting observers are removed first, so neither the watch nor a second "Connected" acts on
// this run afterwards.
void HandOver(WorkflowRunStruct* run, bool announce) {
  RunElevatedStop(run);
  run->handed_over = true;
  // Raised for a newly connected worker, and before "Start", so the redirect settings go out ahead
  // of the run that may need them.
  if (announce) WebGet_RaiseRedirectConfig();
  Workflow* source = Task_GetWorkflowHandle(run->task);
  if (source == nullptr) source = run->workflow;
  void* payload = Dictionary_Create();
  // The counterpart of "canRemote" in WatchAgain: this "Start" is for the worker's side, not for
  // observers in this process.
  Dictionary_SetBooleanByKey(payload, "canLocal", false);

  void* remote = Dictionary_AddDictionary(payload, "_remote");
  Dictionary_Merge(remote, Task_GetDictionaryHandle(run->task), kDictionaryMergeOverwrite);
  // Removed from the merged copy; the task's own dictionary keeps these entries for when the run
  // completes here.
  for (const char* key : {"complete", "failure", "success"}) Dictionary_RemoveByKey(remote, key);
  if (const char* url = nullptr; Dictionary_GetStringPtrByKey(remote, "url", &url)) {
    // "{contentUrl}" is the worker's own: expand around it.
    const std::string text = url;
    const std::string macro = "{contentUrl}";
    std::string expanded;
    size_t from = 0;
    // With "{base}/get?u={contentUrl}&v={n}", the pieces "{base}/get?u=" and "&v={n}" are expanded
    // here while "{contentUrl}" between them is copied unchanged. A URL without that macro skips
    // the loop and is expanded whole below.
    for (size_t at = text.find(macro); at != std::string::npos; at = text.find(macro, from)) {
      expanded += Task_ExpandString(run->task, std::string_view(text).substr(from, at - from)) + macro;
      from = at + macro.size();
    }
    expanded += Task_ExpandString(run->task, std::string_view(text).substr(from));
    Dictionary_SetStringByKey(remote, "url", expanded);
  }

  // Later merges overwrite earlier ones: the workflow's macros, then the root task's, then the
  // run's own "macros". A key set in all three ends with the run's value.
  void* macros = Dictionary_AddDictionary(payload, "_macros");
  if (source != nullptr) {
    Dictionary_Merge(macros, Workflow_GetMacroDictionaryHandle(source), kDictionaryMergeOverwrite);
    if (Task* root = Workflow_GetRootTaskHandle(source, run->task); root != nullptr)
      Dictionary_Merge(macros, Task_GetMacroDictionaryHandle(root), kDictionaryMergeOverwrite);
  }
  void* own = nullptr;
  if (Dictionary_GetDictionaryByKey(Task_GetDictionaryHandle(run->task), "macros", &own)) {
    ForEach(own, [&](void* item) {
      const char* key = nullptr;
      const char* value = nullptr;
      if (Dictionary_ItemGetKeyPtr(own, item, &key) && Dictionary_ItemGetStringPtr(own, item, &value))
        Dictionary_SetStringByKey(macros, key, Task_ExpandString(run->task, value));
    });
  }
  // Removed last, so that none of the three sources can put this side's workflow location into the
  // worker's macros.
  for (const char* key : {"workflowUrl", "workflowPath", "workflowDirectory"}) Dictionary_RemoveByKey(macros, key);

  void* analytics = core::Analytics::Get().CopyGlobalProperties();
  if (analytics != nullptr) {
    Dictionary_Merge(Dictionary_AddDictionary(payload, "_analytics"), analytics, kDictionaryMergeOverwrite);
    Dictionary_Release(&analytics);
  }

  // Collects the workflow's child entries that have a "progressId". An entry with a
  // "progressWeight" of 0 is left out, while one without a weight counts as 1 and stays. Only the
  // strings named in kProgressKeys are copied.
  void* progress = Dictionary_AddDictionary(payload, "_progress");
  if (source != nullptr) {
    void* document = Workflow_GetDictionaryHandle(source);
    ForEach(document, [&](void* item) {
      void* entry = nullptr;
      const char* key = nullptr;
      const char* id = nullptr;
      if (!ChildDictionary(document, item, &entry) || !Dictionary_ItemGetKeyPtr(document, item, &key) ||
          !Dictionary_GetStringPtrByKey(entry, "progressId", &id))
        return;
      double weight = 1;
      const char* type = nullptr;
      if ((Dictionary_GetFloatByKey(entry, "progressWeight", &weight) && weight == 0) ||
          (Dictionary_GetStringPtrByKey(entry, "type", &type) && String_CompareWithoutCase(type, "progress")))
        return;
      void* added = nullptr;
      void* target = Dictionary_AddDictionary(progress, key, &added);
      // The private mark belongs to the item rather than its content, so it has to be carried over
      // separately.
      Dictionary_ItemSetPrivate(progress, added, Dictionary_ItemIsPrivate(document, item));
      for (const char* progress_key : kProgressKeys) {
        const char* value = nullptr;
        if (Dictionary_GetStringPtrByKey(entry, progress_key, &value))
          Dictionary_SetStringByKey(target, progress_key, value);
      }
    });
  }
  if (WorkflowApp_IsVerbose()) {
    // Masking changes the dictionary it is given, so it works on a copy; the worker still needs
    // the real values.
    void* copy = Dictionary_Create();
    Dictionary_Merge(copy, payload, kDictionaryMergeOverwrite);
    Task_MaskSecrets(copy);
    Dictionary_Dump(copy);
    Dictionary_Release(&copy);
  }
  Task_Log(run->task, "Handing the run to the elevated worker");
  NotificationCenter_Fire("WorkflowRun", "Start", IdOf(run), payload);
  Dictionary_Release(&payload);
}

bool OnRunning(void* user, const char*, const char*, const char*, void*) {
  auto* run = static_cast<WorkflowRunStruct*>(user);
  if (!run->awaiting_running) return true;
  // Cleared before launching, so a repeated "Running" cannot start a second worker and
  // RunElevatedStop does not remove this observer again.
  run->awaiting_running = false;
  ObserveEndPoint(run, "Running", OnRunning, false);
  Launch(run);
  return true;
}

bool OnConnected(void* user, const char*, const char*, const char*, void*) {
  HandOver(static_cast<WorkflowRunStruct*>(user), true);
  return true;
}

// While the launched worker has not connected: its end or the deadline
// fails the run.
bool OnWatch(void* user, const char*, const char*, const char*, void*) {
  auto* run = static_cast<WorkflowRunStruct*>(user);
  if (!run->awaiting_connected || run->worker == nullptr) return true;
  // The process state is refreshed before the exit code is read. The exit is tested ahead of the
  // deadline, so a worker that has ended is reported with its code even when time is also up.
  // Launched at 100.0, the run fails at the first look at or after 130.0.
  Process_Process(run->worker);
  int code = 0;
  if (Process_GetExitCode(run->worker, &code)) {
    if (NotificationEndPoint* end_point = WorkflowRun_GetNotificationEndPointHandle(); end_point != nullptr)
      end_point->ForgetPid(Process_GetId(run->worker));
    Task_Log(run->task, "Elevated worker exit code: %d", code);
    Fail(run, "The elevated worker ended before it connected");
    return true;
  }
  if (Time_GetCurrent() >= run->connect_deadline) {
    Fail(run, "The elevated worker did not connect in time");
    return true;
  }
  WatchAgain(run);
  return true;
}

bool OnTaskComplete(void* user, const char*, const char*, const char*, void*) {
  // The task completed by some other way while the worker was awaited, so the wait is dropped
  // without adding an error.
  RunElevatedStop(static_cast<WorkflowRunStruct*>(user));
  return true;
}

}  // namespace

// Takes one of three roads: a connected end point gets the run at once, a running one gets a
// worker launched, and a stopped one is started first, with the launch following from OnRunning.
void RunElevated(WorkflowRunStruct* run) {
  NotificationEndPoint* end_point = WorkflowRun_GetNotificationEndPointHandle();
  if (end_point == nullptr) {
    Fail(run, "No end point for an elevated run");
    return;
  }
  if (end_point->IsConnected()) {
    HandOver(run, false);
    return;
  }
  NotificationCenter_AddInstanceObserver("Task", "Complete", IdOf(run), run, OnTaskComplete);
  // Flag and observer are set before Launch, because a failing launch cleans up through
  // RunElevatedStop, which relies on the flag.
  run->awaiting_connected = true;
  ObserveEndPoint(run, "Connected", OnConnected, true);
  if (end_point->IsRunning()) {
    Launch(run);
    return;
  }
  run->awaiting_running = true;
  // Observed before Start, so that a "Running" raised during the call is not missed.
  ObserveEndPoint(run, "Running", OnRunning, true);
  end_point->Start();
}

// Ends the wait but leaves the worker handle alone, so its exit code can still be read later. The
// flags tell which end point observers exist; a second call finds both false. A watch already
// scheduled still fires, but no longer finds this observer.
void RunElevatedStop(WorkflowRunStruct* run) {
  if (run->awaiting_connected) ObserveEndPoint(run, "Connected", OnConnected, false);
  if (run->awaiting_running) ObserveEndPoint(run, "Running", OnRunning, false);
  run->awaiting_connected = false;
  run->awaiting_running = false;
  NotificationCenter_RemoveInstanceObserver(kWatchType, kWatchName, IdOf(run), run, OnWatch);
  NotificationCenter_RemoveInstanceObserver("Task", "Complete", IdOf(run), run, OnTaskComplete);
}

// Drops the worker handle without waiting. If the worker has ended, its exit code becomes this
// process's own, and a nonzero code is logged as an error.
void RunElevatedForgetWorker(WorkflowRunStruct* run) {
  if (run->worker == nullptr) return;
  Process_Process(run->worker);
  int code = 0;
  if (Process_GetExitCode(run->worker, &code)) {
    WorkflowApp_SetExitCode(code);
    if (code == 0) {
      LOG_INFO("Workflow worker exit code - %d", code);
    } else {
      LOG_ERROR("Workflow worker exit code - %d", code);
    }
  } else {
    LOG_INFO("Workflow worker is running, not waiting for exit");
  }
  Process_Release(&run->worker);
}

}  // namespace workflow::impl
