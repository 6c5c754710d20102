// The core allocator (guarded and plain) beside malloc/free.
#include <benchmark/benchmark.h>

#include <cstdlib>

#include "core/core.h"
#include "core/runtime/debug.h"

namespace {

// The core is brought up before and down after each run, on one thread.
void GuardedUp(const benchmark::State&) { Debug_Init("bench.log", "8.0.43", 0); }
void PlainUp(const benchmark::State&) { Debug_Init("bench.log", "8.0.43", kDebugFlagMemoryCrt); }
void CoreDown(const benchmark::State&) { Debug_Remove(); }

void AllocFree(benchmark::State& state) {
  const size_t size = static_cast<size_t>(state.range(0));
  for (auto _ : state) {
    void* block = MEMORY_ALLOC(size, 0);
    benchmark::DoNotOptimize(block);
    MEMORY_FREE(block);
  }
}

void Guarded(benchmark::State& state) { AllocFree(state); }
void Plain(benchmark::State& state) { AllocFree(state); }

void Malloc(benchmark::State& state) {
  const size_t size = static_cast<size_t>(state.range(0));
  for (auto _ : state) {
    void* block = std::malloc(size);
    benchmark::DoNotOptimize(block);
    std::free(block);
  }
}

BENCHMARK(Guarded)->Setup(GuardedUp)->Teardown(CoreDown)->RangeMultiplier(4)->Range(16, 4096)->Threads(1)->Threads(8);
BENCHMARK(Plain)->Setup(PlainUp)->Teardown(CoreDown)->RangeMultiplier(4)->Range(16, 4096)->Threads(1)->Threads(8);
BENCHMARK(Malloc)->RangeMultiplier(4)->Range(16, 4096)->Threads(1)->Threads(8);

}  // namespace
