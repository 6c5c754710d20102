// The workflow manager's workflows and reports: adding and unloading
// workflows, flow control from "load" to "unload", the task events and the
// "WorkflowManager"/"Status" record.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "core/core.h"
#include "core/data/dictionary.h"
#include "core/interop/interop.h"
#include "core/notify/notification.h"
#include "core/platform/platform-info.h"
#include "core/runtime/core-class.h"
#include "core/runtime/log.h"
#include "core/runtime/time.h"
#include "core/text/str.h"
#include "core/web/url.h"
#include "workflow/manager/manager-internal.h"
#include "workflow/app/workflow-app.h"
#include "workflow/task/task.h"
#include "workflow/engine/workflow.h"

namespace workflow::impl {

namespace {

void AddWaits(void* target, WaitQueue& queue) {
  for (auto& [id, list] : queue) {
    void* names = nullptr;
    if (!Dictionary_GetListByKey(target, id.c_str(), &names)) Dictionary_AddList(target, id.c_str(), &names);
    for (const Wait& wait : list) Dictionary_AddString(names, nullptr, wait.action);
  }
}

}  // namespace

void PublishStatus(Manager& manager) {
  void* status = Dictionary_Create();
  // Workflow ids are instance ids; keys of declared ids may hold "." or "#".
  Dictionary_SetPrivateKeys(status, false);
  Dictionary_AddInt(status, "progress", manager.progress_percent);
  void* child = nullptr;
  void* item = nullptr;
  Dictionary_AddDictionary(status, "active", &child, &item);
  for (auto& [id, action] : manager.active) Dictionary_AddString(child, id.c_str(), action);
  Dictionary_AddDictionary(status, "available", &child, &item);
  for (auto& [id, list] : manager.available) {
    if (!list) {
      Dictionary_AddNull(child, id.c_str());
      continue;
    }
    Dictionary_AddStringList(child, id.c_str(), *list);
  }
  Dictionary_AddDictionary(status, "dependencies", &child, &item);
  Dictionary_SetAllowDuplicates(child, true);
  void* edges = DependencyChain_GetLookupDictionaryHandle(manager.chain);
  void* edge = nullptr;
  for (bool more = Dictionary_ItemGetFirst(edges, &edge); more; more = Dictionary_ItemGetNext(edges, edge, &edge)) {
    const char* key = nullptr;
    const char* value = nullptr;
    if (Dictionary_ItemGetKeyPtr(edges, edge, &key) && Dictionary_ItemGetStringPtr(edges, edge, &value))
      Dictionary_AddString(child, key, value);
  }
  Dictionary_AddDictionary(status, "queued", &child, &item);
  AddWaits(child, manager.queued);
  AddWaits(child, manager.queued_dependencies);
  Dictionary_AddDictionary(status, "queuedDependencies", &child, &item);
  AddWaits(child, manager.queued_dependencies);
  Dictionary_AddDictionary(status, "workflowId", &child, &item);
  for (auto& [id, declared] : manager.workflow_id) Dictionary_AddString(child, id.c_str(), declared);
  // The workflows' own errors (a task a document names but nothing can
  // make): pages hear from the manager why a workflow offers nothing, with
  // no observer of their own that would keep the workflow alive.
  Dictionary_AddDictionary(status, "errors", &child, &item);
  std::vector<std::string> listed = manager.workflows;
  for (auto& [id, list] : manager.available)
    if (std::find(listed.begin(), listed.end(), id) == listed.end()) listed.push_back(id);
  for (const std::string& id : listed) {
    Workflow* workflow = ResolveWorkflow(id);
    void* errors = nullptr;
    if (workflow == nullptr ||
        !Dictionary_GetListByKey(Workflow_GetStatusDictionaryHandle(workflow), "errors", &errors) ||
        Dictionary_IsEmpty(errors))
      continue;
    void* copy = nullptr;
    Dictionary_AddList(child, id.c_str(), &copy);
    Dictionary_Merge(copy, errors, kDictionaryMergeAppendList);
  }
  NotificationCenter_UpdateOrFireAfterDelay("WorkflowManager", "Status", manager.header.id, 0, status);
  Dictionary_Release(&status);
}

void ForgetTaskRecords(Manager& manager, const std::string& id) {
  if (manager.tasks == nullptr) return;
  std::vector<std::string> gone;
  void* item = nullptr;
  for (bool more = Dictionary_ItemGetFirst(manager.tasks, &item); more;
       more = Dictionary_ItemGetNext(manager.tasks, item, &item)) {
    void* record = nullptr;
    const char* key = nullptr;
    const char* workflow = nullptr;
    if (Dictionary_ItemGetKeyPtr(manager.tasks, item, &key) &&
        Dictionary_ItemGetDictionaryHandle(manager.tasks, item, &record) &&
        Dictionary_GetStringPtrByKey(record, "workflow", &workflow) && id == workflow)
      gone.emplace_back(key);
  }
  for (const std::string& task : gone) Dictionary_RemoveByKey(manager.tasks, task.c_str());
}

// ---- Adding and unloading workflows, flow control, task events -------------

struct PendingAdd {
  Manager* manager;
  InteropCallback* callback;
};

namespace {

constexpr const char* kApplicationErrors[] = {"Application_NotInstalled", "Application_RepairRequired",
                                             "Application_UpdateRequired"};

void ExecuteScript(void*, void* dictionary) { Interop_Execute(nullptr, dictionary); }

bool IsElevated(Manager& manager) { return manager.elevated != nullptr ? manager.elevated() : Platform_IsElevated(); }

// A URL for the log: scheme, host and path, without userinfo or query.
std::string LoggedUrl(const char* url) { return url == nullptr ? "null" : URL_TextForLog(url); }

// Raises every unload caller's callback, then ends the unload.
void RaiseUnloadComplete(Manager& manager) {
  std::vector<InteropCallback*> callbacks;
  callbacks.swap(manager.unload_callbacks);
  manager.unload_callback_id.clear();
  manager.unloading = false;
  for (InteropCallback* callback : callbacks) {
    void* info = Dictionary_Create();
    Dictionary_SetStringByKey(info, "callbackId", Interop_GetCallbackId(callback));
    Dictionary_SetStringByKey(info, "type", "WorkflowManager");
    Dictionary_SetStringByKey(info, "sender", manager.header.id);
    void* child = nullptr;
    void* item = nullptr;
    Dictionary_AddDictionary(info, "info", &child, &item);
    Interop_RaiseCallback(callback, info);
    Dictionary_Release(&info);
    Interop_ReleaseCallback(&callback);
  }
}

void UnloadWorkflow(Workflow* workflow) {
  if (!Workflow_IsTaskQueued(workflow, "unload")) Workflow_QueueTask(workflow, "unload", nullptr, nullptr, nullptr);
}

bool OnRunStartForAdd(void* user, const char*, const char*, const char*, void* payload);

void DropPending(Manager& manager, PendingAdd* pending) {
  NotificationCenter_RemoveObserver("WorkflowRun", "RunStart", pending, OnRunStartForAdd);
  manager.pending_adds.erase(std::remove(manager.pending_adds.begin(), manager.pending_adds.end(), pending),
                             manager.pending_adds.end());
  Interop_ReleaseCallback(&pending->callback);
  delete pending;
}

bool OnRunStartForAdd(void* user, const char*, const char*, const char*, void* payload) {
  auto* pending = static_cast<PendingAdd*>(user);
  Manager& manager = *pending->manager;
  const char* callback_id = nullptr;
  if (payload == nullptr || Dictionary_ContainsKey(payload, "called") ||
      !Dictionary_GetStringPtrByPath(payload, "arguments.callbackId", &callback_id) ||
      !String_CompareWithoutCase(callback_id, Interop_GetCallbackId(pending->callback)))
    return true;
  Dictionary_SetBooleanByKey(payload, "called", true);
  const char* text = nullptr;
  const std::string workflow = Dictionary_GetStringPtrByKey(payload, "workflow", &text) ? text : "";
  void* info = Dictionary_Create();
  Dictionary_SetStringByKey(info, "callbackId", Interop_GetCallbackId(pending->callback));
  Dictionary_SetStringByKey(info, "type", "Workflow");
  Dictionary_SetStringByKey(info, "sender", workflow);
  void* details = nullptr;
  void* item = nullptr;
  Dictionary_AddDictionary(info, "info", &details, &item);
  Dictionary_SetStringByKey(details, "workflow", workflow);
  if (Dictionary_GetStringPtrByKey(payload, "task", &text)) Dictionary_SetStringByKey(details, "task", text);
  void* arguments = nullptr;
  if (Dictionary_GetDictionaryByKey(payload, "arguments", &arguments)) {
    Dictionary_Merge(details, arguments, 0);
    const char* declared = nullptr;
    if (!manager.worker && Dictionary_GetStringPtrByKey(arguments, "id", &declared)) {
      manager.workflow_id.At(workflow) = declared;
      manager.changed = true;
      void* dependencies = nullptr;
      if (Dictionary_GetListByKey(arguments, "dependencies", &dependencies)) {
        void* entry = nullptr;
        for (bool more = Dictionary_ItemGetFirst(dependencies, &entry); more;
             more = Dictionary_ItemGetNext(dependencies, entry, &entry)) {
          const char* dependency = nullptr;
          if (Dictionary_ItemGetStringPtr(dependencies, entry, &dependency))
            DependencyChain_Add(manager.chain, declared, dependency);
        }
      }
    }
  }
  void* errors = nullptr;
  if (Dictionary_GetListByKey(payload, "errors", &errors)) {
    void* copy = nullptr;
    Dictionary_AddList(details, "errors", &copy);
    Dictionary_Merge(copy, errors, kDictionaryMergeAppendList);
    manager.changed = true;
  }
  Interop_RaiseCallback(pending->callback, info);
  Dictionary_Release(&info);
  if (manager.verbose)
    LOG_DEBUG("WorkflowManager - Trigger add callback - %s [0x%p]", Interop_GetCallbackId(pending->callback),
              static_cast<void*>(pending->callback));
  DropPending(manager, pending);
  return true;
}

bool AddWorkflow(Manager& manager, void* description, InteropCallback* callback) {
  CHECK_POINTER(description);
  const bool content = Dictionary_ContainsKey(description, "content");
  const char* url = nullptr;
  Dictionary_GetStringPtrByKey(description, "url", &url);
  auto refuse = [&]() {
    if (callback != nullptr) Interop_ReleaseCallback(&callback);
    return false;
  };
  if (content && !WorkflowApp_GetAllowUnsecureWorkflows()) {
    LOG_ERROR("WorkflowManager - Cannot add insecure workflows");
    return refuse();
  }
  if (!content && url == nullptr) {
    LOG_ERROR("WorkflowManager - Cannot add workflow without url");
    return refuse();
  }
  void* copy = Dictionary_Create();
  Dictionary_Merge(copy, description, kDictionaryMergeOverwrite);
  Dictionary_SetStringByKey(copy, "cache", "workflow");
  const char* id = nullptr;
  if (!Dictionary_GetStringPtrByKey(copy, "id", &id) || *id == '\0')
    Dictionary_SetStringByKey(copy, "id", String_Guid(false));
  Dictionary_GetStringPtrByKey(copy, "id", &id);
  const char* copy_url = nullptr;
  Dictionary_GetStringPtrByKey(copy, "url", &copy_url);
  LOG_DEBUG("WorkflowManager - Add - %s - %s", id, LoggedUrl(copy_url).c_str());
  if (!Dictionary_ContainsKey(copy, "callbackId"))
    Dictionary_SetStringByKey(copy, "#callbackId",
                              callback != nullptr ? std::string(Interop_GetCallbackId(callback)) : String_Guid(false));
  // The host's hook fills the web cache for URLs it serves itself; its
  // answer never refuses a workflow.
  if (manager.will_load != nullptr && copy_url != nullptr) manager.will_load(copy_url, manager.will_load_user);
  if (callback != nullptr) {
    auto* pending = new PendingAdd{&manager, callback};
    manager.pending_adds.push_back(pending);
    NotificationCenter_AddObserver("WorkflowRun", "RunStart", pending, OnRunStartForAdd);
  }
  NotificationCenter_FireAfterDelay("WorkflowRun", "Start", nullptr, 0, copy);
  Dictionary_Release(&copy);
  return true;
}

bool OnRunStart(void* user, const char*, const char*, const char*, void* payload) {
  CHECK_CLASS(user, kWorkflowManagerClassTag);
  Manager& manager = *static_cast<Manager*>(user);
  if (payload == nullptr) return true;
  const char* text = nullptr;
  if (!Dictionary_GetStringPtrByKey(payload, "workflow", &text)) return true;
  const std::string id = text;
  Workflow* workflow = ResolveWorkflow(id);
  bool elevated = false;
  void* arguments = nullptr;
  // A run handed to the other process (its elevation differs and its
  // workflow lives there) is that process's business.
  if (Dictionary_GetDictionaryByKey(payload, "arguments", &arguments) &&
      Dictionary_GetBooleanByKey(arguments, "elevated", &elevated) && elevated != IsElevated(manager) &&
      workflow == nullptr)
    return true;
  if (workflow == nullptr) return true;
  if (std::find(manager.workflows.begin(), manager.workflows.end(), id) == manager.workflows.end()) {
    Workflow_AddRef(workflow);
    manager.workflows.push_back(id);
  }
  NameList& list = manager.available.At(id);
  if (!list) {
    list.emplace();
    manager.changed = true;
  }
  return true;
}

bool OnRun(void* user, const char*, const char*, const char*, void*) {
  CHECK_CLASS(user, kWorkflowManagerClassTag);
  Manager& manager = *static_cast<Manager*>(user);
  if (manager.state_interval > 0) manager.last_state_time = Time_GetCurrent();
  return true;
}

// The workflow leaves the manager's list; false when it was not listed.
bool Unlisted(Manager& manager, const std::string& id, Workflow* workflow) {
  auto it = std::find(manager.workflows.begin(), manager.workflows.end(), id);
  if (it == manager.workflows.end()) return false;
  manager.workflows.erase(it);
  ForgetWorkflow(manager, id);
  Workflow_Release(&workflow);
  return true;
}

bool OnFlowComplete(void* user, const char*, const char*, const char*, void* payload) {
  CHECK_CLASS(user, kWorkflowManagerClassTag);
  Manager& manager = *static_cast<Manager*>(user);
  if (payload == nullptr || Dictionary_GetBooleanByKey(payload, "isRemote").value_or(false)) return true;
  const char* name = nullptr;
  const char* id = nullptr;
  const std::optional<bool> successful = Dictionary_GetBooleanByKey(payload, "successful");
  if (!Dictionary_GetStringPtrByKey(payload, "name", &name) || !Dictionary_GetStringPtrByKey(payload, "workflow", &id) ||
      !successful)
    return true;
  Workflow* workflow = ResolveWorkflow(id);
  if (workflow == nullptr) return true;
  const bool worker = WorkflowApp_IsWorker();
  const bool self_update = WorkflowApp_IsSelfUpdate();
  const bool global = Workflow_IsGlobal(workflow);
  // A self-update process is there to run its workflows: one that failed
  // to load or apply with errors of its own (it cannot be had, or names a
  // task it cannot make) fails the process, unless a workflow chose its own
  // code. A workflow without the action has nothing to do: no failure.
  void* errors = nullptr;
  if (self_update && !*successful && WorkflowApp_GetExitCode() == 0 &&
      (String_CompareWithoutCase(name, "load") || String_CompareWithoutCase(name, "apply")) &&
      Dictionary_GetListByKey(Workflow_GetStatusDictionaryHandle(workflow), "errors", &errors) &&
      !Dictionary_IsEmpty(errors)) {
    LOG_ERROR("WorkflowManager - The self-update workflow's %s failed", name);
    WorkflowApp_SetExitCode(1);
  }
  if (String_CompareWithoutCase(name, "load")) {
    if (!*successful || manager.unloading) {
      UnloadWorkflow(workflow);
    } else if (!global || worker || self_update) {
      Workflow_QueueTask(workflow, self_update ? "apply" : "start", nullptr, nullptr, nullptr);
    } else if (Workflow_CanCreateTask(workflow, "state")) {
      ManagerQueueTask(workflow, "state", nullptr, false, true);
    } else if (Workflow_CanCreateTask(workflow, "start") && manager.auto_start) {
      ManagerQueueTask(workflow, "start", nullptr, false, true);
    }
  } else if (String_CompareWithoutCase(name, "start") || String_CompareWithoutCase(name, "apply")) {
    if (worker || self_update || !global) UnloadWorkflow(workflow);
  } else if (String_CompareWithoutCase(name, "unload")) {
    Workflow_Complete(workflow, nullptr);
    if (!worker && Unlisted(manager, id, workflow) && manager.workflows.empty() && manager.unloading)
      RaiseUnloadComplete(manager);
  }
  return true;
}

// The first occurrence of each "Application_" id leaves the "errors" list.
void DropApplicationErrors(void* target) {
  void* errors = nullptr;
  if (!Dictionary_GetListByKey(target, "errors", &errors)) return;
  for (const char* id : kApplicationErrors) {
    void* item = nullptr;
    for (bool more = Dictionary_ItemGetFirst(errors, &item); more; more = Dictionary_ItemGetNext(errors, item, &item)) {
      const char* text = nullptr;
      if (Dictionary_ItemGetStringPtr(errors, item, &text) && std::strcmp(text, id) == 0) {
        Dictionary_Remove(errors, &item);
        break;
      }
    }
  }
}

// The workflow the task runs in here, following the runs that started it
// (a task of the elevated worker maps to the local workflow that handed its
// run over); the notification's own value when the application does not
// know the task.
std::string LocalWorkflow(const char* task, const char* named) {
  char buffer[128];
  if (WorkflowApp_GetWorkflowByTaskId(task, true, buffer, sizeof buffer)) return buffer;
  return named;
}

// Merges the notification into the task's record and returns the record.
void* NormalizeTaskEvent(Manager& manager, const char* event, const char* task, void* arguments) {
  void* record = nullptr;
  if (!Dictionary_GetDictionaryByKey(manager.tasks, task, &record)) {
    void* item = nullptr;
    Dictionary_AddDictionary(manager.tasks, task, &record, &item);
  }
  void* target = record;
  const bool status = std::strcmp(event, "Status") == 0 || std::strcmp(event, "Error") == 0 ||
                      std::strcmp(event, "Warning") == 0;
  if (status && !Dictionary_GetDictionaryByKey(record, "status", &target)) {
    void* item = nullptr;
    Dictionary_AddDictionary(record, "status", &target, &item);
  }
  if (arguments != nullptr) Dictionary_Merge(target, arguments, kDictionaryMergeOverwrite);
  DropApplicationErrors(target);
  const char* named = nullptr;
  if (arguments != nullptr && Dictionary_GetStringPtrByKey(arguments, "workflow", &named)) {
    const std::string local = LocalWorkflow(task, named);
    Dictionary_SetStringByKey(record, "workflow", local);
    if (!String_CompareWithoutCase(local.c_str(), named)) Dictionary_SetStringByKey(record, "remoteWorkflow", named);
    Dictionary_SetStringByKey(record, "task", task);
  }
  if (arguments != nullptr) Dictionary_RemoveByKey(arguments, "isRemote");
  return record;
}

// Only a number counts as progress (a dictionary under the key does not).
bool NumberByKey(void* dictionary, const char* key, double* value) {
  int type = kDictionaryTypeUnknown;
  if (!Dictionary_GetTypeByKey(dictionary, key, &type)) return false;
  if (type != kDictionaryTypeInt64 && type != kDictionaryTypeFloat64) return false;
  return Dictionary_GetFloatByKey(dictionary, key, value);
}

void FireTaskEvent(Manager& manager, const char* event, const char* task, void* record) {
  if (manager.verbose) {
    LOG_DEBUG("WorkflowManager - Task %s - %s", event, task);
    // A start record holds the task's arguments: credentials are masked.
    void* logged = Dictionary_Create();
    Dictionary_Merge(logged, record, kDictionaryMergeOverwrite);
    Task_MaskSecrets(logged);
    Dictionary_Dump(logged);
    Dictionary_Release(&logged);
  }
  const std::string name = std::string("Task") + event;
  NotificationCenter_Fire("WorkflowManager", name.c_str(), manager.header.id, record);
}

bool OnTaskEvent(Manager& manager, const char* event, const char* task, void* arguments) {
  if (manager.tasks == nullptr || task == nullptr) return true;
  if (std::strcmp(event, "Error") == 0) {
    void* record = nullptr;
    if (!Dictionary_GetDictionaryByKey(manager.tasks, task, &record) || !Dictionary_ContainsKey(record, "workflow") ||
        !Dictionary_ContainsKey(record, "name"))
      return true;
    const char* message = nullptr;
    if (arguments != nullptr && Dictionary_GetStringPtrByKey(arguments, "message", &message))
      for (const char* id : kApplicationErrors)
        if (String_CompareWithoutCase(message, id)) return true;
  }
  void* copy = nullptr;
  if (arguments != nullptr && (std::strcmp(event, "Error") == 0 || std::strcmp(event, "Warning") == 0)) {
    copy = Dictionary_Create();
    Dictionary_Merge(copy, arguments, kDictionaryMergeOverwrite);
    Dictionary_RemoveByKey(copy, "message");
    arguments = copy;
  }
  void* record = NormalizeTaskEvent(manager, event, task, arguments);
  FireTaskEvent(manager, event, task, record);
  if (std::strcmp(event, "Status") == 0) {
    double value = 0;
    const char* workflow = nullptr;
    if (arguments != nullptr &&
        (NumberByKey(arguments, "aggregateProgress", &value) || NumberByKey(arguments, "overallProgress", &value)) &&
        Dictionary_GetStringPtrByKey(record, "workflow", &workflow)) {
      if (std::optional<double>* progress = manager.progress.Find(workflow)) *progress = value;
    }
  }
  if (std::strcmp(event, "Complete") == 0) Dictionary_RemoveByKey(manager.tasks, task);
  if (copy != nullptr) Dictionary_Release(&copy);
  return true;
}

#define TASK_OBSERVER(event)                                                                       \
  bool OnTask##event(void* user, const char*, const char*, const char* sender, void* arguments) { \
    CHECK_CLASS(user, kWorkflowManagerClassTag);                                                   \
    return OnTaskEvent(*static_cast<Manager*>(user), #event, sender, arguments);                   \
  }
TASK_OBSERVER(Start)
TASK_OBSERVER(Status)
TASK_OBSERVER(Complete)
TASK_OBSERVER(Error)
TASK_OBSERVER(Warning)
#undef TASK_OBSERVER

struct TaskObserver {
  const char* event;
  NotificationCallback callback;
};
constexpr TaskObserver kTaskObservers[] = {{"Start", OnTaskStart},
                                           {"Status", OnTaskStatus},
                                           {"Complete", OnTaskComplete},
                                           {"Error", OnTaskError},
                                           {"Warning", OnTaskWarning}};

void ObserveFlow(Manager& manager, bool on) {
  if (on == manager.flow_control) return;
  manager.flow_control = on;
  if (on)
    NotificationCenter_AddObserver("WorkflowEvent", "Complete", &manager, OnFlowComplete);
  else
    NotificationCenter_RemoveObserver("WorkflowEvent", "Complete", &manager, OnFlowComplete);
}

}  // namespace

void FlowInit(Manager& manager) {
  ObserveFlow(manager, true);
  if (manager.worker) return;
  manager.tasks = Dictionary_Create();
  Dictionary_SetPrivateKeys(manager.tasks, false);
  for (const TaskObserver& observer : kTaskObservers)
    NotificationCenter_AddObserver("Task", observer.event, &manager, observer.callback);
  NotificationCenter_AddObserver("WorkflowRun", "RunStart", &manager, OnRunStart);
  NotificationCenter_AddObserver("WorkflowRun", "Run", &manager, OnRun);
}

void FlowRemove(Manager& manager) {
  ObserveFlow(manager, false);
  while (!manager.pending_adds.empty()) DropPending(manager, manager.pending_adds.back());
  for (InteropCallback*& callback : manager.unload_callbacks) Interop_ReleaseCallback(&callback);
  manager.unload_callbacks.clear();
  if (manager.worker) return;
  for (const TaskObserver& observer : kTaskObservers)
    NotificationCenter_RemoveObserver("Task", observer.event, &manager, observer.callback);
  NotificationCenter_RemoveObserver("WorkflowRun", "RunStart", &manager, OnRunStart);
  NotificationCenter_RemoveObserver("WorkflowRun", "Run", &manager, OnRun);
  // A workflow still in an event holds itself until the event ends: its
  // tasks are cancelled, so that it goes once the tear-down has processed
  // what the cancels queue.
  for (const std::string& id : manager.workflows) {
    if (Workflow* workflow = ResolveWorkflow(id)) {
      Workflow_CancelForTearDown(workflow);
      Workflow_Release(&workflow);
    }
  }
  manager.workflows.clear();
  if (manager.tasks != nullptr) Dictionary_Release(&manager.tasks);
}

}  // namespace workflow::impl

using workflow::impl::Manager;
using workflow::impl::TheManager;

bool WorkflowManager_Add(const char* url, void* user, WorkflowManagerAddCallback callback) {
  CHECK_POINTER(url);
  Manager& manager = TheManager();
  void* description = Dictionary_Create();
  Dictionary_SetStringByKey(description, "url", url);
  InteropCallback* handle = Interop_AddCallback(nullptr, user, callback);
  const bool added = workflow::impl::AddWorkflow(manager, description, handle);
  Dictionary_Release(&description);
  return added;
}

bool WorkflowManager_AddInterop(void* description, const char* callback_id) {
  Manager& manager = TheManager();
  InteropCallback* handle = nullptr;
  if (callback_id != nullptr && *callback_id != '\0')
    handle = Interop_AddCallback(callback_id, nullptr, workflow::impl::ExecuteScript);
  return workflow::impl::AddWorkflow(manager, description, handle);
}

bool WorkflowManager_UnloadInterop(const char* callback_id) {
  Manager& manager = TheManager();
  // A caller that comes while an unload runs joins it: its callback is
  // raised with the first one's.
  if (callback_id != nullptr && *callback_id != '\0') {
    manager.unload_callbacks.push_back(Interop_AddCallback(callback_id, nullptr, workflow::impl::ExecuteScript));
    if (manager.unload_callback_id.empty()) manager.unload_callback_id = callback_id;
  }
  if (manager.unloading) return true;
  manager.unloading = true;
  if (manager.workflows.empty()) {
    workflow::impl::RaiseUnloadComplete(manager);
    return true;
  }
  const std::vector<std::string> ids = manager.workflows;
  for (const std::string& id : ids) {
    Workflow* workflow = workflow::impl::ResolveWorkflow(id);
    if (workflow != nullptr && Workflow_IsGlobal(workflow)) workflow::impl::UnloadWorkflow(workflow);
  }
  return true;
}

bool WorkflowManager_SetWillLoadCallback(void* user, WorkflowManagerWillLoadCallback callback) {
  Manager& manager = TheManager();
  manager.will_load_user = user;
  manager.will_load = callback;
  return true;
}

bool WorkflowManager_SetFlowControl(bool value) {
  workflow::impl::ObserveFlow(TheManager(), value);
  return true;
}

bool WorkflowManager_GetFlowControl() { return TheManager().flow_control; }

bool WorkflowManager_SetAutoStart(bool value) {
  TheManager().auto_start = value;
  return true;
}

bool WorkflowManager_GetAutoStart() { return TheManager().auto_start; }

bool WorkflowManager_SetElevatedHook(bool (*hook)()) {
  TheManager().elevated = hook;
  return true;
}

int WorkflowManager_GetWorkflowCount() { return static_cast<int>(TheManager().workflows.size()); }
