// The workflow engine in a fuzz target: the core (this thread as the
// engine's main thread), the thread registry, the global queue, the
// notification centre and the workflow application brought up once, and a
// task type "Fuzz" whose tasks have no handler.
#pragma once

#include "core/notify/notification.h"
#include "core/runtime/debug.h"
#include "core/threads/eventqueue.h"
#include "core/threads/thread.h"
#include "workflow/app/workflow-app.h"
#include "workflow/task/task.h"

namespace fuzz {

inline void* CreateNothing(Task*) { return nullptr; }
inline const ITask kFuzzType = {"Fuzz", CreateNothing, nullptr, nullptr};

// True once the engine is up (the first call brings it up).
inline bool StartWorkflowEngine() {
  static const bool started = [] {
    Debug_Init("fuzz.log", nullptr, 0);
    Thread_Init();
    EventQueue_Init();
    NotificationCenter_Init();
    return WorkflowApp_InitMinimal();
  }();
  return started;
}

}  // namespace fuzz
