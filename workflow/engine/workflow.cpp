// Workflow handles: creation, references, deletion, log, macros, expansion,
// status and the owner's flags.
#include "workflow/task/script-references.h"
#include "workflow/engine/workflow.h"

#include <cstdarg>
#include <cstring>
#include <mutex>
#include <new>
#include <sstream>

#include "core/trust/cert-store-table.h"
#include "core/data/dictionary.h"
#include "core/expand/str-expand.h"
#include "core/formats/json.h"
#include "core/notify/notification.h"
#include "core/runtime/class-family.h"
#include "core/runtime/log.h"
#include "core/text/str-printf.h"
#include "core/text/str.h"
#include "workflow/app/workflow-app.h"
#include "workflow/task/task.h"
#include "workflow/engine/workflow-internal.h"

using workflow::impl::CheckWorkflow;

namespace {

// The expand callback a new workflow starts with: keys its own macros do not hold are answered by
// the application. The text is collected in a stream first because the callback contract is a
// fixed buffer, and the copy is bounded by size.
bool DefaultExpandKey(void*, const char* key, const char* argument, char* buffer, int size) {
  std::ostringstream out;
  if (!WorkflowApp_ExpandKey(nullptr, key, argument, out)) return false;
  String_CopyLength(buffer, out.str().c_str(), size);
  return true;
}

// Lets script references keep the workflow alive. The count is kept in script_references, and the
// two functions passed in take and drop a real reference. The second lambda is mutable because
// Workflow_Release clears the pointer it is given, here the lambda's own copy.
bool ReferenceObserver(void* user, const char*, const char*, const char*, void* dictionary) {
  auto* workflow = static_cast<Workflow*>(user);
  workflow::impl::ApplyScriptReference(
      dictionary, &workflow->script_references, [workflow] { Workflow_AddRef(workflow); },
      [workflow]() mutable { Workflow_Release(&workflow); });
  return true;
}

// The place where status changes reach the status dictionary: the setters below only fire
// "Status", and this observer merges the payload. With status "a" and a number "x" stored, a
// payload holding only status "b" replaces the first and leaves "x" alone. A null payload changes
// nothing.
bool StatusObserver(void* user, const char*, const char*, const char*, void* dictionary) {
  if (dictionary != nullptr)
    Dictionary_Merge(static_cast<Workflow*>(user)->status, dictionary, kDictionaryMergeOverwrite);
  return true;
}

// The delete function given to the class header. The order matters: observers go first so that no
// notification reaches a half-freed workflow, then the contents, then the scheduler and
// dictionaries that clearing the tasks still uses, and the memory last.
bool DeleteWorkflow(void** location) {
  Workflow* workflow = CheckWorkflow(static_cast<Workflow*>(*location));
  const char* id = workflow->header.id;
  NotificationCenter_RemoveInstanceObserver("Workflow", "Status", id, workflow, StatusObserver);
  NotificationCenter_RemoveInteropObserver(id, workflow, ReferenceObserver);
  workflow::impl::ScheduleRemove(workflow);
  // Lets the tasks go while the scheduler still exists, because LetGo calls into it for every
  // task.
  Workflow_Reset(workflow);
  TaskScheduler_Release(&workflow->scheduler);
  Class_UntrackInstance(workflow);
  Dictionary_Release(&workflow->analytics);
  Dictionary_Release(&workflow->macros);
  Dictionary_Release(&workflow->status);
  Dictionary_Release(&workflow->document);
  CertStoreTable_Delete(workflow->cert_stores);
  // The object was built by placement new in a block from MEMORY_ALLOC, so its destructor is
  // called by hand and the block is freed separately.
  workflow->~Workflow();
  MEMORY_FREE(workflow);
  *location = nullptr;
  return true;
}

}  // namespace

// The log callback given to tasks, with the workflow as user. Without a printer that takes the
// line, it is dropped and the call still reports success.
bool workflow::impl::PrintThroughWorkflow(void* user, const char* format, ...) {
  auto* workflow = static_cast<Workflow*>(user);
  if (!ClassPrint_IsTaken(&workflow->print)) return true;
  va_list args;
  va_start(args, format);
  std::string line;
  String_VPrintFormat(format, line, args);
  va_end(args);
  // The line is already formatted, so it is passed as an argument to "%s". Passed as the format
  // itself, a text such as "50% done" would have its percent sign read as a conversion.
  return workflow->print.print(workflow->print.print_user, "%s", line.c_str());
}

// Builds every part before "Create" is fired, so an observer of that notification receives a
// workflow it can already use. The caller owns the one reference.
Workflow* Workflow_Create() {
  CHECK_MAIN_THREAD();
  void* block = MEMORY_ALLOC(sizeof(Workflow), kMemoryZeroFill);
  auto* workflow = new (block) Workflow{.header = ClassStruct(kWorkflowClassTag, DeleteWorkflow),
                                        .vtbl = &kGWorkflowVtbl,
                                        .handler = workflow::impl::WorkflowHandler(nullptr),
                                        .types = workflow::TaskTypeList(nullptr)};
  // The handler needs the workflow's address, and the type list needs the handler's, so both start
  // out null and are replaced once the object exists. The list keeps a pointer to a member, so a
  // workflow must stay at its address.
  workflow->handler = workflow::impl::WorkflowHandler(workflow);
  workflow->types = workflow::TaskTypeList(&workflow->handler);
  Class_TrackInstance(workflow);
  workflow->print = ClassPrintStruct{workflow->header.id, "Workflow", nullptr, -1, workflow, ClassPrint_PrintDebug};
  // Read once here. Workflow_VerboseLog and the dump in task creation use this stored flag.
  workflow->verbose = ClassPrint_IsVerboseLevel(&workflow->print, 1);
  workflow->document = Dictionary_Create();
  workflow->cert_stores = CertStoreTable_Create();
  workflow->status = Dictionary_Create();
  workflow->macros = Dictionary_Create();
  // With these two settings, adding "Path" after "path" leaves one macro with the newer value
  // instead of two entries.
  Dictionary_SetCaseSensitive(workflow->macros, false);
  Dictionary_SetAllowDuplicates(workflow->macros, false);
  workflow->analytics = Dictionary_Create();
  workflow->expand = DefaultExpandKey;
  workflow->scheduler = TaskScheduler_Create();
  // One active item at a time is what makes queued tasks run one after another.
  TaskScheduler_SetMaxActive(workflow->scheduler, 1);
  const char* id = workflow->header.id;
  NotificationCenter_AddInstanceObserver("Workflow", "Status", id, workflow, StatusObserver);
  NotificationCenter_AddInteropObserver(id, workflow, ReferenceObserver);
  workflow::impl::ScheduleInit(workflow);
  NotificationCenter_Fire("Workflow", "Create", id, nullptr);
  return workflow;
}

Workflow* Workflow_AddRef(Workflow* workflow) { return Class_AddRefOf<kWorkflowClassTag>(workflow); }

int Workflow_Release(Workflow** workflow) { return Class_ReleaseOf<kWorkflowClassTag>(workflow); }

bool Workflow_ValidHandle(const void* workflow) { return Class_IsOf<kWorkflowClassTag>(workflow); }

bool Workflow_Log(Workflow* workflow, const char* format, ...) {
  CheckWorkflow(workflow);
  CHECK_POINTER(format);
  va_list args;
  va_start(args, format);
  ClassPrint_VLog(&workflow->print, 0, format, args);
  va_end(args);
  return true;
}

bool Workflow_VerboseLog(Workflow* workflow, int, const char* format, ...) {
  CheckWorkflow(workflow);
  CHECK_POINTER(format);
  // The flag stored at creation decides. A line that passes is then logged at level 0, the same as
  // in Workflow_Log.
  if (!workflow->verbose) return true;
  va_list args;
  va_start(args, format);
  ClassPrint_VLog(&workflow->print, 0, format, args);
  va_end(args);
  return true;
}

bool Workflow_SetLogCallback(Workflow* workflow, void* user, bool (*print)(void* user, const char* format, ...)) {
  CheckWorkflow(workflow);
  // A null printer restores the default, and then the default's user is the workflow, whatever
  // user was passed.
  workflow->print.print_user = print != nullptr ? user : workflow;
  workflow->print.print = print != nullptr ? print : ClassPrint_PrintDebug;
  return true;
}

bool Workflow_AddMacro(Workflow* workflow, const char* name, const char* value) {
  CheckWorkflow(workflow);
  CHECK_MAIN_THREAD();
  CHECK_POINTER(name);
  CHECK_POINTER(value);
  // At most 256 characters of the value go into the log line; the stored value is not shortened.
  // Logging comes before the lock, so a printer set by the program runs without it held.
  if (Log_IsVerboseLevel("WorkflowApp", 1)) Workflow_Log(workflow, "Added macro %s=%.*s", name, 256, value);
  std::unique_lock hold(workflow->macro_lock);
  Dictionary_SetStringByKey(workflow->macros, name, value);
  return true;
}

// Parses into a scratch dictionary and copies the usable entries over, so text that does not load
// adds nothing. Given {"a":"1","b":2,"c":{"d":"x"}}, only "a" becomes a macro and the result is
// true; given {"b":2}, it is false.
bool Workflow_AddMacroJSON(Workflow* workflow, const char* text) {
  CheckWorkflow(workflow);
  CHECK_POINTER(text);
  void* parsed = Dictionary_Create();
  core::JSON reader(parsed);
  bool added = false;
  if (reader.Load(std::string_view(text))) {
    void* item = nullptr;
    for (bool more = Dictionary_ItemGetFirst(parsed, &item); more; more = Dictionary_ItemGetNext(parsed, item, &item)) {
      const std::optional<std::string>& key = Dictionary_ItemGetKey(parsed, item);
      const char* value = nullptr;
      if (!key || Dictionary_ItemGetType(parsed, item) != kDictionaryTypeString ||
          !Dictionary_ItemGetStringPtr(parsed, item, &value))
        continue;
      // Adding one at a time takes the macro lock for each entry and carries over the main-thread
      // check.
      Workflow_AddMacro(workflow, key->c_str(), value);
      added = true;
    }
  }
  Dictionary_Release(&parsed);
  return added;
}

void* Workflow_GetMacroDictionaryHandle(Workflow* workflow) { return CheckWorkflow(workflow)->macros; }

bool Workflow_ExpandKey(void* user, const char* key, const char* argument, std::ostream& out) {
  Workflow* workflow = CheckWorkflow(static_cast<Workflow*>(user));
  {
    // Held until the value is written, because value points into the dictionary and a macro write
    // could replace it. The block ends before the callback is called, so a callback that adds a
    // macro does not wait on its own thread's lock.
    std::shared_lock hold(workflow->macro_lock);
    const char* value = nullptr;
    int length = 0;
    if (Dictionary_GetBufferPtrByKey(workflow->macros, key, &value, &length)) {
      out.write(value, length);
      return true;
    }
  }
  if (workflow->expand == nullptr) return false;
  // Zero-filled, so an answer shorter than the buffer ends at a zero byte. A callback answer
  // therefore ends at its first zero, with at most 8191 characters before a terminator, whereas a
  // macro value is written by its stored length.
  std::string buffer(kWorkflowExpandBufferSize, '\0');
  if (!workflow->expand(workflow->expand_user, key, argument != nullptr ? argument : "", buffer.data(),
                        kWorkflowExpandBufferSize))
    return false;
  out << buffer.c_str();
  return true;
}

std::string Workflow_ExpandString(Workflow* workflow, std::string_view text) {
  if (workflow == nullptr) return WorkflowApp_ExpandString(text);
  return String_Expand(text, CheckWorkflow(workflow), Workflow_ExpandKey);
}

bool Workflow_ExpandStringInPlace(Workflow* workflow, char* buffer, int size) {
  CheckWorkflow(workflow);
  // Tested before the pointer, so a null buffer with size 0 returns false instead of stopping the
  // process.
  if (size <= 0) return false;
  CHECK_POINTER(buffer);
  // strnlen keeps the read within size even if the buffer has no terminator. The result is built
  // in a separate string because the text being expanded lies in the buffer that is about to be
  // overwritten.
  const std::string expanded = Workflow_ExpandString(workflow, std::string_view(buffer, strnlen(buffer, size)));
  String_CopyLength(buffer, expanded.c_str(), size);
  return true;
}

bool Workflow_SetExpandStringCallback(Workflow* workflow, void* user, WorkflowExpandKeyCallback callback) {
  CheckWorkflow(workflow);
  CHECK_MAIN_THREAD();
  std::unique_lock hold(workflow->macro_lock);
  workflow->expand_user = user;
  // A null callback is stored as it is and does not bring back DefaultExpandKey: keys outside the
  // macros then stay unanswered.
  workflow->expand = callback;
  return true;
}

bool Workflow_GetExpandStringCallback(Workflow* workflow, void** user, WorkflowExpandKeyCallback* callback) {
  CheckWorkflow(workflow);
  CHECK_POINTER(user);
  CHECK_POINTER(callback);
  *user = workflow->expand_user;
  *callback = workflow->expand;
  return workflow->expand != nullptr;
}

bool Workflow_SetStatusWithDictionary(Workflow* workflow, void* dictionary) {
  CheckWorkflow(workflow);
  CHECK_POINTER(dictionary);
  // Nothing is written to the status here. StatusObserver merges the dictionary during this call,
  // so the status is up to date when it returns.
  NotificationCenter_Fire("Workflow", "Status", workflow->header.id, dictionary);
  return true;
}

bool Workflow_SetStatusString(Workflow* workflow, const char* name, const char* text) {
  CheckWorkflow(workflow);
  CHECK_POINTER(name);
  CHECK_POINTER(text);
  void* payload = Dictionary_Create();
  Dictionary_SetStringByKey(payload, name, text);
  Workflow_SetStatusWithDictionary(workflow, payload);
  Dictionary_Release(&payload);
  return true;
}

bool Workflow_SetStatus(Workflow* workflow, const char* text) { return Workflow_SetStatusString(workflow, "status", text); }

bool Workflow_SetStatusNumber(Workflow* workflow, const char* name, double number) {
  CheckWorkflow(workflow);
  CHECK_POINTER(name);
  void* payload = Dictionary_Create();
  Dictionary_SetFloatByKey(payload, name, number);
  Workflow_SetStatusWithDictionary(workflow, payload);
  Dictionary_Release(&payload);
  return true;
}

// Sends the complete error list each time, built from the stored one plus the new text. With "A"
// stored, adding "B" sends A and B; adding "B" again sends the same two, and both notifications
// still fire.
bool Workflow_AddError(Workflow* workflow, const char* id) {
  CheckWorkflow(workflow);
  CHECK_POINTER(id);
  const std::string expanded = Workflow_ExpandString(workflow, id);
  Workflow_Log(workflow, "Error - %s", expanded.c_str());
  void* payload = Dictionary_Create();
  void* errors = nullptr;
  Dictionary_AddList(payload, "errors", &errors);
  void* current = nullptr;
  if (Dictionary_GetListByKey(workflow->status, "errors", &current))
    Dictionary_Merge(errors, current, kDictionaryMergeOverwrite);
  if (!Dictionary_ContainsString(errors, expanded.c_str())) Dictionary_AddString(errors, nullptr, expanded.c_str());
  Workflow_SetStatusWithDictionary(workflow, payload);
  // Added only after "Status" has been fired, so the message reaches the "Error" observers but is
  // not merged into the stored status.
  Dictionary_SetStringByKey(payload, "message", expanded.c_str());
  NotificationCenter_Fire("Workflow", "Error", workflow->header.id, payload);
  Dictionary_Release(&payload);
  return true;
}

bool Workflow_ClearErrors(Workflow* workflow) {
  CheckWorkflow(workflow);
  // Removed directly, because a merge can add or replace keys but not take one away.
  Dictionary_RemoveByKey(workflow->status, "errors");
  void* payload = Dictionary_Create();
  // A copy is sent because StatusObserver merges the payload into workflow->status, and passing
  // that dictionary itself would merge it into itself.
  Dictionary_Merge(payload, workflow->status, kDictionaryMergeOverwrite);
  Workflow_SetStatusWithDictionary(workflow, payload);
  Dictionary_Release(&payload);
  // The null payload tells "Error" observers that there is no current error, unlike the one sent
  // by Workflow_AddError.
  NotificationCenter_Fire("Workflow", "Error", workflow->header.id, nullptr);
  return true;
}

void* Workflow_GetStatusDictionaryHandle(Workflow* workflow) { return CheckWorkflow(workflow)->status; }
void* Workflow_GetAnalyticsDictionaryHandle(Workflow* workflow) { return CheckWorkflow(workflow)->analytics; }
CertStoreTable* Workflow_GetCertStoreTableHandle(Workflow* workflow) { return CheckWorkflow(workflow)->cert_stores; }

bool Workflow_SetTaskHandle(Workflow* workflow, Task* task) {
  // Stored without taking a reference. SourceForLog reads arguments from this task, so the owner
  // must stay valid until it is replaced or set to null.
  CheckWorkflow(workflow)->owner = task;
  return true;
}

Task* Workflow_GetTaskHandle(Workflow* workflow) { return CheckWorkflow(workflow)->owner; }
bool Workflow_IsGlobal(Workflow* workflow) { return CheckWorkflow(workflow)->global; }

bool Workflow_SetGlobal(Workflow* workflow, bool value) {
  CheckWorkflow(workflow)->global = value;
  return true;
}
