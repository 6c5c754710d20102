// The notification center: synchronous fires, queued fires delivered by the
// main loop's passes, and the longest pass under a flood of 100k fires
// (reported as "longest_pass_ms"; the pass budget is 100 ms).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>

#include "core/core.h"
#include "core/data/dictionary.h"
#include "core/runtime/debug.h"
#include "core/threads/eventqueue.h"
#include "core/notify/notification.h"
#include "core/threads/thread.h"

namespace {

// Measures how fast the notification center delivers, directly and through its queue. CoreUp
// starts the layers from the debug layer up to the center, and CoreDown removes them in reverse,
// flushing the event queue before removing it. Each benchmark registers an observer with the
// address of a local counter, fires, and compares the counter with the number of fires. It must
// remove the observer, with the same arguments, before that counter goes out of scope.
void CoreUp(const benchmark::State&) {
  Debug_Init("bench.log", "8.0.43", 0);
  Thread_Init();
  EventQueue_Init();
  NotificationCenter_Init();
}

void CoreDown(const benchmark::State&) {
  NotificationCenter_Remove();
  EventQueue_Flush(nullptr);
  EventQueue_Remove();
  Thread_Remove();
  Debug_Remove();
}

bool Count(void* user, const char*, const char*, const char*, void* dictionary) {
  int64_t n = 0;
  // The payload holds n = 0, so each delivery adds exactly 1, and the look-up makes the observer
  // read the dictionary it was handed.
  Dictionary_GetInt64ByKey(dictionary, "n", &n);
  *static_cast<int64_t*>(user) += n + 1;
  return true;
}

void FireSynchronous(benchmark::State& state) {
  int64_t seen = 0;
  NotificationCenter_AddObserver("Task", "Status", &seen, Count);
  void* payload = Dictionary_Create();
  Dictionary_SetIntByKey(payload, "n", 0);
  for (auto _ : state) NotificationCenter_Fire("Task", "Status", "task-1", payload);
  // No pass of the queue runs in this benchmark, so the count matches only if Fire itself calls
  // the observer.
  if (seen != state.iterations()) state.SkipWithError("lost deliveries");
  Dictionary_Release(&payload);
  NotificationCenter_RemoveObserver("Task", "Status", &seen, Count);
  state.SetItemsProcessed(state.iterations());
}

// A batch of queued fires, then the passes the main loop runs until the last
// is delivered.
void FireQueued(benchmark::State& state) {
  constexpr int kBatch = 1000;
  int64_t seen = 0;
  NotificationCenter_AddObserver("Task", "Status", &seen, Count);
  void* payload = Dictionary_Create();
  Dictionary_SetIntByKey(payload, "n", 0);
  for (auto _ : state) {
    for (int i = 0; i < kBatch; ++i) NotificationCenter_FireAfterDelay("Task", "Status", "task-1", 0, payload);
    // The loop ends only in a round where Flush returns true and Process then returns false. When
    // Flush returns false, Process is not called in that round.
    while (!EventQueue_Flush(nullptr) || NotificationCenter_Process()) {
    }
  }
  if (seen != state.iterations() * kBatch) state.SkipWithError("lost deliveries");
  Dictionary_Release(&payload);
  NotificationCenter_RemoveObserver("Task", "Status", &seen, Count);
  state.SetItemsProcessed(state.iterations() * kBatch);
}

// Each delivery costs about 5 us, so a flood takes several passes.
bool Slow(void* user, const char*, const char*, const char*, void*) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(5);
  // Spins on the clock because a sleep this short could last far longer than asked. 100000
  // deliveries of 5 us take at least 500 ms, five times the pass budget.
  while (std::chrono::steady_clock::now() < until) {
  }
  ++*static_cast<int64_t*>(user);
  return true;
}

void Flood(benchmark::State& state) {
  constexpr int kFires = 100000;
  int64_t seen = 0;
  NotificationCenter_AddObserver("Flood", "Item", &seen, Slow);
  double longest = 0;
  int64_t passes = 0;
  for (auto _ : state) {
    // All fires are queued before the first pass, so the passes start against the full backlog.
    for (int i = 0; i < kFires; ++i) NotificationCenter_FireAfterDelay("Flood", "Item", nullptr, 0, nullptr);
    bool more = true;
    while (more) {
      const auto start = std::chrono::steady_clock::now();
      more = NotificationCenter_Process();
      const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
      // The maximum runs over all iterations, whereas the pass count is averaged per iteration
      // below.
      longest = std::max(longest, took.count());
      ++passes;
    }
    EventQueue_Flush(nullptr);
  }
  if (seen != state.iterations() * kFires) state.SkipWithError("lost deliveries");
  NotificationCenter_RemoveObserver("Flood", "Item", &seen, Slow);
  state.counters["longest_pass_ms"] = longest;
  state.counters["passes"] = static_cast<double>(passes) / static_cast<double>(state.iterations());
  state.SetItemsProcessed(state.iterations() * kFires);
}

BENCHMARK(FireSynchronous)->Setup(CoreUp)->Teardown(CoreDown);
BENCHMARK(FireQueued)->Setup(CoreUp)->Teardown(CoreDown)->Unit(benchmark::kMicrosecond);
// The iteration count is fixed because one flood takes at least half a second; three come to
// 300000 deliveries.
BENCHMARK(Flood)->Setup(CoreUp)->Teardown(CoreDown)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
