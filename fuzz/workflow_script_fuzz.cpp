// Script calls from pages: the first byte picks one of the engine's five
// script objects, the rest is the JSON call as a page posts it. Every method
// may be named with any arguments; "crash" only reaches an inert hook, and
// the two calls that reach outside the process (a workflow added by address,
// an interop library loaded from a path) are left out. No input may crash,
// hang or read outside its block.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <sstream>
#include <string>
#include <string_view>

#include "core/data/dictionary.h"
#include "core/formats/json.h"
#include "core/interop/interop.h"
#include "core/notify/notification.h"
#include "core/runtime/core-class.h"
#include "core/runtime/debug.h"
#include "core/threads/eventqueue.h"
#include "core/threads/thread.h"
#include "tests/workflow/support/test_workflow.h"
#include "workflow/app/workflow-app.h"
#include "workflow/manager/manager.h"
#include "workflow/task/task.h"

namespace {

void* CreateNothing(Task*) { return nullptr; }
const ITask kFuzzType = {"Fuzz", CreateNothing, nullptr, nullptr};

const WorkflowAppHooks kHooks = {
    [] { return std::string("/nonexistent/tarnex"); },
    [] { return false; },
    [](const char*, const char*, bool, bool) { return false; },
    [] {},
};

struct Setup {
  Setup() {
    Debug_Init("fuzz.log", nullptr, 0);  // the main thread of the engine
    Thread_Init();
    EventQueue_Init();
    NotificationCenter_Init();
    WorkflowApp_SetHooks(&kHooks);
    WorkflowApp_InitMinimal();
    Interop_Init();
    WorkflowManager_Init();
    Interop_Add("workflow", nullptr, nullptr, WorkflowInterop_CreateInstance, nullptr, nullptr);
  }
  // The registry's record of the factory goes before the leak check.
  ~Setup() {
    WorkflowManager_Remove();
    Interop_Remove();
  }
};

std::string Make(const char* class_name, const char* bound) {
  char id[kClassIdSize] = {};
  std::snprintf(id, sizeof id, "%s", bound);
  return Interop_DispatchCreateInstance(class_name, id, nullptr, nullptr, nullptr) ? id : "";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Setup setup;
  if (size < 1 || size > 1 << 16) return 0;
  void* arguments = Dictionary_Create();
  const std::string_view request(reinterpret_cast<const char*>(data) + 1, size - 1);
  if (core::JSON(arguments).Load(request)) {
    const std::optional<std::string> method = Dictionary_GetStringByKey(arguments, "method");
    if (method != "add" && method != "loadInterop") {
      test::TestWorkflow workflow(R"({"main": {"type": "Fuzz", "a": "{b}"}, "b": {"type": "Fuzz"},
                                      "unload": {"type": "Fuzz"}})");
      workflow.types().Add(false, &kFuzzType);
      Task* task = workflow.Create("main");
      const char* kinds[] = {"QVR.Task", "QVR.Workflow", "QVR.WorkflowApp", "QVR.WorkflowManager",
                             "QVR.ScriptTaskHandler"};
      const int kind = data[0] % 5;
      const std::string object = Make(kinds[kind], kind == 0   ? Class_ConvertToInstanceId(task)
                                                   : kind == 1 ? Class_ConvertToInstanceId(workflow.get())
                                                               : "");
      void* result = Dictionary_Create();
      if (Interop_DispatchInvoke(object.c_str(), arguments, result)) {
        std::ostringstream out;
        out << core::JSON(result, true);
      }
      Dictionary_Release(&result);
      Interop_DispatchReleaseInstance(object.c_str());
      Interop_Process();
      NotificationCenter_Process();
    }
  }
  Dictionary_Release(&arguments);
  return 0;
}
