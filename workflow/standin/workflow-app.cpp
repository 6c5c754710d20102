// The application's macros, task-type list and shutting-down flag.
#include "workflow/standin/workflow-app.h"

#include <memory>

#include "core/core.h"
#include "core/data/dictionary.h"
#include "core/expand/key-provider.h"
#include "core/expand/str-expand.h"
#include "workflow/task-type-list.h"

namespace {

constexpr const char* kAppVersion = "8.0.43";

// One process-wide record; a non-null macros doubles as the sign that WorkflowApp_InitMinimal has
// run.
struct WorkflowAppState {
  void* macros = nullptr;
  std::unique_ptr<workflow::TaskTypeList> types;
  bool shutting_down = false;
  bool worker = false;
  bool self_update = false;
  bool allow_unsecure = false;
};

WorkflowAppState g_app;

// Writes the value by its length. On a miss nothing is written, which lets macroCoalesce go on to
// the next name.
bool WriteMacro(const char* name, std::ostream& out) {
  const char* value = nullptr;
  int length = 0;
  if (g_app.macros == nullptr || !Dictionary_GetBufferPtrByKey(g_app.macros, name, &value, &length)) return false;
  out.write(value, length);
  return true;
}

}  // namespace

bool WorkflowApp_InitMinimal() {
  if (g_app.macros != nullptr) return true;
  g_app.macros = Dictionary_Create();
  Dictionary_SetCaseSensitive(g_app.macros, false);
  Dictionary_SetAllowDuplicates(g_app.macros, false);
  g_app.types = std::make_unique<workflow::TaskTypeList>(nullptr);
  TaskTypeList_AddDefaultTasks(g_app.types.get());
  return true;
}

// The flags are cleared even when InitMinimal never ran, since their setters do not depend on it.
bool WorkflowApp_Remove() {
  g_app.types.reset();
  if (g_app.macros != nullptr) Dictionary_Release(&g_app.macros);
  g_app.shutting_down = false;
  g_app.worker = false;
  g_app.self_update = false;
  g_app.allow_unsecure = false;
  return true;
}

bool WorkflowApp_AddMacro(const char* name, const char* value) {
  CHECK_POINTER(name);
  CHECK_POINTER(value);
  if (g_app.macros == nullptr) return false;
  return Dictionary_SetStringByKey(g_app.macros, name, value);
}

void* WorkflowApp_GetMacroDictionaryHandle() { return g_app.macros; }

bool WorkflowApp_ExpandKey(void* user, const char* key, const char* argument, std::ostream& out) {
  if (core::expand::KeyIs(key, "macroCoalesce")) {
    std::string_view rest = argument != nullptr ? argument : "";
    while (!rest.empty()) {
      // For "a,,b" with only b a macro, the passes try "a", "" and "b". Names are not trimmed, so
      // "a, b" looks up " b".
      const size_t comma = rest.find(',');
      const std::string name(rest.substr(0, comma));
      if (WriteMacro(name.c_str(), out)) return true;
      // No comma means the last name was just tried. Without this break, npos + 1 would wrap to 0,
      // remove nothing and loop forever.
      if (comma == std::string_view::npos) break;
      rest.remove_prefix(comma + 1);
    }
    return false;
  }
  if (core::expand::KeyIs(key, "appVersion")) {
    out << kAppVersion;
    return true;
  }
  // Reached last, so a macro named like one of the two keys above cannot replace it.
  return WriteMacro(key, out);
}

std::string WorkflowApp_ExpandString(std::string_view text) {
  return String_Expand(text, nullptr, WorkflowApp_ExpandKey);
}

workflow::TaskTypeList* WorkflowApp_GetTaskTypeList() { return g_app.types.get(); }

// A flag set before InitMinimal is stored but reads as false until the macros exist; the other
// flags are returned as stored.
bool WorkflowApp_IsShuttingDown() { return g_app.macros != nullptr && g_app.shutting_down; }

bool WorkflowApp_SetShuttingDown(bool value) {
  g_app.shutting_down = value;
  return true;
}

bool WorkflowApp_IsWorker() { return g_app.worker; }

bool WorkflowApp_SetWorker(bool value) {
  g_app.worker = value;
  return true;
}

bool WorkflowApp_IsSelfUpdate() { return g_app.self_update; }

bool WorkflowApp_SetSelfUpdate(bool value) {
  g_app.self_update = value;
  return true;
}

bool WorkflowApp_GetAllowUnsecureWorkflows() { return g_app.allow_unsecure; }

bool WorkflowApp_SetAllowUnsecureWorkflows(bool value) {
  g_app.allow_unsecure = value;
  return true;
}
