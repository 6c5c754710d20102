// Environment tasks ("Environment", "EnvironmentGet", "EnvironmentSet",
// "EnvironmentUnset", one handler) and the Macro task.
#include <string>

#include "core/data/dictionary.h"
#include "core/platform/platform-info.h"
#include "workflow/app/workflow-app.h"
#include "workflow/engine/workflow.h"
#include "workflow/task/task-request.h"
#include "workflow/tasks/handler.h"
#include "workflow/tasks/tasks.h"

namespace {

// Sets, reads and unsets environment variables and adds workflow macros, either one name at a time
// from key and value or many at once from the keyValuePairs dictionary. A start callback recovers
// its handler through a tag check, reads the arguments and completes the task before it returns;
// the exception is a macro task with a url, which completes in OnMacroDocument. When neither form
// is usable, the task fails with this message. Macro writes go through AddMacro, which picks the
// scope from the flag read at start.
constexpr const char* kNoPairs = "key/keyValuePairs argument not defined";

// ---- Environment ------------------------------------------------------------

void SetVariable(Task* task, const std::string& name, const std::string& value) {
  Task_Log(task, "Set environment variable %s = %s", name.c_str(),
           TaskHandler_LogValue(task, name.c_str(), value).c_str());
  Platform_SetEnvironmentVariable(name.c_str(), value.c_str());
}

// The value argument is looked at before the task type, so a key with a value sets the variable
// under whichever task name was used; without a value the type tells unset from get. A get
// publishes the variable as a status string under its own name. A key argument hides
// keyValuePairs.
bool OnEnvironmentStart(void* user, const char*, const char*, const char*, void*) {
  Task* task = TaskHandler_Check<TaskHandler>(user, kEnvironmentTaskTag)->task;
  void* pairs = nullptr;
  if (Task_HasArgument(task, "key")) {
    const std::string name = Task_GetStringArgument(task, "key").value_or("");
    if (Task_HasArgument(task, "value")) {
      SetVariable(task, name, Task_GetStringArgument(task, "value").value_or(""));
    } else if (Task_IsType(task, "EnvironmentUnset")) {
      Task_Log(task, "Unset environment variable %s", name.c_str());
      Platform_UnsetEnvironmentVariable(name.c_str());
    } else {
      Task_Log(task, "Get environment variable %s", name.c_str());
      Task_SetStatusString(task, name.c_str(), Platform_GetEnvironmentVariable(name.c_str()).c_str());
    }
  } else if (Dictionary_GetDictionaryByKey(Task_GetDictionaryHandle(task), "keyValuePairs", &pairs)) {
    void* item = nullptr;
    for (bool more = Dictionary_ItemGetFirst(pairs, &item); more; more = Dictionary_ItemGetNext(pairs, item, &item)) {
      const char* key = nullptr;
      const char* value = nullptr;
      // Items without a key or with a value that is not text are passed over: {"A":"1","B":2} sets
      // A alone and the task still completes.
      if (!Dictionary_ItemGetKeyPtr(pairs, item, &key) || Dictionary_ItemGetType(pairs, item) != kDictionaryTypeString ||
          !Dictionary_ItemGetStringPtr(pairs, item, &value))
        continue;
      SetVariable(task, Task_ExpandString(task, key), Task_ExpandString(task, value));
    }
  } else {
    return TaskHandler_FailMissing(task, kNoPairs);
  }
  return Task_Complete(task, nullptr);
}

// ---- Macro --------------------------------------------------------------------

struct MacroTask : TaskHandler {
  // Kept on the handler because, with a url, the macros are added later from OnMacroDocument.
  bool global = false;
};

void AddMacro(MacroTask* macro, const char* name, const char* value) {
  if (macro->global) {
    Task_Log(macro->task, "Adding macro %s=%s (global)", name,
             TaskHandler_LogValue(macro->task, name, value).c_str());
    WorkflowApp_AddMacro(name, value);
  } else {
    Workflow_AddMacro(Task_GetWorkflowHandle(macro->task), name, value);
  }
}

// Adds every top-level item with a key and a text value, then sets the
// status from the whole expanded copy.
void AddDictionary(MacroTask* macro, void* source) {
  // Expansion works on a copy, so the task's arguments or the received document keep their
  // unexpanded text.
  void* copy = TaskHandler_CopyDictionary(source);
  Task_ExpandDictionary(macro->task, copy);
  void* item = nullptr;
  for (bool more = Dictionary_ItemGetFirst(copy, &item); more; more = Dictionary_ItemGetNext(copy, item, &item)) {
    const char* key = nullptr;
    const char* value = nullptr;
    if (Dictionary_ItemIsContainer(copy, item) || !Dictionary_ItemGetKeyPtr(copy, item, &key) ||
        !Dictionary_ItemGetStringPtr(copy, item, &value))
      continue;
    AddMacro(macro, key, value);
  }
  Task_SetStatusWithDictionary(macro->task, copy);
  // The key and value pointers handed to AddMacro come from the copy, so it is released last.
  Dictionary_Release(&copy);
}

void OnMacroDocument(Task* task, void* user, void* document, int code, int) {
  auto* macro = TaskHandler_Check<MacroTask>(user, kMacroTaskTag);
  if (code == 0 && document != nullptr) AddDictionary(macro, document);
  // Completes the task whether or not macros were added, since OnMacroStart leaves completion to
  // this callback.
  Task_Complete(task, nullptr);
}

bool OnMacroStart(void* user, const char*, const char*, const char*, void*) {
  auto* macro = TaskHandler_Check<MacroTask>(user, kMacroTaskTag);
  Task* task = macro->task;
  // Read before the url branch, as AddMacro needs it in the callback too.
  macro->global = Task_GetBooleanArgument(task, "global", false);
  if (Task_HasArgument(task, "url")) {
    const std::string url = Task_GetStringArgument(task, "url").value_or("");
    return Task_RequestAuto(task, url.c_str(), macro, OnMacroDocument);
  }
  void* arguments = Task_GetDictionaryHandle(task);
  void* pairs = nullptr;
  const bool has_pairs = Dictionary_GetDictionaryByKey(arguments, "keyValuePairs", &pairs);
  int key_type = 0;
  if (Dictionary_GetTypeByKey(arguments, "key", &key_type) && key_type == kDictionaryTypeString &&
      Task_HasArgument(task, "value")) {
    const std::string name = Task_GetStringArgument(task, "key").value_or("");
    const std::string value = Task_GetStringArgument(task, "value").value_or("");
    AddMacro(macro, name.c_str(), value.c_str());
    Task_SetStatusString(task, name.c_str(), value.c_str());
  } else if (!has_pairs) {
    return TaskHandler_FailMissing(task, kNoPairs);
  }
  // A single pair and a dictionary may be given together: key A, value 1 and keyValuePairs
  // {"B":"2"} add A, then B, and set the status twice.
  if (has_pairs) AddDictionary(macro, pairs);
  return Task_Complete(task, nullptr);
}

}  // namespace

void* EnvironmentTask_Create(Task* task) {
  return TaskHandler_CreateStarting<TaskHandler, kEnvironmentTaskTag, OnEnvironmentStart>(task);
}
void* MacroTask_Create(Task* task) {
  return TaskHandler_CreateStarting<MacroTask, kMacroTaskTag, OnMacroStart>(task);
}
