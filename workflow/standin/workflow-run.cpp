#include "workflow/standin/workflow-run.h"

#include "workflow/standin/record.h"

namespace {
int g_running = 0;
}

bool WorkflowRun_Init() {
  Standin_Record("WorkflowRun.Init");
  return true;
}

bool WorkflowRun_Remove() {
  Standin_Record("WorkflowRun.Remove");
  return true;
}

int WorkflowRun_GetRunningCount() { return g_running; }

void WorkflowRunStandin_SetRunningCount(int count) { g_running = count; }
