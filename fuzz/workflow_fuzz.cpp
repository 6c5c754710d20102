// Workflow documents from outside: any bytes loaded as a document (JSON or
// YAML by the first character), then every entry created as a task, its
// templates and sub-actions resolved, and the walk of a cancel. No input
// may crash, hang or read outside its block.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core/data/dictionary.h"
#include "fuzz/fuzz_workflow_engine.h"
#include "workflow/app/workflow-app.h"
#include "workflow/task/task.h"
#include "workflow/engine/workflow.h"

namespace {

bool CollectKey(void* user, const char* key) {
  static_cast<std::vector<std::string>*>(user)->emplace_back(key);
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (!fuzz::StartWorkflowEngine()) return 0;
  if (size > 1 << 16) return 0;
  Workflow* workflow = Workflow_Create();
  Workflow_RegisterTaskHandler(workflow, &fuzz::kFuzzType);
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
