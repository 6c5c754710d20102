// Interop, trust-store and analytics tasks: InteropLoad, InteropUnload,
// CertStoreLoad and Analytics.
#include <string>
#include <vector>

#include "core/data/dictionary.h"
#include "core/interop/interop.h"
#include "core/text/str.h"
#include "core/trust/executable.h"
#include "workflow/app/workflow-app.h"
#include "workflow/engine/workflow.h"
#include "workflow/standin/analytics.h"
#include "workflow/standin/authenticate-async.h"
#include "workflow/standin/task-request.h"
#include "workflow/standin/trust-stores.h"
#include "workflow/tasks/handler.h"
#include "workflow/tasks/tasks.h"

namespace {

// ---- InteropLoad / InteropUnload ---------------------------------------------

struct InteropTask : TaskHandler {
  std::string name;
  std::string path;
  CertStore* store = nullptr;           // the store chosen at start
  AuthenticateAsync* check = nullptr;  // while the file is checked

  ~InteropTask() {
    if (check != nullptr) AuthenticateAsync_Release(&check);
    if (store != nullptr) CertStore_Release(&store);
  }
};

// The task's own store list from its "store" (a name or a list of names).
CertStore* TaskStoreList(Task* task) {
  std::vector<std::string> names;
  void* list = nullptr;
  if (Dictionary_GetListByKey(Task_GetDictionaryHandle(task), "store", &list)) {
    void* item = nullptr;
    const char* text = nullptr;
    for (bool more = Dictionary_ItemGetFirst(list, &item); more; more = Dictionary_ItemGetNext(list, item, &item))
      if (Dictionary_ItemGetStringPtr(list, item, &text)) names.push_back(Task_ExpandString(task, text));
  } else {
    names.push_back(Task_GetStringArgument(task, "store").value_or(Task_GetDefaultCertStore(task)));
  }
  return CertStore_CreateList(names);
}

void FireInterop(InteropTask* interop, const char* event, bool successful) {
  void* payload = Dictionary_Create();
  Dictionary_SetBooleanByKey(payload, "successful", successful);
  Dictionary_SetStringByKey(payload, "name", interop->name);
  Dictionary_SetStringByKey(payload, "path", interop->path);
  NotificationCenter_Fire("Interop", event, TaskHandler_Id(interop), payload);
  Dictionary_Release(&payload);
}

void FireHandlers(InteropTask* interop, const char* event) {
  void* payload = Dictionary_Create();
  Dictionary_SetStringByKey(payload, "interop", interop->name);
  Dictionary_SetBooleanByKey(payload, "canRemote", false);
  NotificationCenter_Fire("Workflow", event, reinterpret_cast<const char*>(Task_GetWorkflowHandle(interop->task)),
                          payload);
  Dictionary_Release(&payload);
}

void SetOptions(InteropTask* interop, InteropLibrary* library) {
  void* arguments = Task_GetDictionaryHandle(interop->task);
  void* item = nullptr;
  for (bool more = Dictionary_ItemGetFirst(arguments, &item); more;
       more = Dictionary_ItemGetNext(arguments, item, &item)) {
    const char* key = nullptr;
    const char* value = nullptr;
    if (!Dictionary_ItemGetKeyPtr(arguments, item, &key) || key == nullptr || String_CompareWithoutCase(key, "name") ||
        String_CompareWithoutCase(key, "type") || String_CompareWithoutCase(key, "path") ||
        Dictionary_ItemIsContainer(arguments, item) || !Dictionary_ItemGetStringPtr(arguments, item, &value))
      continue;
    const std::string option = interop->name + "." + key;
    std::string text = Task_ExpandString(interop->task, value);
    Interop_SetLibraryOption(library, option.c_str(), text.data());
  }
}

bool OnInteropPass(void* user, const char*, const char*, const char*, void*) {
  auto* interop = TaskHandler_Check<InteropTask>(user, kInteropLoadTaskTag);
  if (interop->check == nullptr || !AuthenticateAsync_Process(interop->check)) return true;
  const bool trusted = AuthenticateAsync_IsTrusted(interop->check);
  AuthenticateAsync_Release(&interop->check);
  TaskHandler_Unobserve(interop, TaskObserverKind::kProcess, nullptr, nullptr, TaskHandler_TaskId(interop),
                        OnInteropPass);
  bool loaded = false;
  if (!trusted) {
    Task_AddError(interop->task, "Interop_Error_Authenticate");
  } else if (InteropLibrary* library = WorkflowApp_InteropLoadLibrary(interop->path.c_str(), interop->store)) {
    loaded = true;
    SetOptions(interop, library);
  } else {
    Task_AddError(interop->task, "Interop_Error_Load");
  }
  FireInterop(interop, "Load", loaded);
  FireHandlers(interop, "RegisterTaskHandlers");
  return Task_Complete(interop->task, nullptr);
}

bool OnInteropComplete(void* user, const char*, const char*, const char*, void*) {
  auto* interop = TaskHandler_Check<InteropTask>(user, kInteropLoadTaskTag);
  TaskHandler_Unobserve(interop, TaskObserverKind::kProcess, nullptr, nullptr, TaskHandler_TaskId(interop),
                        OnInteropPass);
  return true;
}

bool ReadNameAndPath(InteropTask* interop) {
  Task* task = interop->task;
  if (!TaskHandler_Require(task, "name") || !TaskHandler_Require(task, "path")) return false;
  interop->name = Task_GetStringArgument(task, "name").value_or("");
  interop->path = Task_GetStringArgument(task, "path").value_or("");
  return true;
}

bool OnInteropLoadStart(void* user, const char*, const char*, const char*, void*) {
  auto* interop = TaskHandler_Check<InteropTask>(user, kInteropLoadTaskTag);
  Task* task = interop->task;
  if (!ReadNameAndPath(interop)) return true;
  if (interop->store != nullptr) CertStore_Release(&interop->store);
  interop->store = Task_HasArgument(task, "store") ? TaskStoreList(task) : WorkflowApp_InteropGetCertStore();
  Task_Log(task, "Loading interop library (%s) (v%s)", interop->path.c_str(),
           Executable_GetFileVersion(interop->path.c_str()).value_or("").c_str());
  interop->check = AuthenticateAsync_Create(interop->path.c_str(), interop->store);
  AuthenticateAsync_Start(interop->check);
  return TaskHandler_ObserveProcess(interop, TaskHandler_TaskId(interop), OnInteropPass);
}

bool OnInteropUnloadStart(void* user, const char*, const char*, const char*, void*) {
  auto* interop = TaskHandler_Check<InteropTask>(user, kInteropUnloadTaskTag);
  if (!ReadNameAndPath(interop)) return true;
  FireHandlers(interop, "UnregisterTaskHandlers");
  const bool freed = Interop_FreeLibraryByName(interop->path.c_str());
  if (!freed) Task_AddError(interop->task, "Interop_Error_Unload");
  FireInterop(interop, "Unload", freed);
  return Task_Complete(interop->task, nullptr);
}

// ---- CertStoreLoad -------------------------------------------------------------

struct CertStoreTask : TaskHandler {
  std::string name;
};

bool OnStoreDocument(Task* task, void* user, void* document, int code, int) {
  auto* loader = TaskHandler_Check<CertStoreTask>(user, kCertStoreLoadTaskTag);
  if (code != 0 || document == nullptr) return Task_Complete(task, nullptr);
  void* keys = nullptr;
  if (Dictionary_GetListByKey(document, "keys", &keys)) {
    Task_Log(task, "Add JWKS certificate store (%s)", loader->name.c_str());
    CertStore* store = CertStoreJWKS_Create();
    CertStoreJWKS_SetJWKSHandle(store, document);
    CertStoreTable_Add(loader->name.c_str(), store, true);
    CertStore_Release(&store);
  } else {
    Task_Log(task, "Add thumbprint certificate store (%s)", loader->name.c_str());
    CertStore* store = CertStoreThumbprint_Create();
    if (CertStoreThumbprint_TrustDictionary(store, document))
      CertStoreTable_Add(loader->name.c_str(), store, true);
    else
      Task_AddError(task, "CertStore_Error_Load");
    CertStore_Release(&store);
  }
  return Task_Complete(task, nullptr);
}

bool OnCertStoreLoadStart(void* user, const char*, const char*, const char*, void*) {
  auto* loader = TaskHandler_Check<CertStoreTask>(user, kCertStoreLoadTaskTag);
  Task* task = loader->task;
  if (!TaskHandler_Require(task, "url") || !TaskHandler_Require(task, "name")) return true;
  loader->name = Task_GetStringArgument(task, "name").value_or("");
  int type = 0;
  Task_GetArgumentType(task, "url", &type);
  if (type != kDictionaryTypeString) {
    // Nothing to fetch: a container or another kind is no address.
    Task_Log(task, "url argument is invalid");
    return TaskHandler_FailWith(task, "Task_Error_InvalidArg");
  }
  const std::string url = Task_GetStringArgument(task, "url").value_or("");
  return Task_RequestAuto(task, url.c_str(), loader, OnStoreDocument);
}

// ---- Analytics -----------------------------------------------------------------------

bool OnAnalyticsStart(void* user, const char*, const char*, const char*, void*) {
  Task* task = TaskHandler_Check<TaskHandler>(user, kAnalyticsTaskTag)->task;
  void* target = Task_GetBooleanArgument(task, "global", false)
                     ? Analytics_GetExtensionFieldsHandle()
                     : Workflow_GetAnalyticsDictionaryHandle(Task_GetWorkflowHandle(task));
  void* arguments = Task_GetDictionaryHandle(task);
  void* pairs = nullptr;
  const bool has_pairs = Dictionary_GetDictionaryByKey(arguments, "keyValuePairs", &pairs);
  int key_type = 0;
  void* value = nullptr;
  const char* key = nullptr;
  const bool has_key = Dictionary_GetTypeByKey(arguments, "key", &key_type) && key_type == kDictionaryTypeString &&
                       Dictionary_ItemFindByKey(arguments, "value", nullptr, &value);
  if (!has_key && !has_pairs) return TaskHandler_FailMissing(task, "key/keyValuePairs argument not defined");
  if (has_key && Dictionary_GetStringPtrByKey(arguments, "key", &key)) {
    // The value as written, with its type.
    void* field = Dictionary_Create();
    void* state = nullptr;
    Dictionary_MergeItem(field, &state, arguments, value, kDictionaryMergeOverwrite);
    if (Dictionary_ItemGetFirst(field, &state)) Dictionary_ItemSetKey(field, state, key);
    Dictionary_Merge(target, field, kDictionaryMergeOverwrite);
    Dictionary_Release(&field);
  }
  if (has_pairs) {
    void* copy = TaskHandler_CopyDictionary(pairs);
    Task_ExpandDictionary(task, copy);
    Dictionary_Merge(target, copy, kDictionaryMergeOverwrite);
    Dictionary_Release(&copy);
  }
  return Task_Complete(task, nullptr);
}

}  // namespace

void* InteropLoadTask_Create(Task* task) {
  auto* interop = TaskHandler_New<InteropTask>(kInteropLoadTaskTag, task);
  Task_SetDefaultCertStore(task, "null");
  TaskHandler_ObserveStart(interop, OnInteropLoadStart);
  TaskHandler_Observe(interop, "Task", "Complete", TaskHandler_TaskId(interop), OnInteropComplete);
  return interop;
}

void* InteropUnloadTask_Create(Task* task) {
  return TaskHandler_CreateStarting<InteropTask, kInteropUnloadTaskTag, OnInteropUnloadStart>(task);
}
void* CertStoreLoadTask_Create(Task* task) {
  return TaskHandler_CreateStarting<CertStoreTask, kCertStoreLoadTaskTag, OnCertStoreLoadStart>(task);
}
void* AnalyticsTask_Create(Task* task) {
  return TaskHandler_CreateStarting<TaskHandler, kAnalyticsTaskTag, OnAnalyticsStart>(task);
}
