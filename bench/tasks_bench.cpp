// Task library benchmarks. 10,000 "Task"/"Status" deliveries with a
// progress value, with a Progress task tracking a 1,000-task chain beside
// the same deliveries without it (Arg 1 / Arg 0); the senders are a running
// chain task (Chain) and a task outside the chain (Outside). The chain walk
// and bounds of a Progress start over 10^3 and 10^4 chain tasks.
#include <benchmark/benchmark.h>

#include <string>

#include "core/core.h"
#include "core/data/dictionary.h"
#include "core/notify/notification.h"
#include "core/runtime/debug.h"
#include "core/threads/eventqueue.h"
#include "core/threads/thread.h"
#include "bench/workflow_core.h"
#include "tests/workflow/support/test_workflow.h"
#include "workflow/app/workflow-app.h"
#include "workflow/task/task.h"

namespace {

constexpr int kDeliveries = 10000;

using bench::kBenchType;
constexpr auto CoreUp = bench::WorkflowCoreUp;
constexpr auto CoreDown = bench::WorkflowCoreDown;

void Pump() {
  for (int pass = 0; pass < 20; ++pass) {
    EventQueue_Flush(nullptr);
    if (!NotificationCenter_Process()) break;
  }
}

// A Progress over `count` tasks of type Bench (which never complete).
std::string ChainDocument(int count) {
  std::string actions;
  std::string tasks;
  for (int i = 0; i < count; ++i) {
    const std::string name = "t" + std::to_string(i);
    actions += (i == 0 ? "\"" : ",\"") + name + "\"";
    tasks += ",\"" + name + R"(": {"type": "Bench"})";
  }
  return R"({"progress": {"type": "Progress", "actions": [)" + actions + "]}" + tasks +
         R"(, "outside": {"type": "Bench"}})";
}

void Deliveries(benchmark::State& state, bool chain_sender) {
  test::TestWorkflow workflow(ChainDocument(1000));
  workflow.types().Add(false, &kBenchType);
  Task* progress = nullptr;
  if (state.range(0) == 1) {
    progress = workflow.Create("progress");
    Task_Start(progress);
    Pump();  // walks the chain and starts t0
  }
  Task* sender = nullptr;
  for (Task* task : workflow.tasks())
    if (std::string(Task_GetName(task)) == "t0") sender = task;
  if (sender == nullptr || !chain_sender) {
    sender = workflow.Create("outside");
    Task_Start(sender);
    Pump();
  }
  void* status = Dictionary_Create();
  for (auto _ : state) {
    for (int i = 0; i < kDeliveries; ++i) {
      Dictionary_SetFloatByKey(status, "progress", (i % 100) / 100.0);
      NotificationCenter_Fire("Task", "Status", reinterpret_cast<const char*>(sender), status);
      Dictionary_RemoveByKey(status, "overallProgress");
      Dictionary_RemoveByKey(status, "progressBounds");
    }
  }
  Dictionary_Release(&status);
  state.SetItemsProcessed(state.iterations() * kDeliveries);
  if (progress != nullptr) Task_Cancel(progress);
  Pump();
}

void Chain(benchmark::State& state) { Deliveries(state, true); }
void Outside(benchmark::State& state) { Deliveries(state, false); }

void ChainWalk(benchmark::State& state) {
  const std::string document = ChainDocument(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    state.PauseTiming();
    {
      test::TestWorkflow workflow(document);
      workflow.types().Add(false, &kBenchType);
      Task* progress = workflow.Create("progress");
      Task_Start(progress);
      state.ResumeTiming();
      NotificationCenter_Process();  // delivers "Task"/"Start": the walk and the bounds
      state.PauseTiming();
      Task_Cancel(progress);
      Pump();
    }
    state.ResumeTiming();
  }
}

}  // namespace

BENCHMARK(Chain)->Arg(0)->Arg(1)->Setup(CoreUp)->Teardown(CoreDown)->Unit(benchmark::kMillisecond);
BENCHMARK(Outside)->Arg(0)->Arg(1)->Setup(CoreUp)->Teardown(CoreDown)->Unit(benchmark::kMillisecond);
BENCHMARK(ChainWalk)->Arg(1000)->Arg(10000)->Setup(CoreUp)->Teardown(CoreDown)->Unit(benchmark::kMillisecond);
