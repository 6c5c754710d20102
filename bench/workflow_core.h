// Set-up and tear-down of the core and the minimal workflow application for
// benchmarks that run workflows on the benchmark thread as the main thread,
// with a task type that does nothing.
#pragma once

#include <benchmark/benchmark.h>

#include "core/notify/notification.h"
#include "core/runtime/debug.h"
#include "core/threads/eventqueue.h"
#include "core/threads/thread.h"
#include "workflow/app/workflow-app.h"
#include "workflow/task/task.h"

namespace bench {

inline void* CreateNothing(Task*) { return nullptr; }
inline const ITask kBenchType = {"Bench", CreateNothing, nullptr, nullptr};

inline void WorkflowCoreUp(const benchmark::State&) {
  Debug_Init("bench.log", "8.0.43", 0);
  Thread_Init();
  EventQueue_Init();
  NotificationCenter_Init();
  WorkflowApp_InitMinimal();
}

inline void WorkflowCoreDown(const benchmark::State&) {
  WorkflowApp_RemoveMinimal();
  NotificationCenter_Process();
  NotificationCenter_Remove();
  EventQueue_Flush(nullptr);
  EventQueue_Remove();
  Thread_Remove();
  Debug_Remove();
}

}  // namespace bench
