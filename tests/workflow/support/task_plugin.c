/* A task handler built apart from the engine: it links against nothing of
 * ours and reaches its task only through the table every task carries. */
#include <stdlib.h>
#include <string.h>

#include "workflow/task/task-abi.h"
#include "workflow/engine/workflow-abi.h"

struct Handler {
  struct Task* task;
};

static void* Create(struct Task* task) {
  struct Handler* handler = malloc(sizeof *handler);
  handler->task = task;
  return handler;
}

static bool Release(void** handler) {
  free(*handler);
  *handler = NULL;
  return true;
}

__attribute__((visibility("default"))) void PluginGetType(ITask* type) {
  type->type = "PluginTask";
  type->Create = Create;
  type->AddRef = NULL;
  type->Release = Release;
}

/* Drives a started task through the table. Returns 0 on success, else the
 * number of the step that failed. */
__attribute__((visibility("default"))) int PluginDrive(struct Task* task) {
  const TaskVtbl* table = Task_Vtbl(task);
  char small[8];
  if (!table->GetStringArgument(task, "text", small, (int)sizeof small) || strcmp(small, "abcdefg") != 0) return 1;
  if (table->GetStringArgument(task, "text", small, 0)) return 2;
  if (table->GetStringArgument(task, "absent", small, (int)sizeof small)) return 3;
  char expanded[64] = "{this.name}-{this.args.count}";
  if (!table->ExpandString(task, expanded, (int)sizeof expanded) || strcmp(expanded, "plugin-3") != 0) return 4;
  double number = 0;
  if (!table->GetNumberArgument(task, "count", &number) || number != 3) return 5;
  bool flag = false;
  if (!table->GetBooleanArgument(task, "flag", &flag) || !flag) return 6;
  char multi[64];
  if (!table->GetMultiStringArgument(task, "list", multi, (int)sizeof multi) || strcmp(multi, "\"a b\" \"c\" ") != 0)
    return 7;
  if (strcmp(table->GetType(task), "PluginTask") != 0 || strcmp(table->GetName(task), "plugin") != 0) return 8;
  if (!table->SetProgress(task, 0.5)) return 9;
  if (!table->AddWarning(task, "Plugin_Warning") || table->GetWarningCount(task) != 1) return 10;
  if (!table->AddError(task, "Plugin_Error") || !table->HasError(task, "Plugin_Error") ||
      strcmp(table->GetError(task, 0), "Plugin_Error") != 0 || table->GetError(task, 1) != NULL)
    return 11;
  if (!table->Log(task, "from the plug-in %d", 7)) return 12;
  if (table->IsCompleted(task) || !table->Complete(task, NULL) || !table->IsCompleted(task)) return 13;
  return 0;
}

static void* CreatePluginTask(struct Task* task) { return Create(task); }

/* Drives a workflow through its table: registers the type (slot 4), queues
 * a task (slot 9) and expands in place (slot 18). Returns 0 on success, else
 * the number of the step that failed. */
__attribute__((visibility("default"))) int PluginDriveWorkflow(struct Workflow* workflow) {
  static ITask type = {"PluginTask", CreatePluginTask, NULL, Release};
  const WorkflowVtbl* table = Workflow_Vtbl(workflow);
  if (!table->RegisterTaskHandler(workflow, &type)) return 1;
  if (!table->QueueTask(workflow, "plugin", NULL, NULL, NULL)) return 2;
  char text[32] = "from the {who}";
  if (table->ExpandString(workflow, text, 0) || strcmp(text, "from the {who}") != 0) return 3;
  if (!table->ExpandString(workflow, text, (int)sizeof text) || strcmp(text, "from the plug-in") != 0) return 4;
  if (!table->IsTaskQueued(workflow, "plugin") || !table->IsActivated(workflow)) return 5;
  return 0;
}
