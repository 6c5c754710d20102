// Adding and dropping one reference: a core handle against a shared_ptr.
#include <benchmark/benchmark.h>

#include <memory>

#include "core/runtime/core-class.h"

namespace {

// Clears the caller's pointer and frees nothing, because the header it is given is a static.
bool DeleteNothing(void** location) {
  *location = nullptr;
  return true;
}

void BM_ClassAddRefRelease(benchmark::State& state) {
  // All threads of a run share this one object, so ThreadRange(1, 8) shows what 1, 2, 4 and 8
  // threads pay for counting on it.
  static ClassStruct header(0xbe9c0000u, DeleteNothing);
  for (auto _ : state) {
    void* reference = Class_AddRef(&header);
    benchmark::DoNotOptimize(reference);
    Class_Release(&reference);
  }
}
BENCHMARK(BM_ClassAddRefRelease)->ThreadRange(1, 8);

void BM_SharedPtrCopyDestroy(benchmark::State& state) {
  static const std::shared_ptr<int> owner = std::make_shared<int>(0);
  for (auto _ : state) {
    std::shared_ptr<int> copy = owner;
    benchmark::DoNotOptimize(copy);
  }
}
BENCHMARK(BM_SharedPtrCopyDestroy)->ThreadRange(1, 8);

}  // namespace
