// Counts every heap allocation of a benchmark program: malloc and calloc are
// replaced by counting forwarders (the core allocator and operator new both
// end in them). Include from exactly one source file of a program.
//
// The count is per thread, so that threads allocating at once share no
// counter's cache line and the timing stays that of what is measured; each
// benchmark thread reports its own calls and the run shows their average.
// Work handed to a thread of the benchmark's own (a consumer) is not counted.
#pragma once

#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdint>

extern "C" void* __libc_malloc(size_t size);
extern "C" void* __libc_calloc(size_t count, size_t size);

namespace bench {
inline thread_local int64_t t_allocations = 0;
inline thread_local int64_t t_allocated_bytes = 0;
}  // namespace bench

extern "C" void* malloc(size_t size) {
  ++bench::t_allocations;
  bench::t_allocated_bytes += static_cast<int64_t>(size);
  return __libc_malloc(size);
}

extern "C" void* calloc(size_t count, size_t size) {
  ++bench::t_allocations;
  bench::t_allocated_bytes += static_cast<int64_t>(count * size);
  return __libc_calloc(count, size);
}

namespace bench {

// Counts the calling thread's allocations from construction to Report, which
// gives them per operation (of this thread) under `name`.
class AllocationCount {
 public:
  explicit AllocationCount(benchmark::State& state)
      : state_(state), start_(t_allocations), start_bytes_(t_allocated_bytes) {}
  void Report(int64_t operations, const char* name = "allocs/op") {
    const double made = static_cast<double>(t_allocations - start_);
    state_.counters[name] =
        benchmark::Counter(made / static_cast<double>(operations), benchmark::Counter::kAvgThreads);
  }
  // The bytes asked for per operation, under `name`.
  void ReportBytes(int64_t operations, const char* name = "bytes/op") {
    const double bytes = static_cast<double>(t_allocated_bytes - start_bytes_);
    state_.counters[name] =
        benchmark::Counter(bytes / static_cast<double>(operations), benchmark::Counter::kAvgThreads);
  }

 private:
  benchmark::State& state_;
  int64_t start_;
  int64_t start_bytes_;
};

}  // namespace bench
