// Workflow documents from outside: any bytes loaded as a document (JSON or
// YAML by the first character), then every entry created as a task, its
// templates and sub-actions resolved, and the walk of a cancel. No input
// may crash, hang or read outside its block.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core/data/dictionary.h"
#include "core/notify/notification.h"
#include "core/runtime/debug.h"
#include "core/threads/eventqueue.h"
#include "core/threads/thread.h"
#include "workflow/app/workflow-app.h"
#include "workflow/task/task.h"
#include "workflow/engine/workflow.h"

namespace {

void* CreateNothing(Task*) { return nullptr; }
const ITask kFuzzType = {"Fuzz", CreateNothing, nullptr, nullptr};

struct Setup {
  Setup() {
    Debug_Init("fuzz.log", nullptr, 0);  // the main thread of the engine
    Thread_Init();
    EventQueue_Init();
    NotificationCenter_Init();
    WorkflowApp_InitMinimal();
  }
};

bool CollectKey(void* user, const char* key) {
  static_cast<std::vector<std::string>*>(user)->emplace_back(key);
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Setup setup;
  if (size > 1 << 16) return 0;
  Workflow* workflow = Workflow_Create();
  Workflow_RegisterTaskHandler(workflow, &kFuzzType);
  if (Workflow_LoadBuffer(workflow, reinterpret_cast<const char*>(data), static_cast<int>(size), false)) {
    std::vector<std::string> names;
    Dictionary_EnumerateKey(Workflow_GetDictionaryHandle(workflow), &names, CollectKey);
    Task* previous = nullptr;
    for (const std::string& name : names) {
      Task* task = nullptr;
      if (!Workflow_CreateTask(workflow, name.c_str(), nullptr, previous, &task)) continue;
      Task_GetStringArgument(task, "title");
      Task_GetMultiStringArgument(task, "status");
      previous = task;
    }
    Workflow_CancelTasks(workflow);
  }
  Workflow_Release(&workflow);
  NotificationCenter_Process();
  EventQueue_Flush(nullptr);
  return 0;
}
