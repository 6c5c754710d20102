// Task handles: creation, references, loading, binding, accessors and log.
#include <cstdarg>
#include <new>
#include <string>

#include "core/data/dictionary.h"
#include "core/notify/notification.h"
#include "core/runtime/class-family.h"
#include "core/runtime/log.h"
#include "core/text/str.h"
#include "core/trust/cert-store-list.h"
#include "workflow/task/script-references.h"
#include "workflow/engine/workflow.h"
#include "workflow/task/task-internal.h"
#include "workflow/task/task-request.h"

using workflow::impl::CheckTask;

namespace {

// Script references: only a boolean "addRef" counts, and no message releases
// more references than scripts added.
bool ReferenceObserver(void* user, const char*, const char*, const char*, void* dictionary) {
  Task* task = static_cast<Task*>(user);
  // ApplyScriptReference takes the message and the script count and acts through the two lambdas.
  // Task_Release clears the pointer it is given, so the second lambda is mutable and hands over
  // its own captured copy.
  workflow::impl::ApplyScriptReference(
      dictionary, &task->script_references, [task] { Task_AddRef(task); },
      [task]() mutable { Task_Release(&task); });
  return true;
}

// The caller has already swapped `bound` out of task->type, so it is the record whose Create made
// the handler. The record is deleted last because Release is called through it. When the type has
// no Release, the handler pointer is simply cleared.
void ReleaseHandler(Task* task, TaskBoundType* bound) {
  if (bound != nullptr && bound->record.Release != nullptr && task->handler != nullptr)
    bound->record.Release(&task->handler);
  task->handler = nullptr;
  delete bound;
}

bool DeleteTask(void** location) {
  Task* task = CheckTask(static_cast<Task*>(*location));
  // A download still running for a completed task tells its handler it ended.
  workflow::impl::TaskRequestDrop(task, task->completed);
  // Task_Create sets neither result, so a task deleted early has none to release.
  if (task->result != nullptr) Dictionary_Release(&task->result);
  if (task->handed_result != nullptr) Dictionary_Release(&task->handed_result);
  // The handler goes before the dictionaries, so its Release can still read the arguments and the
  // status. The type is already null by then: Task_GetInterface answers null and Task_GetType
  // would stop the process.
  ReleaseHandler(task, task->type.exchange(nullptr));
  // Takes the same id, user and function that Task_Create registered. A registration left behind
  // would hand a later message the memory freed below.
  NotificationCenter_RemoveInteropObserver(task->header.id, task, ReferenceObserver);
  workflow::impl::TaskStopObserving(task);
  Dictionary_Release(&task->macros);
  Dictionary_Release(&task->arguments);
  Dictionary_Release(&task->status);
  if (task->cert_stores != nullptr) CertStoreList_Release(&task->cert_stores);
  Class_UntrackInstance(task);
  // The task was built with placement new in a MEMORY_ALLOC block, so the destructor is run by
  // hand and the block goes back through MEMORY_FREE, not delete.
  task->~Task();
  MEMORY_FREE(task);
  *location = nullptr;
  return true;
}

void* NewDictionary(Task* task) {
  void* dictionary = Dictionary_Create();
  // With the task as user, lines logged by the dictionary come out through the task's own printer
  // and identifier.
  Dictionary_SetLogCallback(dictionary, task, workflow::impl::TaskDictionaryLog);
  return dictionary;
}

}  // namespace

bool workflow::impl::TaskDictionaryLog(void* user, const char* format, ...) {
  va_list args;
  va_start(args, format);
  Task_LogV(static_cast<Task*>(user), format, args);
  va_end(args);
  return true;
}

Task* Task_Create() {
  void* block = MEMORY_ALLOC(sizeof(Task), kMemoryZeroFill);
  // Members not named here are value-initialized, so the handler, the bound type, the parent and
  // the workflow start out null.
  Task* task = new (block) Task{.header = ClassStruct(kTaskClassTag, DeleteTask), .vtbl = &g_task_vtbl};
  Class_TrackInstance(task);
  // The level -1 lies below level 0 and is the same value a "verbose" argument of false sets in
  // Task_LoadFromDictionary.
  task->print = ClassPrintStruct{task->header.id, "Task", nullptr, -1, task, ClassPrint_PrintDebug};
  String_CopyLength(task->default_store, "app", sizeof task->default_store);
  CallbackBase_SetReal(&task->authenticate_callback, false, task,
                       reinterpret_cast<void*>(workflow::impl::TaskDefaultAuthenticate));
  // The dictionaries log through the task, so the printer above has to be set up before them.
  task->arguments = NewDictionary(task);
  task->macros = NewDictionary(task);
  task->status = NewDictionary(task);
  // Added before "Create" is fired, so a listener that answers "Create" with a reference message
  // already reaches the observer.
  NotificationCenter_AddInteropObserver(task->header.id, task, ReferenceObserver);
  NotificationCenter_Fire("Task", "Create", task->header.id, nullptr);
  return task;
}

Task* Task_AddRef(Task* task) { return Class_AddRefOf<kTaskClassTag>(task); }

int Task_Release(Task** task) { return Class_ReleaseOf<kTaskClassTag>(task); }

bool Task_ValidHandle(const void* task) { return Class_IsOf<kTaskClassTag>(task); }

// Returns false before anything in the task has changed. The arguments are not emptied first, so a
// second load merges over what the first one left.
bool Task_LoadFromDictionary(Task* task, void* document, const char* name) {
  CheckTask(task);
  CHECK_POINTER(document);
  CHECK_POINTER(name);
  void* item = nullptr;
  if (!Dictionary_ItemFindByKey(document, name, nullptr, &item) ||
      Dictionary_ItemGetType(document, item) != kDictionaryTypeDictionary)
    return false;
  void* entry = nullptr;
  Dictionary_ItemGetDictionaryHandle(document, item, &entry);
  const std::optional<std::string>& key = Dictionary_ItemGetKey(document, item);
  // An entry without a key gives the task an empty name.
  Task_SetName(task, key ? key->c_str() : "");
  Task_SetLogIdentifier(task, task->name.c_str());
  task->is_private = Dictionary_ItemIsPrivate(document, item);

  // The paths are copied out first, so expansion and merging run after the enumeration of the
  // entry has ended.
  std::vector<std::string> templates;
  Dictionary_EnumerateListString(entry, "template", [&](const char* path) {
    templates.emplace_back(path);
    return true;
  });
  for (const std::string& path : templates) {
    // The context is the task's workflow, so Task_SetWorkflowHandle has to come before the load. A
    // path that leads to no dictionary is skipped and the load still succeeds.
    const std::string expanded = Workflow_ExpandString(task->workflow, path);
    void* found = nullptr;
    if (Dictionary_GetDictionaryByPath(document, expanded.c_str(), &found))
      Dictionary_Merge(task->arguments, found, kDictionaryMergeOverwrite);
  }
  // Merged last so the entry wins: a template with url "a" and retry 1 under an entry with url "b"
  // gives url "b" and retry 1.
  Dictionary_Merge(task->arguments, entry, kDictionaryMergeOverwrite);

  const char* verbose = nullptr;
  // Read from the merged arguments, so a template can turn verbose on as well. Text that does not
  // decode as a boolean leaves the level as it was.
  if (Dictionary_GetBufferPtrByKey(task->arguments, "verbose", &verbose, nullptr)) {
    if (const std::optional<bool> value = String_DecodeBoolean(verbose))
      task->print.verbose = *value ? kTaskVerboseAll : -1;
  }
  return true;
}

bool Task_SetInterface(Task* task, const ITask* type) {
  CheckTask(task);
  TaskBoundType* bound = nullptr;
  if (type != nullptr) {
    bound = new TaskBoundType{*type, type->type != nullptr ? type->type : ""};
    // The copied record still points at the registrant's name, so it is pointed at the task's
    // copy. This has to follow the construction of `bound`, because a short string may keep its
    // characters inside the object itself.
    bound->record.type = bound->name.c_str();
  }
  // The new record is visible before the old handler is released, so that handler's Release sees
  // the new type if it asks for it.
  ReleaseHandler(task, task->type.exchange(bound));
  // Create can already query the bound type, but Task_GetHandler answers null until Create has
  // returned.
  if (bound != nullptr && bound->record.Create != nullptr) task->handler = bound->record.Create(task);
  return true;
}

const ITask* Task_GetInterface(Task* task) {
  // The pointer is loaded once, so the null test and the result concern the same record. The
  // result is borrowed and dies with the next Task_SetInterface.
  TaskBoundType* bound = CheckTask(task)->type.load();
  return bound != nullptr ? &bound->record : nullptr;
}

void* Task_GetHandler(Task* task) { return CheckTask(task)->handler; }

const char* Task_GetType(Task* task) {
  const ITask* iface = Task_GetInterface(task);
  CHECK_ASSERT(iface, "Task interface is not set");
  return iface->type;
}

bool Task_IsType(Task* task, const char* name) {
  CHECK_POINTER(name);
  return core::StringCaseEqualTo{}(Task_GetType(task), name);
}

bool Task_SetName(Task* task, const char* name) {
  CHECK_POINTER(name);
  // Pointers from an earlier Task_GetName may become invalid here. The log identifier is a
  // separate copy and keeps the old name.
  CheckTask(task)->name = name;
  return true;
}

const char* Task_GetName(Task* task) { return CheckTask(task)->name.c_str(); }

bool Task_SetWorkflowHandle(Task* task, Workflow* workflow) {
  // A bare pointer is stored and no reference is added here; the same holds for the parent below.
  CheckTask(task)->workflow = workflow;
  return true;
}

Workflow* Task_GetWorkflowHandle(Task* task) { return CheckTask(task)->workflow; }

bool Task_SetParentTaskHandle(Task* task, Task* parent) {
  CheckTask(task)->parent = parent;
  return true;
}

Task* Task_GetParentTaskHandle(Task* task) { return CheckTask(task)->parent; }

bool Task_SetPrivate(Task* task, bool value) {
  CheckTask(task)->is_private = value;
  return true;
}

bool Task_IsPrivate(Task* task) { return CheckTask(task)->is_private; }

bool Task_SetDelayedCancel(Task* task, bool value) {
  CheckTask(task)->delayed_cancel = value;
  return true;
}

bool Task_GetDelayedCancel(Task* task) { return CheckTask(task)->delayed_cancel; }

bool Task_SetDefaultCertStore(Task* task, const char* name) {
  CheckTask(task);
  CHECK_POINTER(name);
  // The name matters until Task_GetCertStoreListHandle first builds its list; that list is then
  // kept.
  String_CopyLength(task->default_store, name, sizeof task->default_store);
  return true;
}

const char* Task_GetDefaultCertStore(Task* task) { return CheckTask(task)->default_store; }

bool Task_SetCompletionCallback(Task* task, void* user, TaskSubActionCallback callback) {
  return CallbackBase_SetReal(&CheckTask(task)->completion_callback, false, user, reinterpret_cast<void*>(callback));
}

bool Task_SetAuthenticateCallback(Task* task, void* user, TaskAuthenticateCallback callback) {
  // Replaces the default that Task_Create installed with the task itself as user.
  return CallbackBase_SetReal(&CheckTask(task)->authenticate_callback, false, user,
                              reinterpret_cast<void*>(callback));
}

void* Task_GetDictionaryHandle(Task* task) { return CheckTask(task)->arguments; }
void* Task_GetStatusDictionaryHandle(Task* task) { return CheckTask(task)->status; }
void* Task_GetMacroDictionaryHandle(Task* task) { return CheckTask(task)->macros; }

bool Task_SetExpandStringCallback(Task* task, void* user, TaskExpandStringCallback callback) {
  return CallbackBase_SetReal(&CheckTask(task)->expand_callback, false, user, reinterpret_cast<void*>(callback));
}

bool Task_GetExpandStringCallback(Task* task, void** user, TaskExpandStringCallback* callback) {
  CheckTask(task);
  CHECK_POINTER(user);
  CHECK_POINTER(callback);
  // Starts as null, so the caller gets a null callback if the lookup stores nothing.
  void* function = nullptr;
  const bool set = CallbackBase_GetReal(&task->expand_callback, user, &function);
  *callback = reinterpret_cast<TaskExpandStringCallback>(function);
  return set;
}

bool Task_SetLogIdentifier(Task* task, const char* text) {
  CheckTask(task);
  task->log_identifier = text != nullptr ? text : "";
  // The suffix points into log_identifier, so it is taken again after each assignment. Null text
  // removes the suffix, while empty text keeps an empty one.
  task->print.suffix = text != nullptr ? task->log_identifier.c_str() : nullptr;
  return true;
}

bool Task_SetLogCallback(Task* task, void* user, bool (*print)(void* user, const char* format, ...)) {
  CheckTask(task);
  // A null printer restores the pair Task_Create set, and `user` is then ignored.
  task->print.print_user = print != nullptr ? user : task;
  task->print.print = print != nullptr ? print : ClassPrint_PrintDebug;
  return true;
}

bool Task_LogV(Task* task, const char* format, va_list args) {
  CHECK_POINTER(format);
  return ClassPrint_VLog(&CheckTask(task)->print, 0, format, args);
}

bool Task_Log(Task* task, const char* format, ...) {
  va_list args;
  va_start(args, format);
  const bool result = Task_LogV(task, format, args);
  va_end(args);
  return result;
}

bool Task_VerboseLog(Task* task, int level, const char* format, ...) {
  // The level is tested before any formatting, so a suppressed line costs little more than the
  // call.
  if (!ClassPrint_IsVerboseLevel(&CheckTask(task)->print, level)) return false;
  va_list args;
  va_start(args, format);
  const bool result = Task_LogV(task, format, args);
  va_end(args);
  return result;
}

bool Task_LogInterop(Task* task, const char* text) {
  CHECK_POINTER(text);
  // The text goes in as an argument, not as the format, so a text like "50%d" is logged literally.
  return Task_Log(task, "%s", text);
}

// An exact match is needed: a task at level 5 passes Task_VerboseLog for level 3 but is not
// verbose here.
bool Task_IsVerbose(Task* task) { return CheckTask(task)->print.verbose == kTaskVerboseAll; }
