// The core allocator (guarded and plain) beside malloc/free, 16 B to 4 KiB
// on 1 and 8 threads, with the C allocator calls per operation.
#include <benchmark/benchmark.h>

#include <malloc.h>

#include <cstdlib>

#include "bench/allocation_count.h"
#include "core/core.h"
#include "core/runtime/debug.h"

namespace {

// The core is brought up before and down after each run, on one thread.
void GuardedUp(const benchmark::State&) { Debug_Init("bench.log", "8.0.43", 0); }
void PlainUp(const benchmark::State&) { Debug_Init("bench.log", "8.0.43", kDebugFlagMemoryCrt); }
void CoreDown(const benchmark::State&) { Debug_Remove(); }

void AllocFree(benchmark::State& state) {
  const size_t size = static_cast<size_t>(state.range(0));
  bench::AllocationCount allocations(state);
  for (auto _ : state) {
    void* block = MEMORY_ALLOC(size, 0);
    benchmark::DoNotOptimize(block);
    MEMORY_FREE(block);
  }
  allocations.Report(state.iterations());
}

void Guarded(benchmark::State& state) { AllocFree(state); }
void Plain(benchmark::State& state) { AllocFree(state); }

void Malloc(benchmark::State& state) {
  const size_t size = static_cast<size_t>(state.range(0));
  bench::AllocationCount allocations(state);
  for (auto _ : state) {
    void* block = std::malloc(size);
    benchmark::DoNotOptimize(block);
    std::free(block);
  }
  allocations.Report(state.iterations());
}

// The floor the plain layer's counting sets: the C allocator's usable size
// read once when a block is made and once when it is freed.
void MallocWithUsableSize(benchmark::State& state) {
  const size_t size = static_cast<size_t>(state.range(0));
  bench::AllocationCount allocations(state);
  for (auto _ : state) {
    void* block = std::malloc(size);
    benchmark::DoNotOptimize(malloc_usable_size(block));
    benchmark::DoNotOptimize(block);
    benchmark::DoNotOptimize(malloc_usable_size(block));
    std::free(block);
  }
  allocations.Report(state.iterations());
}

BENCHMARK(Guarded)->Setup(GuardedUp)->Teardown(CoreDown)->RangeMultiplier(4)->Range(16, 4096)->Threads(1)->Threads(8);
BENCHMARK(Plain)->Setup(PlainUp)->Teardown(CoreDown)->RangeMultiplier(4)->Range(16, 4096)->Threads(1)->Threads(8);
BENCHMARK(Malloc)->RangeMultiplier(4)->Range(16, 4096)->Threads(1)->Threads(8);
BENCHMARK(MallocWithUsableSize)->RangeMultiplier(4)->Range(16, 4096)->Threads(1)->Threads(8);

}  // namespace
