// The workflow manager's reports: the "WorkflowManager"/"Status" record.
#include <string>

#include "core/data/dictionary.h"
#include "core/notify/notification.h"
#include "workflow/manager-internal.h"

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
  NotificationCenter_UpdateOrFireAfterDelay("WorkflowManager", "Status", manager.header.id, 0, status);
  Dictionary_Release(&status);
}

}  // namespace workflow::impl
