// The calls a task makes on its workflow. The workflow object itself is the
// next piece of the engine; until it lands, every program that links tasks
// supplies these six functions (the tests and the benchmark do). All are
// main-thread calls; `workflow` may be null where noted.
#pragma once

#include <ostream>
#include <string>
#include <string_view>

#include "workflow/task-abi.h"

// The text expanded against the workflow's macros and then the
// application's; with a null workflow, the application's alone.
std::string Workflow_ExpandString(Workflow* workflow, std::string_view text);
// One key of the workflow's macros, else the application's; usable as a
// StringExpandProvider with the workflow as user.
bool Workflow_ExpandKey(void* workflow, const char* key, const char* argument, std::ostream& out);
// Whether the document holds an entry of that exact name.
bool Workflow_CanCreateTask(Workflow* workflow, const char* name);
// Creates (does not start) the task of that name with the caller's extra
// arguments (may be null) and parent (may be null); false when the entry,
// its type or its handler is missing.
bool Workflow_CreateTask(Workflow* workflow, const char* name, void* arguments, Task* parent, Task** task);
// The nearest ancestor of `task` (parent first) whose name equals `name`
// without case; null when none.
Task* Workflow_GetParentTaskHandleByName(Workflow* workflow, Task* task, const char* name);
// The workflow's status dictionary, borrowed.
void* Workflow_GetStatusDictionaryHandle(Workflow* workflow);
