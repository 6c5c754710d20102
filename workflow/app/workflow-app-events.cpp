// What the application learns from notifications: shutdown requests,
// bandwidth limits, the end point's state, which task runs in which
// workflow, and the analytics events of completed tasks and web errors.
#include <cstring>
#include <string_view>

#include "core/core.h"
#include "core/data/dictionary.h"
#include "core/notify/notification.h"
#include "core/runtime/cmdline.h"
#include "core/runtime/core-class.h"
#include "core/runtime/log.h"
#include "core/text/str.h"
#include "core/web/analytics.h"
#include "core/web/webget.h"
#include "workflow/endpoint/endpoint.h"
#include "workflow/run/workflow-run.h"
#include "workflow/task/task.h"
#include "workflow/app/workflow-app-internal.h"
#include "workflow/engine/workflow.h"

using workflow::impl::App;
using workflow::impl::CheckApp;
using workflow::impl::WorkflowApp;

namespace {

bool SameId(std::string_view a, std::string_view b) { return core::StringCaseEqualTo{}(a, b); }

// The text under `key` of a map, or null.
const char* MapGet(const workflow::impl::IdMap& map, std::string_view key) {
  const auto found = map.find(key);
  return found != map.end() ? found->second.c_str() : nullptr;
}

bool IsBusyName(std::string_view name) { return !SameId(name, "global"); }

void AddRunning(WorkflowApp& app, const std::string& task, const std::string& name) {
  auto [slot, added] = app.running_tasks.try_emplace(task, name);
  if (!added) {
    if (IsBusyName(slot->second)) --app.busy_tasks;
    slot->second = name;
  }
  if (IsBusyName(name)) ++app.busy_tasks;
}

void RemoveRunning(WorkflowApp& app, std::string_view task) {
  const auto found = app.running_tasks.find(task);
  if (found == app.running_tasks.end()) return;
  if (IsBusyName(found->second)) --app.busy_tasks;
  app.running_tasks.erase(found);
}

bool GetBoolean(void* dictionary, const char* key, bool fallback) {
  if (dictionary == nullptr) return fallback;
  return Dictionary_GetBooleanByKey(dictionary, key).value_or(fallback);
}

// --- shutdown -------------------------------------------------------------

void DropPendingShutdown(WorkflowApp& app);

// Fires the held request again with "force" once nothing but "global" runs.
bool ShutdownWaiter(void* user, const char*, const char*, const char*, void*) {
  WorkflowApp& app = *CheckApp(user);
  if (app.pending_shutdown == nullptr || WorkflowApp_IsBusy()) return true;
  void* copy = app.pending_shutdown;
  app.pending_shutdown = nullptr;
  const std::string sender = app.pending_shutdown_sender;
  NotificationCenter_RemoveProcessObserver(sender.c_str(), &app, ShutdownWaiter);
  Dictionary_SetBooleanByKey(copy, "force", true);
  NotificationCenter_Fire("WorkflowApp", "Shutdown", sender.c_str(), copy);
  Dictionary_Release(&copy);
  return true;
}

void DropPendingShutdown(WorkflowApp& app) {
  if (app.pending_shutdown == nullptr) return;
  NotificationCenter_RemoveProcessObserver(app.pending_shutdown_sender.c_str(), &app, ShutdownWaiter);
  Dictionary_Release(&app.pending_shutdown);
}

bool OnShutdown(void* user, const char*, const char*, const char* sender, void* dictionary) {
  WorkflowApp& app = *CheckApp(user);
  if (app.shutting_down) return true;
  app.shutting_down = true;
  if (app.worker) {
    if (GetBoolean(dictionary, "isRemote", false)) {
      LOG_DEBUG("Ignoring shutdown notification from remote process");
      return true;
    }
    if (GetBoolean(dictionary, "canRemote", true)) {
      LOG_DEBUG("Ignoring shutdown notification locally, forwarding to remote process");
      return true;
    }
  }
  int code = 0;
  if (dictionary != nullptr && Dictionary_GetInt32ByKey(dictionary, "exitCode", &code)) WorkflowApp_SetExitCode(code);
  if (GetBoolean(dictionary, "force", false)) return true;
  app.pending_shutdown = Dictionary_Create();
  if (dictionary != nullptr) Dictionary_Merge(app.pending_shutdown, dictionary, kDictionaryMergeOverwrite);
  app.pending_shutdown_sender = sender != nullptr ? sender : "Global";
  NotificationCenter_AddProcessObserver(app.pending_shutdown_sender.c_str(), &app, ShutdownWaiter);
  return true;
}

// --- limits and the end point -----------------------------------------------

bool OnLimit(void* user, const char*, const char* notification, const char*, void* dictionary) {
  CheckApp(user);
  if (dictionary == nullptr) return true;
  const bool local = std::strcmp(notification, "LocalLimit") == 0;
  int limit = 0;
  if (Dictionary_GetInt32ByKey(dictionary, "readBandwidth", &limit))
    local ? WorkflowApp_SetLocalReadBandwidth(limit) : WorkflowApp_SetRemoteReadBandwidth(limit);
  if (Dictionary_GetInt32ByKey(dictionary, "writeBandwidth", &limit))
    local ? WorkflowApp_SetLocalWriteBandwidth(limit) : WorkflowApp_SetRemoteWriteBandwidth(limit);
  return true;
}

bool OnEndPointRunning(void* user, const char*, const char*, const char*, void*) {
  WorkflowApp& app = *CheckApp(user);
  const std::string url =
      app.peer_end_point_url.empty() ? WorkflowApp_GetCommandFieldByName("wfendpoint") : app.peer_end_point_url;
  if (!url.empty() && url != "-") app.end_point->AddEndPoint(url.c_str());
  return true;
}

// The peer is gone, and with it every task it ran: they no longer count as
// busy, or a shutdown would wait for them for ever.
bool OnEndPointDisconnected(void* user, const char*, const char*, const char*, void*) {
  WorkflowApp& app = *CheckApp(user);
  app.disconnect_pending = true;
  for (const std::string& task : app.remote_tasks) RemoveRunning(app, task);
  app.remote_tasks.clear();
  return true;
}

// --- bookkeeping ----------------------------------------------------------

bool OnTaskStart(void* user, const char*, const char*, const char* sender, void* dictionary) {
  WorkflowApp& app = *CheckApp(user);
  const char* name = nullptr;
  if (dictionary == nullptr || sender == nullptr || !Dictionary_GetStringPtrByKey(dictionary, "name", &name)) return true;
  AddRunning(app, sender, name);
  if (GetBoolean(dictionary, "isRemote", false)) app.remote_tasks.insert(sender);
  const char* given = nullptr;
  std::string workflow = Dictionary_GetStringPtrByKey(dictionary, "workflow", &given) ? given : "";
  if (const char* mapped = MapGet(app.task_workflows, workflow)) workflow = mapped;
  app.task_workflows[sender] = workflow;
  app.workflow_tasks[workflow].emplace_back(sender);
  return true;
}

void SendTaskEvent(Task* task) {
  void* event = Dictionary_Create();
  Dictionary_SetStringByKey(event, "taskName", Task_GetName(task));
  Dictionary_SetFloatByKey(event, "elapsedTime", Task_GetTimeElapsed(task));
  const bool cancelled = Task_IsCancelled(task);
  Dictionary_SetBooleanByKey(event, "cancelled", cancelled);
  Dictionary_SetBooleanByKey(event, "successful", !cancelled && Task_GetErrorCount(task) == 0);
  // The arguments without their private items, expanded in place (only
  // values are expanded, so what is private stays the same).
  void* child = Dictionary_AddDictionary(event, "arguments");
  Dictionary_Merge(child, Task_GetDictionaryHandle(task), kDictionaryMergeOverwrite | kDictionaryMergeSkipPrivate);
  Task_ExpandDictionary(task, child);
  // Expanded arguments may hold credentials; events leave the machine.
  Task_MaskSecrets(child);
  child = Dictionary_AddDictionary(event, "status");
  Dictionary_Merge(child, Task_GetStatusDictionaryHandle(task), kDictionaryMergeOverwrite | kDictionaryMergeSkipPrivate);
  child = Dictionary_AddDictionary(event, "analytics");
  if (Workflow* workflow = Task_GetWorkflowHandle(task))
    Dictionary_Merge(child, Workflow_GetAnalyticsDictionaryHandle(workflow), kDictionaryMergeSkipPrivate);
  core::Analytics::Get().SendEventTaking(Task_GetType(task), &event);
}

bool OnTaskComplete(void* user, const char*, const char*, const char* sender, void* dictionary) {
  WorkflowApp& app = *CheckApp(user);
  if (sender == nullptr) return true;
  RemoveRunning(app, sender);
  app.remote_tasks.erase(sender);
  if (GetBoolean(dictionary, "isRemote", false)) return true;
  void* handle = Class_ConvertFromInstanceId(sender);
  if (!Task_ValidHandle(handle)) return true;
  Task* task = static_cast<Task*>(handle);
  // A task without a type has no event name.
  if (!Task_IsPrivate(task) && Task_GetInterface(task) != nullptr) SendTaskEvent(task);
  return true;
}

bool OnWorkflowRun(void* user, const char*, const char*, const char*, void* dictionary) {
  WorkflowApp& app = *CheckApp(user);
  const char* task = nullptr;
  const char* workflow = nullptr;
  if (dictionary == nullptr || !Dictionary_GetStringPtrByKey(dictionary, "task", &task) ||
      !Dictionary_GetStringPtrByKey(dictionary, "workflow", &workflow))
    return true;
  app.workflow_runners[workflow] = task;
  return true;
}

bool OnWorkflowComplete(void* user, const char*, const char*, const char*, void* dictionary) {
  WorkflowApp& app = *CheckApp(user);
  const char* name = nullptr;
  const char* workflow = nullptr;
  if (dictionary == nullptr || !Dictionary_GetStringPtrByKey(dictionary, "name", &name) ||
      !Dictionary_GetStringPtrByKey(dictionary, "workflow", &workflow))
    return true;
  const std::string id = workflow;
  if (const auto tasks = app.workflow_tasks.find(id); tasks != app.workflow_tasks.end()) {
    for (const std::string& task : tasks->second) app.task_workflows.erase(task);
    app.workflow_tasks.erase(tasks);
  }
  if (GetBoolean(dictionary, "isRemote", false)) app.task_workflows.erase(id);
  if (SameId(name, "unload")) app.workflow_runners.erase(id);
  return true;
}

// --- web errors -----------------------------------------------------------

// "scheme://user:secret@host/path?query#fragment" -> "scheme://host/path".
std::string StripUrl(std::string_view url) {
  const size_t scheme = url.find("://");
  if (scheme == std::string_view::npos) return std::string(url);
  const size_t authority = scheme + 3;
  size_t end = url.find_first_of("?#", authority);
  if (end == std::string_view::npos) end = url.size();
  const size_t slash = url.find('/', authority);
  const size_t host_end = std::min(slash, end);
  const std::string_view host = url.substr(authority, host_end - authority);
  const size_t at = host.rfind('@');
  std::string result(url.substr(0, authority));
  result += at == std::string_view::npos ? host : host.substr(at + 1);
  if (host_end < end) result += url.substr(host_end, end - host_end);
  return result;
}

void StripUrls(void* dictionary) {
  void* item = nullptr;
  for (bool more = Dictionary_ItemGetFirst(dictionary, &item); more;
       more = Dictionary_ItemGetNext(dictionary, item, &item)) {
    void* child = nullptr;
    const char* text = nullptr;
    if (Dictionary_ItemGetDictionaryHandle(dictionary, item, &child)) {
      StripUrls(child);
    } else if (Dictionary_ItemCompareType(dictionary, item, kDictionaryTypeString) &&
               Dictionary_ItemGetStringPtr(dictionary, item, &text) && std::strstr(text, "://") != nullptr) {
      Dictionary_ItemSetString(dictionary, item, StripUrl(text));
    }
  }
}

bool OnWebError(void* user, const char*, const char*, const char*, void* dictionary) {
  CheckApp(user);
  if (dictionary == nullptr || GetBoolean(dictionary, "isRemote", false) ||
      !GetBoolean(dictionary, "reportError", false))
    return true;
  const char* ip = nullptr;
  int port = 0;
  uint8_t address[4];
  int parsed_port = 0;
  if (!Dictionary_GetStringPtrByKey(dictionary, "remoteIp", &ip) || !String_ConvertToIP(ip, address, &parsed_port) ||
      !Dictionary_GetInt32ByKey(dictionary, "remotePort", &port) || !WebGet_ErrorFilter(address, port))
    return true;
  void* event = Dictionary_Create();
  Dictionary_Merge(event, dictionary, kDictionaryMergeOverwrite);
  StripUrls(event);
  Analytics_SendEvent("WebGetError", event);
  Dictionary_Release(&event);
  return true;
}

struct Observed {
  const char* type;
  const char* notification;
  NotificationCallback callback;
};

constexpr Observed kObserved[] = {
    {"WorkflowApp", "Shutdown", OnShutdown},         {"WorkflowApp", "LocalLimit", OnLimit},
    {"WorkflowApp", "RemoteLimit", OnLimit},         {"WebGetConnection", "Error", OnWebError},
    {"Task", "Start", OnTaskStart},                  {"Task", "Complete", OnTaskComplete},
    {"WorkflowRun", "Run", OnWorkflowRun},           {"WorkflowEvent", "Complete", OnWorkflowComplete},
};

// --- map walks ------------------------------------------------------------

bool WorkflowByTask(WorkflowApp& app, std::string_view task, bool follow, std::string* out, int depth) {
  if (depth >= kWorkflowAppMaxDepth) return false;
  const char* workflow = MapGet(app.task_workflows, task);
  if (workflow == nullptr) return false;
  if (follow) {
    if (const char* runner = MapGet(app.workflow_runners, workflow)) {
      std::string outer;
      if (!WorkflowByTask(app, runner, true, &outer, depth + 1)) return false;
      if (!SameId(outer, "Global")) {
        *out = outer;
        return true;
      }
    }
  }
  *out = workflow;
  return true;
}

bool CopyOut(const std::string& text, char* buffer, int size) {
  if (size <= 0 || text.size() >= static_cast<size_t>(size)) return false;
  text.copy(buffer, text.size());
  buffer[text.size()] = '\0';
  return true;
}

}  // namespace

namespace workflow::impl {

void Events_Observe(WorkflowApp& app) {
  if (CommandLine_IsFieldSet(app.command_line.c_str(), "wfendpoint")) {
    const char* id = app.end_point->GetInstanceId();
    NotificationCenter_AddInstanceObserver("NotificationEndPoint", "Disconnected", id, &app, OnEndPointDisconnected);
    NotificationCenter_AddInstanceObserver("NotificationEndPoint", "Running", id, &app, OnEndPointRunning);
  }
  for (const Observed& entry : kObserved)
    NotificationCenter_AddObserver(entry.type, entry.notification, &app, entry.callback);
}

void Events_Unobserve(WorkflowApp& app) {
  DropPendingShutdown(app);
  const char* id = app.end_point->GetInstanceId();
  NotificationCenter_RemoveInstanceObserver("NotificationEndPoint", "Disconnected", id, &app, OnEndPointDisconnected);
  NotificationCenter_RemoveInstanceObserver("NotificationEndPoint", "Running", id, &app, OnEndPointRunning);
  for (const Observed& entry : kObserved)
    NotificationCenter_RemoveObserver(entry.type, entry.notification, &app, entry.callback);
}

}  // namespace workflow::impl

bool WorkflowApp_IsTaskInWorkflow(const char* task, const char* workflow, bool follow_parents) {
  CHECK_POINTER(task);
  CHECK_POINTER(workflow);
  WorkflowApp& app = App();
  std::string current = task;
  for (int depth = 0; depth < kWorkflowAppMaxDepth; ++depth) {
    const char* owner = MapGet(app.task_workflows, current);
    if (owner == nullptr) return false;
    if (SameId(owner, workflow)) return true;
    if (!follow_parents) return false;
    const char* runner = MapGet(app.workflow_runners, owner);
    if (runner == nullptr) return false;
    current = runner;
  }
  return false;
}

bool WorkflowApp_IsWorkflowInWorkflow(const char* workflow, const char* ancestor) {
  CHECK_POINTER(workflow);
  CHECK_POINTER(ancestor);
  WorkflowApp& app = App();
  std::string current = workflow;
  for (int depth = 0; depth < kWorkflowAppMaxDepth; ++depth) {
    if (SameId(current, ancestor)) return true;
    const char* runner = MapGet(app.workflow_runners, current);
    const char* parent = runner != nullptr ? MapGet(app.task_workflows, runner) : nullptr;
    if (parent == nullptr) return false;
    if (SameId(parent, current)) return true;
    current = parent;
  }
  return false;
}

bool WorkflowApp_GetWorkflowByTaskId(const char* task, bool follow_parents, char* buffer, int size) {
  CHECK_POINTER(task);
  CHECK_POINTER(buffer);
  std::string workflow;
  return WorkflowByTask(App(), task, follow_parents, &workflow, 0) && CopyOut(workflow, buffer, size);
}

bool WorkflowApp_GetRemoteWorkflow(const char* workflow, char* buffer, int size) {
  CHECK_POINTER(workflow);
  CHECK_POINTER(buffer);
  WorkflowApp& app = App();
  const auto tasks = app.workflow_tasks.find(std::string_view(workflow));
  if (tasks == app.workflow_tasks.end() || tasks->second.empty()) return false;
  const std::string& task = tasks->second.back();
  for (const auto& [runs, runner] : app.workflow_runners)
    if (SameId(runner, task)) return CopyOut(runs, buffer, size);
  return false;
}
