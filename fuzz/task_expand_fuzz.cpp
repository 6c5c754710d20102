// Texts of workflow documents from outside, expanded in task context: the
// text is both expanded and stored as an argument the text may name, so
// paths, ancestors, macros and self references all meet it. No input may
// crash, hang or read outside its block.
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/data/dictionary.h"
#include "fuzz/fuzz_workflow_engine.h"
#include "tests/workflow/support/test_workflow.h"
#include "workflow/app/workflow-app.h"
#include "workflow/task/task.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool ready = fuzz::StartWorkflowEngine() && WorkflowApp_AddMacro("app", "{this.args.text}");
  if (!ready) return 0;
  const std::string text(reinterpret_cast<const char*>(data), size);
  test::TestWorkflow workflow(R"({"root": {"type": "Fuzz", "a": "{this.args.a}"}, "leaf": {"type": "Fuzz"}})");
  workflow.types().Add(false, &fuzz::kFuzzType);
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
