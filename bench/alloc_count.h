// Heap allocations per operation for the benchmarks: the program's malloc
// and calloc are counted (the core allocator, operator new and the C library
// all end in them) and a run reports "allocs/op", the calls its benchmark
// threads made per iteration (or per item, when given).
//
// The count is per thread, so that threads allocating at once do not share
// a counter's cache line and the timing stays that of the allocator. Work a
// benchmark hands to a thread of its own (a consumer) is not counted.
//
// Include it from exactly one source file of a benchmark program.
#pragma once

#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdint>

extern "C" void* __libc_malloc(size_t size);
extern "C" void* __libc_calloc(size_t count, size_t size);

namespace bench {
inline thread_local int64_t t_allocations = 0;
}  // namespace bench

extern "C" void* malloc(size_t size) {
  ++bench::t_allocations;
  return __libc_malloc(size);
}

extern "C" void* calloc(size_t count, size_t size) {
  ++bench::t_allocations;
  return __libc_calloc(count, size);
}

namespace bench {

// Counts the calling thread's allocations from construction to Report.
class AllocationCount {
 public:
  explicit AllocationCount(benchmark::State& state) : state_(state), start_(t_allocations) {}
  // Per iteration, or per `operations` operations of this thread.
  void Report(int64_t operations = 0) {
    const double made = static_cast<double>(t_allocations - start_);
    if (operations > 0) {
      state_.counters["allocs/op"] = benchmark::Counter(made / static_cast<double>(operations), benchmark::Counter::kAvgThreads);
    } else {
      state_.counters["allocs/op"] = benchmark::Counter(made, benchmark::Counter::kAvgIterations);
    }
  }

 private:
  benchmark::State& state_;
  int64_t start_;
};

}  // namespace bench
