// The Launch task: one program started through Process (its argument text
// split into argv, never read by a shell), completing at once, when its
// window shows, or when it has exited; its standard output optionally
// captured through a private FIFO, read on every main-loop pass until the
// program has exited and a read finds the FIFO empty. Exit codes and
// captured texts become success, warnings or errors through the maps of the
// task's arguments. From root, a program without "elevationRights" runs as
// the console user ("AsInvoker" keeps root).
#include "workflow/tasks/launch.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/data/dictionary.h"
#include "core/desktop/window.h"
#include "core/platform/platform-dirs.h"
#include "core/process/pipe.h"
#include "core/process/process.h"
#include "core/runtime/time.h"
#include "core/text/str.h"
#include "workflow/tasks/handler.h"
#include "workflow/tasks/program-arguments.h"
#include "workflow/tasks/tasks.h"

namespace {

// Self compares this tag, so a handle of another handler type is not mistaken for a Launch.
constexpr uint32_t kLaunchTaskTag = 0xb1e6b76d;
constexpr int kReadBlock = 4028;
constexpr int kVisibleRetryMs = 500;

// The state of one run. OnStart fills it and starts the process, OnPass polls the process and the
// pipe, Judge turns the result into errors or warnings, and FireComplete leads to
// OnLaunchComplete, which completes the task.
struct Launch : TaskHandler {
  Process* process = nullptr;
  Pipe* pipe = nullptr;
  std::string pipe_name;
  std::string output;
  double visible_deadline = 0;
  // The three wait flags are not cleared by Reset, since OnStart assigns each of them again. The
  // last flag records that the result was accepted as a success.
  bool wait_visible = false, capture = false, wait_exit = false, matched = false;
  // The program's completion record, held while the FIFO is drained.
  bool exited = false;
  // Set once completion is queued; from then on later process events, passes and window checks are
  // ignored.
  bool completing = false;
  void* completion = nullptr;

  ~Launch() { Reset(); }
  // Drops what belongs to one run. Observers are keyed by the process's instance id, so
  // DropProcessObservers has to come first, while the process still exists.
  void Reset() {
    if (process != nullptr) Process_Release(&process);
    if (pipe != nullptr) Pipe_Release(&pipe);
    if (completion != nullptr) Dictionary_Release(&completion);
    pipe_name.clear();
    output.clear();
    matched = exited = completing = false;
  }
};

Launch* Self(void* user) { return TaskHandler_Check<Launch>(user, kLaunchTaskTag); }

bool LogToTask(void* user, const char* format, ...) {
  va_list args;
  va_start(args, format);
  Task_LogV(static_cast<Task*>(user), format, args);
  va_end(args);
  return true;
}

// Lets the task's texts refer to the program's path and arguments as the process holds them.
// Before a process exists the key is left unresolved.
bool ExpandKey(Task*, void* user, const char* key, char* buffer, int size) {
  Launch* launch = Self(user);
  if (launch->process == nullptr || key == nullptr) return false;
  const char* value = nullptr;
  if (String_CompareWithoutCase(key, "path")) value = Process_GetApplicationName(launch->process);
  if (String_CompareWithoutCase(key, "arguments")) value = Process_GetArguments(launch->process);
  if (value == nullptr) return false;
  // Cuts a value that does not fit and still terminates it: a size of 8 turns "/usr/bin/x" into
  // "/usr/bi".
  std::snprintf(buffer, static_cast<size_t>(size), "%s", value);
  return true;
}

// May be called from several places, but queues completion once per run. The zero delay keeps
// OnLaunchComplete, which removes observers, from running inside the callback that led here.
void FireComplete(Launch* launch) {
  if (launch->completing) return;
  launch->completing = true;
  NotificationCenter_FireAfterDelay("Launch", "Complete", TaskHandler_Id(launch), 0, nullptr);
}

// The exit code maps' keys: numbers in source notation (strtol base 0).
struct MapScan {
  Task* task;
  int code;
  // True treats a key as a bit mask, where one shared bit is a hit; false asks for equality.
  bool flags;
  bool warning;
  bool hit = false;
};

// Adds the text of the first matching entry of one map, as a warning or an error. With flags, code
// 6 matches the key "0x4" but not "0x1"; without them it matches only a key equal to 6. In base 0,
// "0x10" is 16 and "010" is 8.
void ScanMap(Task* task, const char* key, int code, bool flags, bool warning) {
  void* map = Dictionary_Create();
  if (Task_GetDictionaryArgument(task, key, map)) {
    MapScan scan{task, code, flags, warning};
    Dictionary_EnumerateKeyString(map, &scan, [](void* user, const char* name, const char* id) {
      auto* s = static_cast<MapScan*>(user);
      // The enumeration is not stopped after a hit; the remaining entries are passed over here.
      if (s->hit || name == nullptr) return true;
      char* end = nullptr;
      const long value = std::strtol(name, &end, 0);
      // No digits were read, so a key such as "other" is skipped instead of counting as 0.
      if (end == name) return true;
      const bool match = s->flags ? (value & s->code) != 0 : value == s->code;
      if (!match) return true;
      s->hit = true;
      const std::string expanded = Task_ExpandString(s->task, id);
      if (s->warning) {
        Task_AddWarning(s->task, expanded.c_str());
      } else {
        Task_AddError(s->task, expanded.c_str());
      }
      return true;
    });
  }
  Dictionary_Release(&map);
}

// The texts of a text-or-list argument (a number counts as its text), each
// expanded. Only a list is read as one: a text is never decoded as JSON.
std::vector<std::string> TextList(Task* task, const char* key) {
  std::vector<std::string> texts;
  int type = kDictionaryTypeNull;
  Task_GetArgumentType(task, key, &type);
  void* list = Dictionary_Create();
  if (type == kDictionaryTypeList && Task_GetDictionaryArgument(task, key, list) && !Dictionary_IsEmpty(list)) {
    void* root = Dictionary_SkipRootContainer(list);
    void* item = nullptr;
    for (bool more = Dictionary_ItemGetFirst(root, &item); more; more = Dictionary_ItemGetNext(root, item, &item)) {
      const char* text = nullptr;
      int length = 0;
      // Items that yield no text are left out of the result.
      if (Dictionary_ItemGetBufferPtr(root, item, &text, &length)) {
        texts.push_back(Task_ExpandString(task, std::string_view(text, static_cast<size_t>(length))));
      }
    }
  } else if (std::optional<std::string> text = Task_GetStringArgument(task, key)) {
    // Already expanded by the argument call, unlike the list items above, so it is not expanded
    // again.
    texts.push_back(*text);
  }
  Dictionary_Release(&list);
  return texts;
}

// Decides the result of a finished run from its completion record and the captured output. Checks
// run from specific to general: a failed launch, then the success and output arguments, then the
// exit code maps, and last the unknown-code error.
void Judge(Launch* launch, void* record) {
  Task* task = launch->task;
  bool successful = false;
  int64_t exit_code = 0;
  Dictionary_GetBooleanByKey(record, "successful", &successful);
  Dictionary_GetInt64ByKey(record, "exitCode", &exit_code);
  const int code = static_cast<int>(exit_code);
  Task_SetStatusNumber(task, "exitCode", code);
  Task_Log(task, "Successful %d ExitCode 0x%04x (%d)", successful ? 1 : 0, code, code);
  if (launch->capture) {
    Task_Log(task, "Output: %s", launch->output.c_str());
    if (!launch->output.empty()) Task_SetStatusString(task, "output", launch->output.c_str());
  }
  if (!successful) {
    // An error already on the task is kept as the cause; the general one is added only when there
    // is none.
    if (Task_GetErrorCount(task) == 0) {
      const bool elevated = (Process_GetElevationRights(launch->process) & 1) != 0;
      Task_AddError(task, elevated ? "Launch_Error_RunElevated" : "Launch_Error_Run");
    }
    return;
  }
  // The record's code is the program's: the handle answers it only for
  // children it reaps itself.
  const int process_code = code;
  // With "successCode" present, neither "successOutput" nor "errorOutputMap" is consulted.
  if (Task_HasArgument(task, "successCode")) {
    for (const std::string& text : TextList(task, "successCode")) {
      char* end = nullptr;
      const long value = std::strtol(text.c_str(), &end, 0);
      // The whole text has to be a number: "0x10" and "16" both match exit code 16, while "16x"
      // does not.
      if (end != text.c_str() && *end == '\0' && value == process_code) {
        launch->matched = true;
        break;
      }
    }
  } else {
    if (Task_HasArgument(task, "successOutput")) {
      for (const std::string& text : TextList(task, "successOutput")) {
        // One text found anywhere in the output is enough.
        if (launch->output.find(text) != std::string::npos) launch->matched = true;
      }
    }
    void* map = Dictionary_Create();
    if (Task_GetDictionaryArgument(task, "errorOutputMap", map)) {
      struct Scan {
        Launch* launch;
        bool hit = false;
      } scan{launch};
      Dictionary_EnumerateKeyString(map, &scan, [](void* user, const char* text, const char* id) {
        auto* s = static_cast<Scan*>(user);
        if (s->hit) return true;
        // An entry without a text matches whatever the output is. Only the first hit adds its
        // error.
        if (text == nullptr || s->launch->output.find(text) != std::string::npos) {
          s->hit = true;
          Task_AddError(s->launch->task, Task_ExpandString(s->launch->task, id).c_str());
        }
        return true;
      });
    }
    Dictionary_Release(&map);
  }
  if (launch->matched) return;
  // An exit code of 0 with no error recorded counts as a success, and the maps are not read.
  if (Task_GetErrorCount(task) > 0 || code != 0) {
    // All four maps are scanned, and a hit in one does not stop the others: code 6 with "2" in
    // warningFlagsMap and "6" in errorMap adds both a warning and an error.
    ScanMap(task, "warningFlagsMap", process_code, true, true);
    ScanMap(task, "errorFlagsMap", process_code, true, false);
    ScanMap(task, "warningMap", process_code, false, true);
    ScanMap(task, "errorMap", process_code, false, false);
    // A code that no map explains must not pass silently, so it becomes an error of its own.
    if (Task_GetErrorCount(task) == 0 && Task_GetWarningCount(task) == 0) Task_AddError(task, "Launch_Error_UnknownCode");
  } else {
    launch->matched = true;
  }
}

// Judging comes before completion is queued, so the status values and errors are on the task when
// observers of "Complete" look at it.
void Finish(Launch* launch) {
  Judge(launch, launch->completion);
  FireComplete(launch);
}

bool OnProcessComplete(void* user, const char*, const char*, const char*, void* payload) {
  Launch* launch = Self(user);
  // Only the first completion record of a run counts, and none does once the task is completing.
  if (launch->exited || launch->completing) return true;
  launch->exited = true;
  // Copied because the record may be needed on later passes, after this notification and its
  // payload are gone.
  launch->completion = TaskHandler_CopyDictionary(payload);
  // A capture ends once the FIFO is drained (the pass below).
  if (!launch->capture) Finish(launch);
  return true;
}

bool OnPass(void* user, const char*, const char*, const char*, void*) {
  Launch* launch = Self(user);
  // The pass is observed from the handler's creation, so it can run before there is a process.
  if (launch->process == nullptr || launch->completing) return true;
  // Polled before the pipe is read: the exit may be noticed in this call, and the read below still
  // collects what the program wrote before it ended.
  Process_Process(launch->process);
  if (!launch->capture || launch->pipe == nullptr) return true;
  char buffer[kReadBlock + 1];
  // One block at most per pass, which keeps the main loop responsive. If 10000 bytes are waiting
  // and blocks come full, three passes read 4028, 4028 and 1944 bytes, and a fourth finds nothing.
  const int read = Pipe_Read(launch->pipe, buffer, kReadBlock);
  if (read > 0) {
    launch->output.append(buffer, static_cast<size_t>(read));
    // Fired after the append, so an observer that calls Launch_GetOutput already sees the new
    // text.
    NotificationCenter_Fire("Launch", "Output", TaskHandler_Id(launch), nullptr);
  } else if (launch->exited) {
    // An empty read ends the run only after the exit; before that the program may simply have
    // nothing to say yet.
    Finish(launch);
  }
  return true;
}

// Checks for a window of the process and queues itself again until one shows or the deadline
// passes. Either way the task then completes, with no error for a timeout.
bool OnVisible(void* user, const char*, const char*, const char*, void*) {
  Launch* launch = Self(user);
  // A check queued earlier can still arrive after the run has ended for another reason, such as
  // the program's exit.
  if (launch->completing || launch->process == nullptr) return true;
  const int pid = Process_GetId(launch->process);
  if (Time_GetCurrent() < launch->visible_deadline && Platform_FindWindow(nullptr, nullptr, true, pid) == 0) {
    return NotificationCenter_FireAfterDelay("Launch", "Visible", TaskHandler_Id(launch), kVisibleRetryMs, nullptr);
  }
  FireComplete(launch);
  return true;
}

bool OnReady(void* user, const char*, const char*, const char*, void* payload) {
  Launch* launch = Self(user);
  Task* task = launch->task;
  int64_t id = 0;
  Dictionary_GetInt64ByKey(payload, "id", &id);
  Task_SetStatusNumber(task, "processId", static_cast<double>(id));
  // Waiting for the exit outranks waiting for a window: with both asked for, or with a capture,
  // the window is not looked for.
  if (launch->wait_exit || launch->capture) {
    Task_Log(task, "Waiting for process to exit%s", launch->capture ? " to capture output" : "");
  } else if (launch->wait_visible) {
    Task_Log(task, "Waiting for process window");
    double timeout = 10;
    if (Task_HasArgument(task, "waitForVisibleTimeout")) Task_GetNumberArgument(task, "waitForVisibleTimeout", &timeout);
    launch->visible_deadline = Time_GetCurrent() + timeout;
    TaskHandler_Observe(launch, "Launch", "Visible", TaskHandler_Id(launch), OnVisible);
    // The first check is made directly, so a window already there costs no delay; the observer
    // above serves the retries.
    OnVisible(launch, nullptr, nullptr, nullptr, nullptr);
  } else {
    Task_Log(task, "Not waiting for process to exit");
    // The task ends while the program runs on, so its exit code is not judged.
    FireComplete(launch);
  }
  return true;
}

// The id has to be that of the process the observers were registered for, so this runs before the
// process is released or replaced.
void DropProcessObservers(Launch* launch) {
  if (launch->process == nullptr) return;
  const char* id = Process_GetInstanceId(launch->process);
  TaskHandler_Unobserve(launch, TaskObserverKind::kInstance, "Process", "Ready", id, OnReady);
  TaskHandler_Unobserve(launch, TaskObserverKind::kInstance, "Process", "Complete", id, OnProcessComplete);
}

// The end of every path through FireComplete. It removes the observers of the run, so that a
// program still running, or a window check still queued, no longer reaches this handler.
bool OnLaunchComplete(void* user, const char*, const char*, const char*, void*) {
  Launch* launch = Self(user);
  Task_Complete(launch->task, nullptr);
  TaskHandler_Unobserve(launch, TaskObserverKind::kProcess, nullptr, nullptr, TaskHandler_TaskId(launch), OnPass);
  TaskHandler_Unobserve(launch, TaskObserverKind::kInstance, "Launch", "Visible", TaskHandler_Id(launch), OnVisible);
  DropProcessObservers(launch);
  return true;
}

bool OpenCapture(Launch* launch) {
  launch->pipe = Pipe_Create();
  // A fresh name for each capture keeps launches running side by side from sharing a FIFO.
  launch->pipe_name = String_Guid(false);
  Pipe_SetName(launch->pipe, launch->pipe_name.c_str());
  Pipe_SetBufferSize(launch->pipe, 1024);
  Pipe_SetOpenExisting(launch->pipe, false);
  Pipe_SetIsIn(launch->pipe, true);
  if (!Pipe_Open(launch->pipe)) return false;
  void* stream = Dictionary_Create();
  // The process is told of the pipe by instance id, so the pipe has to be open before this and
  // held by the handler while the program writes.
  Dictionary_SetStringByKey(stream, "instanceId", Pipe_GetInstanceId(launch->pipe));
  const bool attached = Process_SetStdout(launch->process, stream);
  Dictionary_Release(&stream);
  return attached;
}

bool OnStart(void* user, const char*, const char*, const char*, void*) {
  Launch* launch = Self(user);
  Task* task = launch->task;
  if (!TaskHandler_Require(task, "path")) return true;
  // This order matters: the observers are found through the old process's id, which Reset
  // releases.
  DropProcessObservers(launch);
  launch->Reset();
  launch->process = Process_Create();
  Process_SetLogCallback(launch->process, task, LogToTask);
  const char* id = Process_GetInstanceId(launch->process);
  // Observed before the launch, so that a program that starts or ends at once is not missed.
  TaskHandler_Observe(launch, "Process", "Ready", id, OnReady);
  TaskHandler_Observe(launch, "Process", "Complete", id, OnProcessComplete);

  if (std::optional<std::string> directory = Task_GetStringArgument(task, "workingDirectory")) {
    Process_SetWorkingDirectory(launch->process, directory->c_str());
  }
  const std::string path = Task_GetStringArgument(task, "path").value_or("");
  const std::string arguments = TaskProgram_Arguments(task, "arguments");
  Process_SetApplicationName(launch->process, path.c_str());
  if (!arguments.empty()) Process_SetArguments(launch->process, arguments.c_str());
  Task_SetStatusString(task, "path", path.c_str());
  Task_SetStatusString(task, "arguments", arguments.c_str());
  // Set only when the argument is given; otherwise the process keeps its own default rights.
  if (std::optional<std::string> rights = Task_GetStringArgument(task, "elevationRights")) {
    Process_SetElevationRights(launch->process, Process_TranslateRightsString(rights->c_str()));
  }
  bool show = false;
  // The call tells whether the argument is present, so without it the process's own window setting
  // stands.
  if (Task_GetBooleanArgument(task, "showWindow", &show)) Process_SetShowWindow(launch->process, show);
  launch->wait_exit = Task_GetBooleanArgument(task, "waitForExit", false);
  // Both output arguments imply a capture, since Judge searches the captured text for them.
  launch->capture = Task_GetBooleanArgument(task, "captureOutput", false) || Task_HasArgument(task, "successOutput") ||
                    Task_HasArgument(task, "errorOutputMap");
  launch->wait_visible = Task_GetBooleanArgument(task, "waitForVisible", false);
  // The program is not started when its output cannot be captured. Judge does not run on this
  // path, so the error is added here.
  if (launch->capture && !OpenCapture(launch)) {
    Task_Log(task, "Unable to open the output pipe");
    Task_AddError(task, "Launch_Error_Run");
    FireComplete(launch);
    return true;
  }
  Task_Log(task, "Launching process");
  Process_Dump(launch->process);
  // The result is not read here: OnReady and OnProcessComplete report how the launch went.
  Process_Launch(launch->process);
  return true;
}

}  // namespace

const std::string& Launch_GetOutput(void* handler) { return Self(handler)->output; }

// Also used by PKGTask_Create on its own task. That handler observes the start first, so the
// arguments are already rewritten when OnStart reads them here.
void* LaunchTask_Create(Task* task) {
  Launch* launch = TaskHandler_New<Launch>(kLaunchTaskTag, task);
  TaskHandler_ObserveStart(launch, OnStart);
  // Keyed by the handler's id, not the task's, so each launch hears only its own completion.
  TaskHandler_Observe(launch, "Launch", "Complete", TaskHandler_Id(launch), OnLaunchComplete);
  TaskHandler_ObserveProcess(launch, TaskHandler_TaskId(launch), OnPass);
  Task_SetExpandStringCallback(task, launch, ExpandKey);
  return launch;
}
