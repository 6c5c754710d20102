// Fetched documents through the Aggregate task's loading and the Macro
// task's adding: the input is parsed as a fetched document is (JSON, XML or
// YAML by its first character), then handed to an Aggregate as its content
// (keyed and target mode) and to a Macro as its pairs. No input may crash,
// hang or read outside its block.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/data/dictionary.h"
#include "core/formats/json.h"
#include "core/formats/xml.h"
#include "core/formats/yaml.h"
#include "core/notify/notification.h"
#include "core/runtime/debug.h"
#include "core/threads/eventqueue.h"
#include "core/threads/thread.h"
#include "tests/workflow/support/test_workflow.h"
#include "workflow/app/workflow-app.h"
#include "workflow/task/task.h"

namespace {

struct Setup {
  Setup() {
    Debug_Init("fuzz.log", nullptr, 0);  // the main thread of the engine
    Thread_Init();
    EventQueue_Init();
    NotificationCenter_Init();
    WorkflowApp_InitMinimal();
  }
};

void Parse(std::string_view text, void* document) {
  const size_t first = text.find_first_not_of(" \t\r\n");
  const char lead = first == std::string_view::npos ? '\0' : text[first];
  if (lead == '{' || lead == '[')
    core::JSON(document).Load(text.data(), text.size());
  else if (lead == '<')
    core::XML(document).Load(text.data(), text.size());
  else
    core::YAML(document).Load(text);
}

void Hand(Task* task, const char* key, void* document) {
  void* slot = nullptr;
  Dictionary_RemoveByKey(Task_GetDictionaryHandle(task), key);
  Dictionary_AddDictionary(Task_GetDictionaryHandle(task), key, &slot, nullptr);
  Dictionary_Merge(slot, document, kDictionaryMergeOverwrite);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Setup setup;
  void* document = Dictionary_Create();
  Parse(std::string_view(reinterpret_cast<const char*>(data), size), document);
  {
    test::TestWorkflow workflow(R"({"keyed": {"type": "Aggregate"},
        "target": {"type": "Aggregate", "target": "Leaf.args.item", "progress": true},
        "macro": {"type": "Macro"}, "Leaf": {"type": "Log", "message": "{this.args.item}"}})");
    Task* tasks[] = {workflow.Create("keyed"), workflow.Create("target"), workflow.Create("macro")};
    Hand(tasks[0], "content", document);
    Hand(tasks[1], "content", document);
    Hand(tasks[2], "keyValuePairs", document);
    for (Task* task : tasks) Task_Start(task);
    for (int pass = 0; pass < 5000; ++pass) {
      EventQueue_Flush(nullptr);
      NotificationCenter_Process();
      if (Task_IsCompleted(tasks[0]) && Task_IsCompleted(tasks[1]) && Task_IsCompleted(tasks[2])) break;
    }
    for (Task* task : tasks)
      if (!Task_IsCompleted(task)) Task_Cancel(task);
    for (int pass = 0; pass < 10; ++pass) {
      EventQueue_Flush(nullptr);
      NotificationCenter_Process();
    }
  }
  Dictionary_Release(&document);
  return 0;
}
