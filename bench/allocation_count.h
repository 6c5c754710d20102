// Counts every heap allocation of a benchmark program: malloc and calloc are
// replaced by counting forwarders (the core allocator and operator new both
// end in them). Include from exactly one source file of a program.
#pragma once

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstddef>
#include <cstdint>

extern "C" void* __libc_malloc(size_t size);
extern "C" void* __libc_calloc(size_t count, size_t size);

namespace bench {
inline std::atomic<long> g_allocations{0};
}  // namespace bench

extern "C" void* malloc(size_t size) {
  bench::g_allocations.fetch_add(1, std::memory_order_relaxed);
  return __libc_malloc(size);
}

extern "C" void* calloc(size_t count, size_t size) {
  bench::g_allocations.fetch_add(1, std::memory_order_relaxed);
  return __libc_calloc(count, size);
}

namespace bench {

// Counts the allocations of the timed loop and reports them per operation
// under `name`.
class AllocationCount {
 public:
  explicit AllocationCount(benchmark::State& state) : state_(state), start_(g_allocations.load()) {}
  void Report(int64_t operations, const char* name = "allocs/op") {
    state_.counters[name] = static_cast<double>(g_allocations.load() - start_) / static_cast<double>(operations);
  }

 private:
  benchmark::State& state_;
  long start_;
};

}  // namespace bench
