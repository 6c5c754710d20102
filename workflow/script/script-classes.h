// The method dispatchers of the engine's script classes, the invoke
// functions WorkflowInterop_CreateInstance hands out: "QVR.Task",
// "QVR.Workflow", "QVR.WorkflowApp" (also "QVR.App"), "QVR.WorkflowManager"
// and "QVR.ScriptTaskHandler".
//
// A call is an arguments Dictionary: "method" (the name, for log lines), the
// private integer "#methodHash" (the CRC-32 of the lower-camel name, which
// alone selects the method) and the named arguments, every one required. A
// served call answers true with its result under "returnValue" (a boolean
// unless the method gives a value); an unknown hash, a missing "method" or
// "#methodHash", or a missing or mistyped argument answers false, logged,
// and nothing happens. Texts are answered whole.
//
// The object is the bound Task or Workflow, which the script's reference
// keeps alive even after its workflow is gone; the other classes take none.
// Main thread.
#pragma once

bool Task_Invoke(void* object, void* arguments, void* result);
bool Workflow_Invoke(void* object, void* arguments, void* result);
bool WorkflowApp_Invoke(void* object, void* arguments, void* result);
bool WorkflowManager_Invoke(void* object, void* arguments, void* result);
bool ScriptTaskHandler_Invoke(void* object, void* arguments, void* result);
