// The Dictionary beside nlohmann::json: appending to a large container,
// finding one of 20 keys and resolving the path "a.b[2].c". Each run also
// reports the heap allocations per operation (every malloc and calloc,
// which the core allocator and operator new both end in).
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>

#include "bench/allocation_count.h"
#include "core/core.h"
#include "core/data/dictionary.h"
#include "core/runtime/debug.h"

namespace {

// The core comes up with its default (guarded) allocator, as in the program.
void CoreUp(const benchmark::State&) { Debug_Init("bench.log", "8.0.43", 0); }
void CoreDown(const benchmark::State&) { Debug_Remove(); }

constexpr int kAppendCount = 100000;

using bench::AllocationCount;

// Appending one element to a container that holds 1e5 elements, then
// taking it off again so the size stays put.
void BM_DictionaryAppend(benchmark::State& state) {
  void* root = Dictionary_Create();
  for (int i = 0; i < kAppendCount; ++i) Dictionary_AddInt(root, nullptr, i);
  AllocationCount allocations(state);
  for (auto _ : state) {
    void* item = nullptr;
    Dictionary_AddInt(root, nullptr, 7, &item);
    benchmark::DoNotOptimize(item);
    Dictionary_Remove(root, &item);
  }
  allocations.Report(state.iterations());
  Dictionary_Release(&root);
}
BENCHMARK(BM_DictionaryAppend)->Setup(CoreUp)->Teardown(CoreDown);

void BM_JsonAppend(benchmark::State& state) {
  nlohmann::json array = nlohmann::json::array();
  for (int i = 0; i < kAppendCount; ++i) array.push_back(i);
  AllocationCount allocations(state);
  for (auto _ : state) {
    array.push_back(7);
    benchmark::DoNotOptimize(array.back());
    array.erase(array.size() - 1);
  }
  allocations.Report(state.iterations());
}
BENCHMARK(BM_JsonAppend);

constexpr int kKeys = 20;

std::string KeyName(int i) { return "configKey" + std::to_string(i); }

void BM_DictionaryFindByKey(benchmark::State& state) {
  void* root = Dictionary_Create();
  for (int i = 0; i < kKeys; ++i) Dictionary_AddInt(root, KeyName(i).c_str(), i);
  const std::string key = KeyName(13);
  AllocationCount allocations(state);
  for (auto _ : state) {
    void* item = nullptr;
    Dictionary_ItemFindByKey(root, key.c_str(), nullptr, &item);
    benchmark::DoNotOptimize(item);
  }
  allocations.Report(state.iterations());
  Dictionary_Release(&root);
}
BENCHMARK(BM_DictionaryFindByKey)->Setup(CoreUp)->Teardown(CoreDown);

void BM_JsonFindByKey(benchmark::State& state) {
  nlohmann::json object = nlohmann::json::object();
  for (int i = 0; i < kKeys; ++i) object[KeyName(i)] = i;
  const std::string key = KeyName(13);
  AllocationCount allocations(state);
  for (auto _ : state) {
    auto found = object.find(key);
    benchmark::DoNotOptimize(found);
  }
  allocations.Report(state.iterations());
}
BENCHMARK(BM_JsonFindByKey);

void BM_DictionaryFindByPath(benchmark::State& state) {
  void* root = Dictionary_Create();
  Dictionary_SetIntByKey(root, "before", 0);
  void* a = Dictionary_AddDictionary(root, "a");
  Dictionary_SetStringByKey(a, "other", "x");
  void* b = nullptr;
  Dictionary_AddList(a, "b", &b);
  Dictionary_AddInt(b, nullptr, 0);
  Dictionary_AddInt(b, nullptr, 1);
  void* element = Dictionary_AddDictionary(b, nullptr);
  Dictionary_SetIntByKey(element, "c", 42);
  AllocationCount allocations(state);
  for (auto _ : state) {
    void* container = nullptr;
    void* item = nullptr;
    Dictionary_ItemFindByPath(root, "a.b[2].c", &container, &item);
    benchmark::DoNotOptimize(item);
  }
  allocations.Report(state.iterations());
  Dictionary_Release(&root);
}
BENCHMARK(BM_DictionaryFindByPath)->Setup(CoreUp)->Teardown(CoreDown);

nlohmann::json PathDocument() {
  return nlohmann::json::parse(R"({"before": 0, "a": {"other": "x", "b": [0, 1, {"c": 42}]}})");
}

// Walking the steps directly: no path text to read.
void BM_JsonFindByPathSteps(benchmark::State& state) {
  const nlohmann::json document = PathDocument();
  AllocationCount allocations(state);
  for (auto _ : state) {
    const nlohmann::json& found = document.at("a").at("b").at(2).at("c");
    benchmark::DoNotOptimize(&found);
  }
  allocations.Report(state.iterations());
}
BENCHMARK(BM_JsonFindByPathSteps);

// Reading a path text, as the Dictionary does.
void BM_JsonFindByPointer(benchmark::State& state) {
  const nlohmann::json document = PathDocument();
  AllocationCount allocations(state);
  for (auto _ : state) {
    const nlohmann::json& found = document.at(nlohmann::json::json_pointer("/a/b/2/c"));
    benchmark::DoNotOptimize(&found);
  }
  allocations.Report(state.iterations());
}
BENCHMARK(BM_JsonFindByPointer);

}  // namespace
