// The trust-store lists of tasks.
#include <mutex>
#include <string>

#include "core/data/dictionary.h"
#include "core/runtime/log.h"
#include "core/trust/authenticate.h"
#include "core/trust/cert-store-list.h"
#include "core/trust/cert-store-plain.h"
#include "core/trust/cert-store-table.h"
#include "core/trust/cert-store.h"
#include "workflow/engine/workflow.h"
#include "workflow/task/task-internal.h"

using workflow::impl::CheckTask;

namespace {

// The named store with one reference: the process table's, the workflow's,
// or a new store that trusts nothing.
CertStoreInterface* FindStore(Task* task, const char* name) {
  CertStoreTable* process_table = core::Authenticate::Get()->GetTable();
  CertStoreInterface* store = process_table != nullptr ? CertStoreTable_GetInterfaceHandle(process_table, name) : nullptr;
  Workflow* workflow = Task_GetWorkflowHandle(task);
  CertStoreTable* workflow_table = workflow != nullptr ? Workflow_GetCertStoreTableHandle(workflow) : nullptr;
  if (store == nullptr && workflow_table != nullptr) store = CertStoreTable_GetInterfaceHandle(workflow_table, name);
  if (store != nullptr) return store;
  LOG_ERROR("Unable to find certificate store (%s)", name);
  CertStoreNull* null_store = CertStoreNull_Create();
  store = CertStoreNull_GetInterfaceHandle(null_store);
  CertStoreNull_Release(&null_store);
  return store;
}

void AddNamed(Task* task, CertStoreList* list, const char* name) {
  core::ScopedCertStore store(FindStore(task, name));
  CertStoreList_Add(list, store.get());
}

}  // namespace

bool Task_GetCertStoreListArgument(Task* task, const char* key, const char* default_name, CertStoreList* list) {
  CheckTask(task);
  CHECK_POINTER(key);
  CHECK_POINTER(default_name);
  CHECK_POINTER(list);
  CertStoreList_Reset(list);
  int added = 0;
  Dictionary_EnumerateListString(Task_GetDictionaryHandle(task), key, [&](const char* name) {
    AddNamed(task, list, name);
    added++;
    return true;
  });
  if (added == 0) AddNamed(task, list, default_name);
  return true;
}

CertStoreList* Task_GetCertStoreListHandle(Task* task) {
  std::lock_guard guard(CheckTask(task)->cert_stores_lock);
  if (task->cert_stores == nullptr) {
    task->cert_stores = CertStoreList_Create();
    Task_GetCertStoreListArgument(task, "store", task->default_store, task->cert_stores);
  }
  return task->cert_stores;
}
