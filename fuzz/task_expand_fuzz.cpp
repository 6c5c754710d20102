// Texts of workflow documents from outside, expanded in task context: the
// text is both expanded and stored as an argument the text may name, so
// paths, ancestors, macros and self references all meet it. No input may
// crash, hang or read outside its block.
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/data/dictionary.h"
#include "core/notify/notification.h"
#include "core/runtime/debug.h"
#include "core/threads/eventqueue.h"
#include "core/threads/thread.h"
#include "tests/workflow/support/test_workflow.h"
#include "workflow/app/workflow-app.h"
#include "workflow/task/task.h"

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
    WorkflowApp_AddMacro("app", "{this.args.text}");
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Setup setup;
  const std::string text(reinterpret_cast<const char*>(data), size);
  test::TestWorkflow workflow(R"({"root": {"type": "Fuzz", "a": "{this.args.a}"}, "leaf": {"type": "Fuzz"}})");
  workflow.types().Add(false, &kFuzzType);
  workflow.AddMacro("w", "{workflow.status.s}");
  workflow.SetStatus("s", "{this.name}");
  Task* root = workflow.Create("root");
  Task* leaf = workflow.Create("leaf", nullptr, root);
  Dictionary_SetStringByKey(Task_GetDictionaryHandle(leaf), "text", text.c_str());
  Dictionary_SetStringByKey(Task_GetMacroDictionaryHandle(root), "m", text.c_str());
  Task_ExpandString(leaf, text);
  Task_GetMultiStringArgument(leaf, "text");
  int kind = 0;
  void* object = nullptr;
  Task_EvaluatePathToObject(leaf, text.c_str(), &kind, &object);
  return 0;
}
