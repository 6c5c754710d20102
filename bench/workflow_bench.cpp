// Macro expansion in task context: an argument naming the task's own
// argument, a macro found three parents up, and the parent's status, beside
// the plain expander asking a std::unordered_map for the same three keys.
#include <benchmark/benchmark.h>

#include <ostream>
#include <string>
#include <unordered_map>

#include "core/core.h"
#include "core/runtime/debug.h"
#include "core/expand/str-expand.h"
#include "core/notify/notification.h"
#include "core/threads/eventqueue.h"
#include "core/threads/thread.h"
#include "tests/workflow/fake_workflow.h"
#include "workflow/workflow-app.h"
#include "workflow/task.h"

namespace {

constexpr const char* kText = "{this.args.a}/{v}/{this.parent.status.s}";
constexpr const char* kExpected = "A/V/S";

void* CreateNothing(Task*) { return nullptr; }
const ITask kBenchType = {"Bench", CreateNothing, nullptr, nullptr};

void CoreUp(const benchmark::State&) {
  Debug_Init("bench.log", "8.0.43", 0);
  Thread_Init();
  EventQueue_Init();
  NotificationCenter_Init();
  WorkflowApp_InitMinimal();
}

void CoreDown(const benchmark::State&) {
  WorkflowApp_RemoveMinimal();
  NotificationCenter_Process();
  NotificationCenter_Remove();
  EventQueue_Flush(nullptr);
  EventQueue_Remove();
  Thread_Remove();
  Debug_Remove();
}

void TaskArgument(benchmark::State& state) {
  test::FakeWorkflow workflow(R"({"root": {"type": "Bench"}, "mid": {"type": "Bench"}, "parent": {"type": "Bench"},
                                  "leaf": {"type": "Bench", "a": "A",
                                           "x": "{this.args.a}/{v}/{this.parent.status.s}"}})");
  workflow.types().Add(false, &kBenchType);
  workflow.AddMacro("v", "V");
  Task* root = workflow.Create("root");
  Task* mid = workflow.Create("mid", nullptr, root);
  Task* parent = workflow.Create("parent", nullptr, mid);
  Task* leaf = workflow.Create("leaf", nullptr, parent);
  Task_Start(parent);
  Task_SetStatusString(parent, "s", "S");
  if (Task_GetStringArgument(leaf, "x") != kExpected) state.SkipWithError("wrong expansion");
  for (auto _ : state) benchmark::DoNotOptimize(Task_GetStringArgument(leaf, "x"));
  state.SetItemsProcessed(state.iterations());
}

using Keys = std::unordered_map<std::string, std::string>;

bool MapProvider(void* user, const char* key, const char* argument, std::ostream& out) {
  const Keys& keys = *static_cast<const Keys*>(user);
  const auto found = keys.find(key);
  if (found == keys.end()) return false;
  out << found->second;
  return true;
}

void MapExpand(benchmark::State& state) {
  Keys keys = {{"this.args.a", "A"}, {"v", "V"}, {"this.parent.status.s", "S"}};
  if (String_Expand(kText, &keys, MapProvider) != kExpected) state.SkipWithError("wrong expansion");
  for (auto _ : state) benchmark::DoNotOptimize(String_Expand(kText, &keys, MapProvider));
  state.SetItemsProcessed(state.iterations());
}

}  // namespace

BENCHMARK(TaskArgument)->Setup(CoreUp)->Teardown(CoreDown);
BENCHMARK(MapExpand)->Setup(CoreUp)->Teardown(CoreDown);
