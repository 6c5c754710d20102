// The method dispatchers of the engine's script classes, until the script
// classes exist: every call answers false.
#pragma once

bool Workflow_Invoke(void* object, void* arguments, void* result);
bool Task_Invoke(void* object, void* arguments, void* result);
bool WorkflowManager_Invoke(void* object, void* arguments, void* result);
bool WorkflowApp_Invoke(void* object, void* arguments, void* result);
