// Process tasks: Open, ProgramOpen and ProcessOpen (through the desktop's
// opener), ProgramIsOpen and ProcessIsOpen, ProgramClose and ProcessClose,
// and ProcessList (a sub-action per running process).
//
// A close holds the process through a process descriptor from the moment it
// is looked up, so the forced end after the wait can never hit another
// process that took over the id. Ids that are no whole positive number, and
// this process's own id, are refused before anything is signalled.
#include <cmath>
#include <string>

#include "core/data/dictionary.h"
#include "core/files/path.h"
#include "core/platform/platform-process.h"
#include "core/runtime/time.h"
#include "core/text/str.h"
#include "workflow/tasks/handler.h"
#include "workflow/tasks/program-arguments.h"
#include "workflow/tasks/tasks.h"

namespace {

// Runs desktop and process actions for tasks, each through a handler whose start callback reads
// the arguments and finishes the task or runs a named result action. Opening and the running check
// are done within that one callback. Closing may outlive it: the handler keeps the process and a
// deadline, and OnClosePass is called until EndClose settles the result. Listing steps through a
// cursor, with NextEntry handing itself on as what follows each "forEach" run. The tag given at
// creation must be the one the callbacks check.
constexpr uint32_t kProcessOpenTag = 0x33e61d52;
constexpr uint32_t kProcessIsOpenTag = 0x383c1dc4;
constexpr uint32_t kProcessCloseTag = 0xb3b657ff;
constexpr uint32_t kProcessListTag = 0x58be7858;

bool OnOpenStart(void* user, const char*, const char*, const char*, void*) {
  Task* task = TaskHandler_Check<TaskHandler>(user, kProcessOpenTag)->task;
  if (!TaskHandler_Require(task, "path")) return true;
  const std::string path = Task_GetStringArgument(task, "path").value_or("");
  const std::string arguments = TaskProgram_Arguments(task, "arguments");
  Task_SetStatusString(task, "path", path.c_str());
  Task_SetStatusString(task, "arguments", arguments.c_str());
  Task_Log(task, "Opening - %s %s", path.c_str(), arguments.c_str());
  // A refused open only adds an error; the task still completes below.
  if (!Platform_ShellOpen(path.c_str(), arguments.c_str())) Task_AddError(task, "ProcessOpen_Error_Shell");
  return Task_Complete(task, nullptr);
}

// A process id argument: a whole number from 1 up that is not this
// process's own id; zero and negative ids name groups or every process.
bool ReadProcessId(Task* task, const char* key, int* pid) {
  double value = 0;
  if (!Task_GetNumberArgument(task, key, &value)) return false;
  // Written as a negated range so that NaN, which fails every comparison, is refused too. The
  // upper bound is the largest int, which keeps the cast below defined; 12.5 fails the floor test.
  if (!(value >= 1 && value <= 2147483647.0) || std::floor(value) != value) return false;
  *pid = static_cast<int>(value);
  // The id is already stored when this process's own id is refused, so callers must go by the
  // result and not by `*pid`.
  return *pid != Platform_GetCurrentProcessId();
}

struct IsOpenTask : TaskHandler {};

// Answers by path when there is one, otherwise by id, and runs "running" or "notRunning". Unlike a
// close, a fractional id is not refused here, as nothing is signalled.
bool OnIsOpenStart(void* user, const char*, const char*, const char*, void*) {
  Task* task = TaskHandler_Check<IsOpenTask>(user, kProcessIsOpenTag)->task;
  int pid = -1;
  bool running = false;
  double number = 0;
  if (Task_HasArgument(task, "path")) {
    const std::string path = Path_Resolve(std::string_view(Task_GetStringArgument(task, "path").value_or("")));
    Task_Log(task, "Checking for process - %s", path.c_str());
    running = Platform_FindProcess(path.c_str(), &pid) && pid > 0;
  } else if (Task_HasArgument(task, "id") && Task_GetNumberArgument(task, "id", &number)) {
    // The cast cuts toward zero, so 812.9 looks up 812. An infinite, NaN or too large number
    // becomes 0, which the test below treats as not running.
    pid = std::isfinite(number) && std::fabs(number) < 2147483647.0 ? static_cast<int>(number) : 0;
    Task_Log(task, "Checking for process - %d", pid);
    PlatformProcess* process = nullptr;
    if (pid > 0 && Platform_ProcessGetById(pid, &process)) {
      running = Platform_ProcessIsRunning(process);
      Platform_ProcessDelete(&process);
    }
  } else {
    // An "id" that cannot be read as a number ends here as well, just like a missing one.
    return TaskHandler_FailMissing(task, "path/id argument not defined");
  }
  if (!running) return TaskHandler_RunResult(task, "notRunning");
  Task_Log(task, "Found process id - %d", pid);
  void* record = Dictionary_Create();
  Dictionary_SetIntByKey(record, "processId", pid);
  Dictionary_SetIntByKey(record, "id", pid);
  // The ids go into the status before the "running" action starts, so that the action can use
  // them.
  Task_SetStatusWithDictionary(task, record);
  Dictionary_Release(&record);
  return TaskHandler_RunResult(task, "running");
}

// `process` is held from the look-up until EndClose or the destructor, which covers a task
// destroyed in mid-wait. `deadline` is a point on the Time_GetCurrent clock, not a duration.
struct CloseTask : TaskHandler {
  PlatformProcess* process = nullptr;
  double deadline = 0;
  int exit_code = 0;
  ~CloseTask() {
    if (process != nullptr) Platform_ProcessDelete(&process);
  }
};

bool OnClosePass(void* user, const char*, const char*, const char*, void*);

// The common way out once a process is held: it stops the passes, gives up the process and runs
// the result. The immediate paths of OnCloseStart use it too, before anything is observed.
bool EndClose(CloseTask* close, bool closed) {
  TaskHandler_Unobserve(close, TaskObserverKind::kProcess, nullptr, nullptr, TaskHandler_TaskId(close), OnClosePass);
  if (close->process != nullptr) Platform_ProcessDelete(&close->process);
  Task_Log(close->task, closed ? "Closed" : "Not closed");
  return TaskHandler_RunResult(close->task, closed ? "closed" : "notClosed");
}

bool OnClosePass(void* user, const char*, const char*, const char*, void*) {
  auto* close = TaskHandler_Check<CloseTask>(user, kProcessCloseTag);
  if (close->process == nullptr) return true;
  // Looked at before the deadline, so a process that went away by itself just in time counts as
  // closed and is not ended by force.
  if (!Platform_ProcessIsRunning(close->process)) return EndClose(close, true);
  if (Time_GetCurrent() < close->deadline) return true;
  Task_Log(close->task, "Terminating process - %d", Platform_ProcessGetId(close->process));
  // The argument is evaluated before EndClose runs, so the process is still held while it is being
  // ended.
  return EndClose(close, Platform_ProcessForceTerminate(close->process, close->exit_code));
}

bool OnCloseStart(void* user, const char*, const char*, const char*, void*) {
  auto* close = TaskHandler_Check<CloseTask>(user, kProcessCloseTag);
  Task* task = close->task;
  // "processId" wins over "id". With neither present, the message below names "id".
  const char* key = Task_HasArgument(task, "processId") ? "processId" : "id";
  if (!Task_HasArgument(task, key)) {
    return TaskHandler_FailMissing(task, (std::string(key) + " argument not defined").c_str());
  }
  int pid = 0;
  if (!ReadProcessId(task, key, &pid)) {
    Task_Log(task, "Unable to evaluate process id");
    return TaskHandler_FailWith(task, "Task_Error_InvalidArg");
  }
  double wait = 0;
  Task_GetNumberArgument(task, "waitForClose", &wait);
  // Short waits are raised to one second: 0.2 becomes 1. Zero, negative and absent values stay as
  // they are and mean no wait.
  if (wait > 0 && wait < 1) wait = 1;
  double code = 0;
  Task_GetNumberArgument(task, "exitCode", &code);
  // Used only for a forced end; a code that is not finite or does not fit an int becomes 0.
  close->exit_code = std::isfinite(code) && std::fabs(code) < 2147483647.0 ? static_cast<int>(code) : 0;
  // A well-formed id without a process is an ordinary "notClosed" result, whereas a malformed one
  // failed above.
  if (!Platform_ProcessGetById(pid, &close->process)) {
    Task_Log(task, "Not closed");
    return TaskHandler_RunResult(task, "notClosed");
  }
  if (!(wait > 0)) {
    Task_Log(task, "Terminating process - %d", pid);
    return EndClose(close, Platform_ProcessForceTerminate(close->process, close->exit_code));
  }
  Task_Log(task, "Wait %.02f sec for closing process - %d", wait, pid);
  // With a wait, the process is first asked to end. If even the request fails, the result is
  // "notClosed" and no force follows.
  if (!Platform_ProcessTerminate(close->process)) return EndClose(close, false);
  Task_Log(task, "Waiting %.02f seconds for PID closed - %d", wait, pid);
  // Must be set before observing, because the pass compares the clock with it.
  close->deadline = Time_GetCurrent() + wait;
  return TaskHandler_ObserveProcess(close, TaskHandler_TaskId(close), OnClosePass);
}

// `entry` is one step ahead: it holds the next candidate while `has_entry` is true. A `parent_id`
// of 0 and an empty pattern each mean no filter. `status` is one record reused for each process
// listed.
struct ListTask : TaskHandler {
  PlatformProcessFind* cursor = nullptr;
  PlatformFind entry;
  bool has_entry = false;
  void* status = nullptr;
  int parent_id = 0;
  std::string pattern;
  bool pattern_has_separator = false;
  ListTask() { status = Dictionary_Create(); }
  ~ListTask() {
    if (cursor != nullptr) Platform_ProcessFindClose(&cursor);
    Dictionary_Release(&status);
  }
};

bool Passes(const ListTask* list, const PlatformFind& entry) {
  if (list->parent_id != 0 && entry.parent_process_id != list->parent_id) return false;
  if (list->pattern.empty()) return true;
  const std::string_view path = entry.name;
  const std::string directory(Path_RemoveFilename(path));
  if (list->pattern_has_separator) {
    return String_CompareWildcardWithoutCase(Path_FixSlash(directory, false), list->pattern.c_str()) ||
           String_CompareWildcardWithoutCase(path, list->pattern.c_str());
  }
  return String_CompareWildcardWithoutCase(Path_ParseFilename(path, false), list->pattern.c_str());
}

// Publishes one matching process, runs "forEach" and is called again afterwards, so the list
// advances one action at a time.
bool NextEntry(Task* task, void* user, void*) {
  auto* list = TaskHandler_Check<ListTask>(user, kProcessListTag);
  while (list->has_entry && !Passes(list, list->entry)) {
    list->has_entry = Platform_ProcessFindNext(list->cursor, &list->entry);
  }
  if (!list->has_entry) {
    if (list->cursor != nullptr) Platform_ProcessFindClose(&list->cursor);
    Task_Log(task, "End of list");
    return Task_SubAction_Complete(task, nullptr, nullptr);
  }
  const PlatformFind& entry = list->entry;
  if (Task_IsVerbose(task)) Task_Log(task, "Enumerating - %s (%d)", entry.name.c_str(), entry.process_id);
  void* record = list->status;
  Dictionary_SetStringByKey(record, "path", entry.name.c_str());
  Dictionary_SetStringByKey(record, "name", std::string(Path_ParseFilename(entry.name, false)).c_str());
  Dictionary_SetStringByKey(record, "directory", std::string(Path_RemoveFilename(std::string_view(entry.name))).c_str());
  Dictionary_SetIntByKey(record, "id", entry.process_id);
  Dictionary_SetIntByKey(record, "parentId", entry.parent_process_id);
  Dictionary_SetIntByKey(record, "processId", entry.process_id);
  Dictionary_SetIntByKey(record, "processParentId", entry.parent_process_id);
  Task_SetStatusWithDictionary(task, record);
  // `entry` refers to this same storage, so the record must be filled before the step. Stepping
  // before the action leaves the state ready for the next call.
  list->has_entry = Platform_ProcessFindNext(list->cursor, &list->entry);
  return Task_RunSubAction(task, "forEach", list, NextEntry);
}

bool OnListStart(void* user, const char*, const char*, const char*, void*) {
  auto* list = TaskHandler_Check<ListTask>(user, kProcessListTag);
  Task* task = list->task;
  if (!TaskHandler_Require(task, "forEach")) return true;
  double parent = 0;
  if (Task_HasArgument(task, "parentId") && Task_GetNumberArgument(task, "parentId", &parent)) {
    // A parent id that is unusable as an int becomes 0 and so lists everything. When "parentId" is
    // read, "path" is ignored.
    list->parent_id = std::isfinite(parent) && std::fabs(parent) < 2147483647.0 ? static_cast<int>(parent) : 0;
    Task_Log(task, "Listing all child processes - %d", list->parent_id);
  } else if (std::string path = Task_GetStringArgument(task, "path").value_or(""); !path.empty()) {
    list->pattern = Path_Fix(path, 0);
    list->pattern_has_separator = list->pattern.find_first_of("/\\") != std::string::npos;
    Task_Log(task, "Listing all processes running from directory - %s", list->pattern.c_str());
  } else {
    Task_Log(task, "Listing all processes");
  }
  // If nothing is found, NextEntry goes straight to the end of the list and "forEach" never runs.
  list->has_entry = Platform_ProcessFindFirst(&list->entry, &list->cursor);
  return NextEntry(task, list, nullptr);
}

}  // namespace

void* ProcessOpenTask_Create(Task* task) {
  return TaskHandler_CreateStarting<TaskHandler, kProcessOpenTag, OnOpenStart>(task);
}
void* ProcessIsOpenTask_Create(Task* task) {
  return TaskHandler_CreateStarting<IsOpenTask, kProcessIsOpenTag, OnIsOpenStart>(task);
}
void* ProcessCloseTask_Create(Task* task) {
  return TaskHandler_CreateStarting<CloseTask, kProcessCloseTag, OnCloseStart>(task);
}
void* ProcessListTask_Create(Task* task) {
  return TaskHandler_CreateStarting<ListTask, kProcessListTag, OnListStart>(task);
}
