/*
 * Logs a warning with the task's name and declines, leaving the run with the caller.
 */
#include "workflow/standin/elevated-run.h"

#include "core/runtime/log.h"
#include "workflow/task/task.h"

bool ElevatedRun_HandOver(Task* task) {
  LOG_WARNING("Elevated workflow runs are not available: %s runs without administrator rights", Task_GetName(task));
  return false;
}
