/*
 * The four dispatchers ignore their arguments, leave the result untouched and return false.
 */
#include "workflow/standin/script-classes.h"

bool Workflow_Invoke(void*, void*, void*) { return false; }
bool Task_Invoke(void*, void*, void*) { return false; }
bool WorkflowManager_Invoke(void*, void*, void*) { return false; }
bool WorkflowApp_Invoke(void*, void*, void*) { return false; }
