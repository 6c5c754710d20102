// Task types that scripts implement: the "ScriptTaskHandler" script class
// registers a type name whose handler does nothing by itself; the script
// observes "Task"/"Start" of such tasks and ends them through the Task
// script class. Main thread.
#pragma once

struct Task;

// Adds {name, ScriptTask_Create, no AddRef, ScriptTask_Release} to the
// application's task-type list with the script flag, replacing a record of
// that name (compared without case); true.
bool ScriptTaskHandler_Register(const char* name);
// Removes the record of that name from the application's list; true when one
// was removed.
bool ScriptTaskHandler_Unregister(const char* name);

// A handler that observes nothing (tag kScriptTaskTag).
void* ScriptTask_Create(Task* task);
bool ScriptTask_Release(void** handler);
