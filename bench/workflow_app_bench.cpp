// One pass of the workflow application with 100 workflows of 100 idle
// started tasks each, with and without a shutdown waiting for them, beside
// the empty pass and a GLib main-context iteration over 100 pending 250 ms
// timeouts; the task/workflow maps beside std::unordered_map, and the
// bytes the maps hold per workflow.
#include <benchmark/benchmark.h>
#include <glib.h>

#include <malloc.h>

#include <cstdlib>
#include <new>
#include <string>
#include <unordered_map>

#include "core/core.h"
#include "core/notify/notification.h"
#include "core/runtime/debug.h"
#include "core/runtime/memory-counters.h"
#include "core/threads/eventqueue.h"
#include "core/threads/thread.h"
#include "workflow/app/workflow-app.h"

// Heap bytes in use through operator new, for the footprint of the maps
// (they live in standard containers, outside the core's counted allocator).
static long long g_heap_bytes = 0;

// Adds the block's usable size, not the requested one, so the allocator's rounding is part of the
// footprint; glibc on a 64-bit platform gives 104 usable bytes for a request of 100. A request of
// 0 becomes 1, because malloc(0) may return null, which would be taken for exhaustion here.
void* operator new(size_t size) {
  void* block = std::malloc(size == 0 ? 1 : size);
  if (block == nullptr) throw std::bad_alloc();
  g_heap_bytes += static_cast<long long>(malloc_usable_size(block));
  return block;
}
void operator delete(void* block) noexcept {
  if (block == nullptr) return;
  // The size has to be read before free, and by the same function as in operator new, so that each
  // block subtracts exactly what it added.
  g_heap_bytes -= static_cast<long long>(malloc_usable_size(block));
  std::free(block);
}
// The sized form forwards to the plain one so that the count is adjusted on this path too; the
// size passed in is ignored.
void operator delete(void* block, size_t) noexcept { operator delete(block); }

namespace {

constexpr int kWorkflows = 100;
constexpr int kTasksPerWorkflow = 100;

// The dot keeps ids distinct: workflow 1, task 11 gives "t1.11" and workflow 11, task 1 gives
// "t11.1".
std::string TaskId(int workflow, int task) { return "t" + std::to_string(workflow) + "." + std::to_string(task); }
std::string WorkflowId(int workflow) { return "w" + std::to_string(workflow); }

void CoreUp(const benchmark::State&) {
  Debug_Init("bench.log", "8.0.43", 0);
  Thread_Init();
  EventQueue_Init();
  NotificationCenter_Init();
  WorkflowApp_InitMinimal("");
}

// Takes things down in the reverse order of CoreUp. The pending notifications are drained after
// the application is removed but while the notification center still exists.
void CoreDown(const benchmark::State&) {
  WorkflowApp_RemoveMinimal();
  while (NotificationCenter_Process()) {
  }
  NotificationCenter_Remove();
  EventQueue_Flush(nullptr);
  EventQueue_Remove();
  Thread_Remove();
  Debug_Remove();
}

// Only announces 100 x 100 = 10,000 starts; no Task object is created. The application learns of
// the tasks from the notifications alone, and they stay on its books because nothing here
// announces their completion.
void StartTasks() {
  for (int w = 0; w < kWorkflows; ++w) {
    const std::string workflow = WorkflowId(w);
    for (int t = 0; t < kTasksPerWorkflow; ++t)
      NotificationCenter_FireWithJSON("Task", "Start", TaskId(w, t).c_str(), R"({"name": "idle", "workflow": "%s"})",
                                      workflow.c_str());
  }
}

void EmptyPass(benchmark::State& state) {
  for (auto _ : state) WorkflowApp_Process();
}

void PassWithTasks(benchmark::State& state) {
  StartTasks();
  if (state.range(0) != 0) NotificationCenter_FireWithJSON("WorkflowApp", "Shutdown", "bench", R"({"exitCode": 1})");
  // Without this check, a start that was not recorded would let the loop time an empty pass under
  // the wrong name.
  if (!WorkflowApp_IsBusy()) state.SkipWithError("tasks not recorded");
  for (auto _ : state) WorkflowApp_Process();
}

// Keeps a timeout attached after it fires, so the context holds 100 sources throughout the run.
gboolean Never(gpointer) { return G_SOURCE_CONTINUE; }

void GlibIteration(benchmark::State& state) {
  GMainContext* context = g_main_context_new();
  for (int i = 0; i < 100; ++i) {
    GSource* source = g_timeout_source_new(250);
    g_source_set_callback(source, Never, nullptr, nullptr);
    g_source_attach(source, context);
    // The context holds its own reference from the attach, so the local one can go; the last unref
    // of the context destroys the sources.
    g_source_unref(source);
  }
  // FALSE means the iteration does not block, so the loop measures the check of the sources and
  // not the 250 ms wait.
  for (auto _ : state) g_main_context_iteration(context, FALSE);
  g_main_context_unref(context);
}

void MapLookup(benchmark::State& state) {
  StartTasks();
  int i = 0;
  for (auto _ : state) {
    // The workflow changes at each step and the task after each 100 steps: i = 123 gives workflow
    // 23, task 1. After 10,000 steps each pair has been asked for once, and the walk starts again.
    const int w = i % kWorkflows;
    const int t = (i / kWorkflows) % kTasksPerWorkflow;
    benchmark::DoNotOptimize(WorkflowApp_IsTaskInWorkflow(TaskId(w, t).c_str(), WorkflowId(w).c_str(), false));
    ++i;
  }
}

void StdMapLookup(benchmark::State& state) {
  std::unordered_map<std::string, std::string> map;
  for (int w = 0; w < kWorkflows; ++w)
    for (int t = 0; t < kTasksPerWorkflow; ++t) map[TaskId(w, t)] = WorkflowId(w);
  int i = 0;
  for (auto _ : state) {
    const int w = i % kWorkflows;
    const int t = (i / kWorkflows) % kTasksPerWorkflow;
    // The id strings are built inside the timed loop, as in MapLookup, so both rows carry that
    // cost.
    const auto found = map.find(TaskId(w, t));
    benchmark::DoNotOptimize(found != map.end() && found->second == WorkflowId(w));
    ++i;
  }
}

// The bytes the application's maps take for one workflow of 100 tasks:
// heap bytes through operator new plus the core's counted bytes.
void BytesPerWorkflow(benchmark::State& state) {
  for (auto _ : state) {
    core::memory::CountReset();
    // Read after the reset, so that the difference below compares two readings of the counters
    // from the same base.
    const int64_t before = core::memory::CountedBytes() + g_heap_bytes;
    const std::string workflow = "wb";
    for (int t = 0; t < kTasksPerWorkflow; ++t)
      NotificationCenter_FireWithJSON("Task", "Start", ("b" + std::to_string(t)).c_str(),
                                      R"({"name": "idle", "workflow": "wb"})");
    state.counters["bytes"] = static_cast<double>(core::memory::CountedBytes() + g_heap_bytes - before);
    // Ends the workflow and then its tasks, after the counter has been taken, so the books are not
    // left with "wb" entries.
    NotificationCenter_FireWithJSON("WorkflowEvent", "Complete", nullptr, R"({"name": "main", "workflow": "wb"})");
    for (int t = 0; t < kTasksPerWorkflow; ++t)
      NotificationCenter_FireWithJSON("Task", "Complete", ("b" + std::to_string(t)).c_str(), "{}");
  }
}

}  // namespace

BENCHMARK(EmptyPass)->Setup(CoreUp)->Teardown(CoreDown);
BENCHMARK(PassWithTasks)->Arg(0)->Arg(1)->Setup(CoreUp)->Teardown(CoreDown);
BENCHMARK(GlibIteration);
BENCHMARK(MapLookup)->Setup(CoreUp)->Teardown(CoreDown);
BENCHMARK(StdMapLookup);
// One iteration is enough, because the result is the byte counter and not the time.
BENCHMARK(BytesPerWorkflow)->Setup(CoreUp)->Teardown(CoreDown)->Iterations(1);
