// The not-implemented handler of the task types not built yet.
#include "workflow/standin/unbuilt-tasks.h"

#include "core/core.h"
#include "core/notify/notification.h"
#include "workflow/task/task.h"

namespace {

// Created by UnbuiltTask_Make and handed to OnStart as observer data; it keeps the task so that
// UnbuiltTask_Drop can name the same instance again.
struct Unbuilt {
  Task* task;
};

bool OnStart(void* user, const char*, const char*, const char*, void*) {
  Task* task = static_cast<Unbuilt*>(user)->task;
  Task_Log(task, "Task type not implemented (%s)", Task_GetType(task));
  // The error goes in before the completion, so the task already carries it when it completes.
  Task_AddError(task, "Task_Error_NotImplemented");
  Task_Complete(task, nullptr);
  return true;
}

}  // namespace

void* UnbuiltTask_Make(Task* task) {
  auto* handler = new Unbuilt{task};
  NotificationCenter_AddInstanceObserver("Task", "Start", reinterpret_cast<const char*>(task), handler, OnStart);
  return handler;
}

bool UnbuiltTask_Drop(void** handler) {
  CHECK_POINTER(handler);
  auto* unbuilt = static_cast<Unbuilt*>(*handler);
  if (unbuilt != nullptr) {
    // Removed before the delete, or a later start would call OnStart with a freed handler.
    NotificationCenter_RemoveInstanceObserver("Task", "Start", reinterpret_cast<const char*>(unbuilt->task), unbuilt,
                                              OnStart);
    delete unbuilt;
  }
  *handler = nullptr;
  return true;
}
