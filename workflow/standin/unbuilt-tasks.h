// The handler of built-in task types whose code is not built yet: it fails
// its task with "Task_Error_NotImplemented" when the task starts, so that a
// document using one fails instead of waiting forever. Each type's issue
// replaces its row of task-defaults.cpp and its name here.
//
// Each handler group gets its own functions (names that share a handler
// share one group), so aliases keep sharing a record's functions. Main
// thread.
#pragma once

struct Task;

enum UnbuiltTaskHandler {
  kUnbuiltRepositoryFileCheck,
};

void* UnbuiltTask_Make(Task* task);
bool UnbuiltTask_Drop(void** handler);

template <UnbuiltTaskHandler>
void* UnbuiltTask_Create(Task* task) {
  return UnbuiltTask_Make(task);
}

template <UnbuiltTaskHandler>
bool UnbuiltTask_Release(void** handler) {
  return UnbuiltTask_Drop(handler);
}
