/* The task as task handlers see it: plain C, no engine code linked.
 *
 * Every Task holds a pointer to the one constant TaskVtbl at byte offset
 * kTaskVtblOffset, directly after its 56-byte handle header. A handler built
 * apart from the engine (a plug-in library) reads the table from there and
 * reaches its task only through it. The order and signatures of the 47
 * entries are the contract: entries are only ever appended.
 *
 * Texts are NUL-terminated UTF-8. A "bool" result is true on success. The
 * buffer entries copy at most size-1 bytes and a NUL and answer true when a
 * text was produced (also when it was cut); a size of 0 or less copies
 * nothing and answers false.
 *
 * Lifecycle entries (Start, Complete, Cancel, RunSubAction, RunSubTask) run
 * on the main thread only; the process stops when they are called elsewhere.
 */
#ifndef TARNEX_WORKFLOW_TASK_ABI_H
#define TARNEX_WORKFLOW_TASK_ABI_H

#include <stdarg.h>
#include <stdint.h>
#ifndef __cplusplus
#include <stdbool.h>
#endif

#ifdef __cplusplus
extern "C" {
#endif

enum { kTaskVtblOffset = 56, kTaskVtblEntries = 47 };

struct Task;
struct Workflow;

/* A task type: the name documents write under "type" and the functions that
 * make and hold the handler of one task. AddRef may be null. Release drops
 * the reference in *handler and clears it. */
typedef struct ITask {
  const char* type;
  void* (*Create)(struct Task* task);
  bool (*AddRef)(void* handler);
  bool (*Release)(void** handler);
} ITask;

/* A sub-action continuation and a completion callback: (task, user, result
 * dictionary or null). A completion callback receives the completed task's
 * parent (null for a task without one). The result is not used. */
typedef bool (*TaskSubActionCallback)(struct Task* task, void* user, void* result);

/* A handler's own macro keys: (the addressed task, user, rest of the key,
 * output buffer, buffer size) -> true when a NUL-terminated value was
 * written into the buffer. */
typedef bool (*TaskExpandStringCallback)(struct Task* task, void* user, const char* key, char* buffer, int size);

typedef struct TaskVtbl {
  bool (*SubAction_Null)(struct Task* task, void* user, void* result);
  bool (*SubAction_Complete)(struct Task* task, void* user, void* result);
  bool (*IsCompleted)(struct Task* task);
  bool (*IsCancelled)(struct Task* task);
  const char* (*GetType)(struct Task* task);
  double (*GetTimeElapsed)(struct Task* task);
  const char* (*GetName)(struct Task* task);
  bool (*HasArgument)(struct Task* task, const char* key);
  bool (*GetArgumentPtr)(struct Task* task, const char* key, const char** text);
  bool (*GetArgumentType)(struct Task* task, const char* key, int* type);
  bool (*GetStringArgument)(struct Task* task, const char* key, char* buffer, int size);
  bool (*GetMultiStringArgument)(struct Task* task, const char* key, char* buffer, int size);
  bool (*GetBooleanArgument)(struct Task* task, const char* key, bool* value);
  bool (*GetNumberArgument)(struct Task* task, const char* key, double* value);
  bool (*SetStatus)(struct Task* task, const char* text);
  bool (*SetStatusString)(struct Task* task, const char* key, const char* text);
  bool (*SetStatusNumber)(struct Task* task, const char* key, double value);
  bool (*SetStatusWithDictionary)(struct Task* task, void* dictionary);
  bool (*SetProgress)(struct Task* task, double value);
  bool (*RunSubAction)(struct Task* task, const char* key, void* user, TaskSubActionCallback callback);
  bool (*RunSubTask)(struct Task* task, const char* name, void* arguments, void* user,
                     TaskSubActionCallback callback);
  bool (*Start)(struct Task* task);
  bool (*Complete)(struct Task* task, void* result);
  bool (*Cancel)(struct Task* task);
  bool (*Dump)(struct Task* task);
  bool (*Log)(struct Task* task, const char* format, ...);
  bool (*VerboseLog)(struct Task* task, int level, const char* format, ...);
  bool (*ExpandString)(struct Task* task, char* buffer, int size);
  bool (*LoadFromDictionary)(struct Task* task, void* document, const char* name);
  bool (*HasError)(struct Task* task, const char* id);
  bool (*HasWarning)(struct Task* task, const char* id);
  int (*GetErrorCount)(struct Task* task);
  int (*GetWarningCount)(struct Task* task);
  bool (*AddError)(struct Task* task, const char* id);
  bool (*AddErrorFromMap)(struct Task* task, int code, const char* default_id);
  const char* (*GetError)(struct Task* task, int index);
  bool (*AddWarning)(struct Task* task, const char* id);
  const char* (*GetWarning)(struct Task* task, int index);
  bool (*ClearErrors)(struct Task* task);
  bool (*ClearWarnings)(struct Task* task);
  bool (*SetDelayedCancel)(struct Task* task, bool value);
  bool (*GetDelayedCancel)(struct Task* task);
  struct Workflow* (*GetWorkflowHandle)(struct Task* task);
  void* (*GetDictionaryHandle)(struct Task* task);
  void* (*GetStatusDictionaryHandle)(struct Task* task);
  bool (*SetExpandStringCallback)(struct Task* task, void* user, TaskExpandStringCallback callback);
  bool (*GetExpandStringCallback)(struct Task* task, void** user, TaskExpandStringCallback* callback);
} TaskVtbl;

/* The table of a task, read from its fixed place. */
static inline const TaskVtbl* Task_Vtbl(struct Task* task) {
  const TaskVtbl* table;
  const char* base = (const char*)task;
  __builtin_memcpy(&table, base + kTaskVtblOffset, sizeof table);
  return table;
}

#ifdef __cplusplus
}
#endif

#endif
