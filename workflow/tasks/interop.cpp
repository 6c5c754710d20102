// Interop, trust-store and analytics tasks: InteropLoad, InteropUnload,
// CertStoreLoad and Analytics.
#include <cstdarg>
#include <string>

#include "core/data/dictionary.h"
#include "core/interop/interop.h"
#include "core/text/str.h"
#include "core/trust/authenticate-async.h"
#include "core/trust/authenticate.h"
#include "core/trust/cert-store-jwks.h"
#include "core/trust/cert-store-list.h"
#include "core/trust/cert-store-table.h"
#include "core/trust/cert-store-thumbprint.h"
#include "core/trust/cert-store.h"
#include "core/trust/executable.h"
#include "workflow/app/workflow-app.h"
#include "workflow/engine/workflow.h"
#include "core/web/analytics.h"
#include "workflow/task/task-request.h"
#include "workflow/tasks/handler.h"
#include "workflow/tasks/tasks.h"

namespace {

// ---- InteropLoad / InteropUnload ---------------------------------------------

struct InteropTask : TaskHandler {
  // Copied from the arguments in the start callback, because the load finishes on a later pass and
  // the notifications need both texts then.
  std::string name;
  std::string path;
  // Held for the whole check and used again for the load itself, so the library is judged and
  // loaded against the same store.
  core::ScopedCertStore store;         // the store chosen at start
  AuthenticateAsync* check = nullptr;  // InteropLoad: made with the handler
  bool checked = false;                // the verdict came in
  bool trusted = false;

  // The destructor body runs before the members are destroyed, so the check goes away while the
  // store and the path it was given still exist. An unload handler has the same type but makes no
  // check, hence the null test.
  ~InteropTask() {
    if (check != nullptr) AuthenticateAsync_Delete(&check);
  }
};

// The outcome of a load or unload, told to observers of this handler's id. The payload is released
// here after firing, so an observer that needs it later has to copy it.
void FireInterop(InteropTask* interop, const char* event, bool successful) {
  void* payload = Dictionary_Create();
  Dictionary_SetBooleanByKey(payload, "successful", successful);
  Dictionary_SetStringByKey(payload, "name", interop->name);
  Dictionary_SetStringByKey(payload, "path", interop->path);
  NotificationCenter_Fire("Interop", event, TaskHandler_Id(interop), payload);
  Dictionary_Release(&payload);
}

// Unlike FireInterop this is addressed by workflow handle, so it reaches whoever observes the
// workflow rather than this one task.
void FireHandlers(InteropTask* interop, const char* event) {
  void* payload = Dictionary_Create();
  Dictionary_SetStringByKey(payload, "interop", interop->name);
  Dictionary_SetBooleanByKey(payload, "canRemote", false);
  NotificationCenter_Fire("Workflow", event, reinterpret_cast<const char*>(Task_GetWorkflowHandle(interop->task)),
                          payload);
  Dictionary_Release(&payload);
}

// Passes the task's remaining arguments to the library as options named after it: with name "Foo",
// an argument "level" of "3" becomes the option "Foo.level" with the text "3". Containers are
// skipped because an option is a single text.
void SetOptions(InteropTask* interop, InteropLibrary* library) {
  void* arguments = Task_GetDictionaryHandle(interop->task);
  void* item = nullptr;
  for (bool more = Dictionary_ItemGetFirst(arguments, &item); more;
       more = Dictionary_ItemGetNext(arguments, item, &item)) {
    const char* key = nullptr;
    const char* value = nullptr;
    // String_CompareWithoutCase answers true for equal texts, the reverse of strcmp, so "Name" and
    // "PATH" are left out as well.
    if (!Dictionary_ItemGetKeyPtr(arguments, item, &key) || key == nullptr || String_CompareWithoutCase(key, "name") ||
        String_CompareWithoutCase(key, "type") || String_CompareWithoutCase(key, "path") ||
        Dictionary_ItemIsContainer(arguments, item) || !Dictionary_ItemGetStringPtr(arguments, item, &value))
      continue;
    const std::string option = interop->name + "." + key;
    // Expanded only now, so the option carries the values that hold when the library loads.
    std::string text = Task_ExpandString(interop->task, value);
    Interop_SetLibraryOption(library, option.c_str(), text.data());
  }
}

// The verdict, reported on the polling (main) thread, or at once when the
// check could not start.
void OnChecked(AuthenticateAsync*, void* user, bool trusted) {
  auto* interop = TaskHandler_Check<InteropTask>(user, kInteropLoadTaskTag);
  interop->checked = true;
  interop->trusted = trusted;
}

// Runs on each main-loop pass between the start and the verdict. AuthenticateAsync_Process is what
// lets OnChecked run on this thread; until it has set the flag, the pass does nothing more.
bool OnInteropPass(void* user, const char*, const char*, const char*, void*) {
  auto* interop = TaskHandler_Check<InteropTask>(user, kInteropLoadTaskTag);
  AuthenticateAsync_Process(interop->check);
  if (!interop->checked) return true;
  interop->checked = false;
  // Polling ends before the load and the notifications, so a further pass cannot load the library
  // or complete the task a second time.
  TaskHandler_Unobserve(interop, TaskObserverKind::kProcess, nullptr, nullptr, TaskHandler_TaskId(interop),
                        OnInteropPass);
  bool loaded = false;
  if (!interop->trusted) {
    // Without a trusted verdict the load function is not called at all; the task still completes,
    // carrying this error.
    Task_AddError(interop->task, "Interop_Error_Authenticate");
  } else if (InteropLibrary* library = WorkflowApp_InteropLoadLibrary(interop->path.c_str(), interop->store.get())) {
    loaded = true;
    // The options need the loaded library, and they are set before "Load" is fired, so an observer
    // of that event finds them in place.
    SetOptions(interop, library);
  } else {
    Task_AddError(interop->task, "Interop_Error_Load");
  }
  FireInterop(interop, "Load", loaded);
  FireHandlers(interop, "RegisterTaskHandlers");
  return Task_Complete(interop->task, nullptr);
}

// Covers a task that completes before the verdict is in: without this the pass would go on polling
// and could still load the library for a finished task. After a normal load the observer is
// already gone.
bool OnInteropComplete(void* user, const char*, const char*, const char*, void*) {
  auto* interop = TaskHandler_Check<InteropTask>(user, kInteropLoadTaskTag);
  TaskHandler_Unobserve(interop, TaskObserverKind::kProcess, nullptr, nullptr, TaskHandler_TaskId(interop),
                        OnInteropPass);
  return true;
}

// Shared by load and unload. On false the callers just return, leaving the missing argument to
// TaskHandler_Require.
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
  // A "store" argument selects from the task's own store list; otherwise the application's interop
  // store applies. The scoped member takes over the handle and lets go of one from an earlier
  // start.
  interop->store.reset(Task_HasArgument(task, "store")
                           ? CertStoreList_GetInterfaceHandle(Task_GetCertStoreListHandle(task))
                           : WorkflowApp_InteropGetCertStore());
  Task_Log(task, "Loading interop library (%s) (v%s)", interop->path.c_str(),
           Executable_GetFileVersion(interop->path.c_str()).value_or("").c_str());
  AuthenticateAsync_SetSourcePath(interop->check, interop->path.c_str());
  AuthenticateAsync_SetCertStoreHandle(interop->check, interop->store.get());
  // Cleared before the check starts, since a check that cannot start reports at once through
  // OnChecked. Clearing it afterwards would erase that verdict and the pass would wait forever.
  interop->checked = false;
  TaskHandler_ObserveProcess(interop, TaskHandler_TaskId(interop), OnInteropPass);
  // The task stays open here; OnInteropPass completes it once the verdict has arrived.
  AuthenticateAsync_Start(interop->check);
  return true;
}

bool OnInteropUnloadStart(void* user, const char*, const char*, const char*, void*) {
  auto* interop = TaskHandler_Check<InteropTask>(user, kInteropUnloadTaskTag);
  if (!ReadNameAndPath(interop)) return true;
  // Fired before the library is freed, so handlers it provided can be withdrawn while its code is
  // still loaded.
  FireHandlers(interop, "UnregisterTaskHandlers");
  // The library is looked up by its path; the "name" argument only labels the notifications. A
  // failed free adds an error, but the task completes either way.
  const bool freed = Interop_FreeLibraryByName(interop->path.c_str());
  if (!freed) Task_AddError(interop->task, "Interop_Error_Unload");
  FireInterop(interop, "Unload", freed);
  return Task_Complete(interop->task, nullptr);
}

// ---- CertStoreLoad -------------------------------------------------------------

struct CertStoreTask : TaskHandler {
  // Kept in the handler because the document arrives in a later callback, where the store is added
  // under this name.
  std::string name;
};

// The thumbprint store's lines in the task's log (user: the task).
bool LogThroughTask(void* user, const char* format, ...) {
  va_list args;
  va_start(args, format);
  Task_LogV(static_cast<Task*>(user), format, args);
  va_end(args);
  return true;
}

// Adds the store under the handler's name, replaceable, to the workflow's
// table (a name held not replaceable keeps its store).
void AddToWorkflow(CertStoreTask* loader, CertStoreInterface* store) {
  Workflow* workflow = Task_GetWorkflowHandle(loader->task);
  // With no workflow there is no table to add to, and the store goes away when the caller's record
  // drops it.
  if (workflow != nullptr) CertStoreTable_Add(Workflow_GetCertStoreTableHandle(workflow), loader->name, true, store);
}

void AddKeySet(CertStoreTask* loader, void* document) {
  Task_Log(loader->task, "Add JWKS certificate store (%s)", loader->name.c_str());
  CertStoreJWKS* store = CertStoreJWKS_Create();
  // The store is given the whole document, not just the "keys" list that identified it.
  CertStoreJWKS_SetJWKSHandle(store, document);
  // The record is still used after the store's own handle is released below, so it has to count as
  // a reference of its own.
  core::ScopedCertStore record(CertStoreJWKS_GetInterfaceHandle(store));
  CertStoreJWKS_Release(&store);
  AddToWorkflow(loader, record.get());
}

void AddThumbprints(CertStoreTask* loader, void* document) {
  Task_Log(loader->task, "Add thumbprint certificate store (%s)", loader->name.c_str());
  core::CertStoreThumbprint* store = CertStoreThumbprint_Create();
  // Set before the document is read, so that what the store reports while reading reaches the
  // task's log.
  CertStoreThumbprint_SetLogCallback(store, loader->task, LogThroughTask);
  // A document the store refuses adds nothing to the workflow's table; the task gets an error
  // instead. The release at the end serves both branches.
  if (CertStoreThumbprint_TrustDictionary(store, document)) {
    core::ScopedCertStore record(CertStoreThumbprint_GetInterfaceHandle(store));
    AddToWorkflow(loader, record.get());
  } else {
    Task_AddError(loader->task, "CertStore_Error_Load");
  }
  CertStoreThumbprint_Release(&store);
}

// Ends the request begun by OnCertStoreLoadStart. A failed request or a null document adds no
// store, and the task is completed in every case.
void OnStoreDocument(Task* task, void* user, void* document, int code, int) {
  auto* loader = TaskHandler_Check<CertStoreTask>(user, kCertStoreLoadTaskTag);
  if (code == 0 && document != nullptr) {
    void* keys = nullptr;
    // The form of the document decides the kind of store: a list under "keys" makes it a key set,
    // anything else is read as thumbprints. The list itself is not used further.
    if (Dictionary_GetListByKey(document, "keys", &keys))
      AddKeySet(loader, document);
    else
      AddThumbprints(loader, document);
  }
  Task_Complete(task, nullptr);
}

bool OnCertStoreLoadStart(void* user, const char*, const char*, const char*, void*) {
  auto* loader = TaskHandler_Check<CertStoreTask>(user, kCertStoreLoadTaskTag);
  Task* task = loader->task;
  if (!TaskHandler_Require(task, "url") || !TaskHandler_Require(task, "name")) return true;
  loader->name = Task_GetStringArgument(task, "name").value_or("");
  int type = 0;
  // The type is tested first because reading the argument as a string could turn another kind,
  // such as a number, into text and request that.
  Task_GetArgumentType(task, "url", &type);
  if (type != kDictionaryTypeString) {
    // Nothing to fetch: a container or another kind is no address.
    Task_Log(task, "url argument is invalid");
    return TaskHandler_FailWith(task, "Task_Error_InvalidArg");
  }
  const std::string url = Task_GetStringArgument(task, "url").value_or("");
  // The task remains open until OnStoreDocument completes it.
  return Task_RequestAuto(task, url.c_str(), loader, OnStoreDocument);
}

// ---- Analytics -----------------------------------------------------------------------

bool OnAnalyticsStart(void* user, const char*, const char*, const char*, void*) {
  Task* task = TaskHandler_Check<TaskHandler>(user, kAnalyticsTaskTag)->task;
  void* arguments = Task_GetDictionaryHandle(task);
  void* pairs = nullptr;
  const bool has_pairs = Dictionary_GetDictionaryByKey(arguments, "keyValuePairs", &pairs);
  int key_type = 0;
  void* value = nullptr;
  const char* key = nullptr;
  // The key has to be a string, while the value may be of any type. Half a pair counts as no pair,
  // which fails the task only if "keyValuePairs" is absent too.
  const bool has_key = Dictionary_GetTypeByKey(arguments, "key", &key_type) && key_type == kDictionaryTypeString &&
                       Dictionary_ItemFindByKey(arguments, "value", nullptr, &value);
  if (!has_key && !has_pairs) return TaskHandler_FailMissing(task, "key/keyValuePairs argument not defined");
  // Global fields are gathered first and handed to the analytics client in
  // one merge, since its properties are shared with the sending thread.
  const bool global = Task_GetBooleanArgument(task, "global", false);
  // Without "global" the target is the workflow's own dictionary, changed in place and not
  // released here; with it, the target is a temporary that this function owns.
  void* target = global ? Dictionary_Create() : Workflow_GetAnalyticsDictionaryHandle(Task_GetWorkflowHandle(task));
  if (has_key && Dictionary_GetStringPtrByKey(arguments, "key", &key)) {
    // The value as written, with its type.
    void* field = Dictionary_Create();
    void* state = nullptr;
    // The item arrives in the scratch dictionary under its argument name and is then renamed: key
    // "color" with value 3 goes from "value": 3 to "color": 3, still a number.
    Dictionary_MergeItem(field, &state, arguments, value, kDictionaryMergeOverwrite);
    if (Dictionary_ItemGetFirst(field, &state)) Dictionary_ItemSetKey(field, state, key);
    Dictionary_Merge(target, field, kDictionaryMergeOverwrite);
    Dictionary_Release(&field);
  }
  if (has_pairs) {
    // Expansion works on a copy, so the task's own arguments keep their unexpanded text.
    void* copy = TaskHandler_CopyDictionary(pairs);
    Task_ExpandDictionary(task, copy);
    // Merged after the single pair, so on a shared name the pairs win: key "a" with value 1 and
    // keyValuePairs with "a" as 2 leave 2.
    Dictionary_Merge(target, copy, kDictionaryMergeOverwrite);
    Dictionary_Release(&copy);
  }
  if (global) {
    Analytics_Extend(target);
    Dictionary_Release(&target);
  }
  return Task_Complete(task, nullptr);
}

}  // namespace

// The check lives as long as the handler and is set up for each start. The observer of the task's
// completion is added here too, so polling stops however the task ends.
void* InteropLoadTask_Create(Task* task) {
  auto* interop = TaskHandler_New<InteropTask>(kInteropLoadTaskTag, task);
  interop->check = AuthenticateAsync_Create();
  AuthenticateAsync_SetCompleteCallback(interop->check, interop, OnChecked);
  Task_SetDefaultCertStore(task, "null");
  TaskHandler_ObserveStart(interop, OnInteropLoadStart);
  TaskHandler_Observe(interop, "Task", "Complete", TaskHandler_TaskId(interop), OnInteropComplete);
  return interop;
}

// Shares its type with the load handler but has a tag of its own, so a callback given the other
// kind of handler is caught by TaskHandler_Check.
void* InteropUnloadTask_Create(Task* task) {
  return TaskHandler_CreateStarting<InteropTask, kInteropUnloadTaskTag, OnInteropUnloadStart>(task);
}
void* CertStoreLoadTask_Create(Task* task) {
  return TaskHandler_CreateStarting<CertStoreTask, kCertStoreLoadTaskTag, OnCertStoreLoadStart>(task);
}
// Keeps nothing between callbacks, so the plain TaskHandler is enough.
void* AnalyticsTask_Create(Task* task) {
  return TaskHandler_CreateStarting<TaskHandler, kAnalyticsTaskTag, OnAnalyticsStart>(task);
}
