/* The workflow as task handlers and plug-ins see it: plain C, no engine
 * code linked.
 *
 * Every Workflow holds a pointer to the one constant WorkflowVtbl at byte
 * offset kWorkflowVtblOffset, directly after its 56-byte handle header. The
 * order and signatures of the 33 entries are the contract. Every entry takes
 * the workflow first and runs on the main thread only.
 *
 * Entry 18 expands a NUL-terminated text in place: the result is written
 * back into the same buffer, cut to size-1 bytes and a NUL; true for any
 * positive size, false (nothing written) for a size of 0 or less.
 */
#ifndef TARNEX_WORKFLOW_WORKFLOW_ABI_H
#define TARNEX_WORKFLOW_WORKFLOW_ABI_H

#include <stdarg.h>
#include <stdint.h>
#ifndef __cplusplus
#include <stdbool.h>
#endif

#include "workflow/task/task-abi.h"

#ifdef __cplusplus
extern "C" {
#endif

enum { kWorkflowVtblOffset = 56, kWorkflowVtblEntries = 33 };

/* A schedule's completion callback: (always null, user, completion
 * dictionary). The result is not used. */
typedef bool (*WorkflowScheduleCallback)(void* first, void* user, void* dictionary);
/* The expand-key callback: (user, key, argument text, buffer, size) -> true
 * when the key is known; the buffer arrives empty and receives the value as
 * NUL-terminated text. */
typedef bool (*WorkflowExpandKeyCallback)(void* user, const char* key, const char* argument, char* buffer, int size);

typedef struct WorkflowVtbl {
  bool (*FindTaskByInstanceId)(struct Workflow* workflow, const char* id, struct Task** task);
  bool (*FindTaskByName)(struct Workflow* workflow, const char* name, struct Task** task);
  struct Task* (*GetParentTaskHandle)(struct Workflow* workflow, struct Task* task);
  bool (*FindTaskHandler)(struct Workflow* workflow, const char* type, const ITask** handler);
  bool (*RegisterTaskHandler)(struct Workflow* workflow, const ITask* handler);
  bool (*UnregisterTaskHandler)(struct Workflow* workflow, const ITask* handler);
  bool (*CanCreateTask)(struct Workflow* workflow, const char* name);
  bool (*CreateTask)(struct Workflow* workflow, const char* name, void* arguments, struct Task* parent,
                     struct Task** task);
  bool (*RunTask)(struct Workflow* workflow, const char* name, struct Task* parent, void* user,
                  WorkflowScheduleCallback callback);
  bool (*QueueTask)(struct Workflow* workflow, const char* name, struct Task* parent, void* user,
                    WorkflowScheduleCallback callback);
  bool (*CancelTasks)(struct Workflow* workflow);
  bool (*ClearTasks)(struct Workflow* workflow);
  bool (*IsTaskRunning)(struct Workflow* workflow, const char* name);
  bool (*IsTaskQueued)(struct Workflow* workflow, const char* name);
  bool (*IsActivated)(struct Workflow* workflow);
  bool (*Complete)(struct Workflow* workflow, void* result);
  bool (*Reset)(struct Workflow* workflow);
  bool (*AddMacro)(struct Workflow* workflow, const char* name, const char* value);
  bool (*ExpandString)(struct Workflow* workflow, char* buffer, int size);
  bool (*LoadFile)(struct Workflow* workflow, const char* path);
  bool (*LoadBuffer)(struct Workflow* workflow, const char* text, int length, bool append);
  bool (*LoadDictionary)(struct Workflow* workflow, void* dictionary, bool append);
  bool (*RegisterDefaultTasks)(struct Workflow* workflow);
  bool (*UnregisterDefaultTasks)(struct Workflow* workflow);
  bool (*Log)(struct Workflow* workflow, const char* format, ...);
  bool (*SetExpandStringCallback)(struct Workflow* workflow, void* user, WorkflowExpandKeyCallback callback);
  bool (*GetExpandStringCallback)(struct Workflow* workflow, void** user, WorkflowExpandKeyCallback* callback);
  void* (*GetMacroDictionaryHandle)(struct Workflow* workflow);
  void* (*GetDictionaryHandle)(struct Workflow* workflow);
  bool (*IsGlobal)(struct Workflow* workflow);
  bool (*CreateTaskWithMacros)(struct Workflow* workflow, const char* name, void* arguments, void* macros,
                               struct Task* parent, struct Task** task);
  bool (*RunTaskWithMacros)(struct Workflow* workflow, const char* name, void* macros, struct Task* parent,
                            void* user, WorkflowScheduleCallback callback);
  bool (*QueueTaskWithMacros)(struct Workflow* workflow, const char* name, void* macros, struct Task* parent,
                              void* user, WorkflowScheduleCallback callback);
} WorkflowVtbl;

/* The table of a workflow, read from its fixed place. */
static inline const WorkflowVtbl* Workflow_Vtbl(struct Workflow* workflow) {
  const WorkflowVtbl* table;
  const char* base = (const char*)workflow;
  __builtin_memcpy(&table, base + kWorkflowVtblOffset, sizeof table);
  return table;
}

#ifdef __cplusplus
}
#endif

#endif
