// The workflow application's first slice: application macros, the
// application-wide task-type list and the shutting-down flag, as tasks use
// them. Main thread. The rest of the application object comes later.
#pragma once

#include <ostream>
#include <string>
#include <string_view>

namespace workflow {
class TaskTypeList;
}

// Creates the macros and the type list (with the built-in types); a second
// call does nothing. True.
bool WorkflowApp_InitMinimal();
// Frees what InitMinimal made and clears the flag. True.
bool WorkflowApp_Remove();

// Adds the macro, replacing one of the same name (names compare without
// case; a leading "#" marks it private). False before InitMinimal.
bool WorkflowApp_AddMacro(const char* name, const char* value);
// The macros; null before InitMinimal.
void* WorkflowApp_GetMacroDictionaryHandle();
// "macroCoalesce" (the first of the argument's comma-separated names that is
// a macro), "appVersion", then any macro. A StringExpandProvider.
bool WorkflowApp_ExpandKey(void* user, const char* key, const char* argument, std::ostream& out);
std::string WorkflowApp_ExpandString(std::string_view text);
// The application's type list; null before InitMinimal.
workflow::TaskTypeList* WorkflowApp_GetTaskTypeList();

// Whether the application is shutting down; false before InitMinimal.
bool WorkflowApp_IsShuttingDown();
bool WorkflowApp_SetShuttingDown(bool value);

// The process's role and the unsecure-workflow switch, settable until the
// application object reads them from its configuration; all false at first
// and again after Remove.
bool WorkflowApp_IsWorker();
bool WorkflowApp_SetWorker(bool value);
bool WorkflowApp_IsSelfUpdate();
bool WorkflowApp_SetSelfUpdate(bool value);
bool WorkflowApp_GetAllowUnsecureWorkflows();
bool WorkflowApp_SetAllowUnsecureWorkflows(bool value);
