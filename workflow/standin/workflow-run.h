// The workflow run task's application-wide calls, until the run task
// exists: Init and Remove are recorded, the running count is set by tests.
#pragma once

bool WorkflowRun_Init();
bool WorkflowRun_Remove();
int WorkflowRun_GetRunningCount();
void WorkflowRunStandin_SetRunningCount(int count);
