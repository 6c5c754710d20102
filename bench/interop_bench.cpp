// The interop bridge: one script call through Interop_DispatchInvokeJSON
// (parse, dispatch, answer), and 10k script events written into one batch
// beside RapidJSON's Writer writing the same events.
#include <benchmark/benchmark.h>
#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "core/core.h"
#include "core/data/dictionary.h"
#include "core/runtime/debug.h"
#include "core/threads/eventqueue.h"
#include "core/crypto/hash.h"
#include "core/interop/interop.h"
#include "core/notify/notification.h"
#include "core/threads/thread.h"

namespace {

// One benchmark sends a JSON request to a small test object through the bridge; the other two turn
// kEvents similar events into JSON, through Interop_Process and through RapidJSON. The bridge
// benchmarks need the core, so CoreUp and CoreDown enclose their runs, and CoreUp registers
// Factory, which supplies Invoke for the test class. Event construction stays outside the timed
// part in both batch benchmarks, and both report batch_bytes so that the output sizes can be
// compared.
constexpr int kEvents = 10000;

int g_object = 0;

// Answers with the request's value plus one, so 41 gives 42, the number InvokeRoundTrip checks
// for.
bool Invoke(void*, void* arguments, void* result) {
  int64_t value = 0;
  Dictionary_GetInt64ByKey(arguments, "value", &value);
  Dictionary_SetIntByKey(result, "returnValue", value + 1);
  return true;
}

// Returning false for other class names leaves the outputs untouched. The object is just the
// address of g_object, a static, so there is nothing to free and no release function is set.
bool Factory(const char* class_name, char*, int, void*, InteropExecuteFunc, InteropInvokeFunc* invoke,
             InteropReleaseFunc*, InteropProcessFunc*, void** object) {
  if (strcmp(class_name, "Bench.Object") != 0) return false;
  *invoke = Invoke;
  *object = &g_object;
  return true;
}

void CoreUp(const benchmark::State&) {
  Debug_Init("bench.log", "8.0.43", 0);
  Thread_Init();
  EventQueue_Init();
  NotificationCenter_Init();
  Interop_Init();
  Interop_Add("bench", nullptr, nullptr, Factory, nullptr, nullptr);
}

// Takes the parts down in the reverse order of CoreUp. Instances go before the bridge, and the
// queue is flushed while it still exists.
void CoreDown(const benchmark::State&) {
  Interop_RemoveInstancesActiveInRequester(nullptr);
  Interop_Remove();
  NotificationCenter_Remove();
  EventQueue_Flush(nullptr);
  EventQueue_Remove();
  Thread_Remove();
  Debug_Remove();
}

void InvokeRoundTrip(benchmark::State& state) {
  char id[kClassIdSize] = {};
  if (!Interop_DispatchCreateInstance("Bench.Object", id, nullptr, nullptr, nullptr)) state.SkipWithError("create");
  const char* request = R"({"method": "increment", "value": 41, "label": "a script call"})";
  std::ostringstream answer;
  for (auto _ : state) {
    // Without this the answers would pile up in the stream, and the comparison after the loop,
    // which expects exactly one answer, would fail.
    answer.str("");
    if (!Interop_DispatchInvokeJSON(id, request, &answer)) state.SkipWithError("invoke");
  }
  if (answer.str() != R"({"returnValue":42})") state.SkipWithError(answer.str().c_str());
  state.SetItemsProcessed(state.iterations());
}

// Events shaped like the script observers' ones.
std::vector<void*> MakeEvents() {
  std::vector<void*> events;
  for (int i = 0; i < kEvents; ++i) {
    void* event = Dictionary_Create();
    Dictionary_AddString(event, "type", "Task");
    Dictionary_AddString(event, "notification", "Status");
    Dictionary_AddString(event, "sender", "0123456789abcdef0123456789abcdef");
    Dictionary_AddString(event, "callbackId", "page.onTaskStatus");
    void* info = Dictionary_AddDictionary(event, "info");
    Dictionary_AddInt(info, "progress", i);
    // The two quotes in the message make the writer escape characters in every event.
    Dictionary_AddString(info, "message", "Copying \"file.txt\"");
    events.push_back(event);
  }
  return events;
}

size_t g_batch_bytes = 0;

bool Receive(void*, const char*, const char* json) {
  // Keeps the length of the latest JSON only; it is not a sum over the iterations.
  g_batch_bytes = strlen(json);
  return true;
}

void BatchOfEvents(benchmark::State& state) {
  std::vector<void*> events = MakeEvents();
  InteropExecuteCallback* receiver = nullptr;
  Interop_AddExecuteCallback(&receiver, nullptr, Receive);
  for (auto _ : state) {
    // Handing over the events is left out of the timing, so the measured part is Interop_Process
    // alone.
    state.PauseTiming();
    for (void* event : events) Interop_Execute(nullptr, event);
    state.ResumeTiming();
    Interop_Process();
  }
  EventQueue_Flush(nullptr);
  Interop_RemoveExecuteCallback(&receiver);
  // The same dictionaries are passed to Interop_Execute in every iteration, so they may be
  // released only after the loop, the flush and the removal of the receiver.
  for (void* event : events) Dictionary_Release(&event);
  state.counters["batch_bytes"] = static_cast<double>(g_batch_bytes);
  state.SetItemsProcessed(state.iterations() * kEvents);
}

void RapidJsonBatchOfEvents(benchmark::State& state) {
  rapidjson::Document batch(rapidjson::kArrayType);
  auto& allocator = batch.GetAllocator();
  for (int i = 0; i < kEvents; ++i) {
    rapidjson::Value event(rapidjson::kObjectType);
    event.AddMember("type", "Task", allocator);
    // RapidJSON keeps a reference to a string literal instead of copying it, which is sound here
    // because literals outlive the document.
    event.AddMember("notification", "Status", allocator);
    event.AddMember("sender", "0123456789abcdef0123456789abcdef", allocator);
    event.AddMember("callbackId", "page.onTaskStatus", allocator);
    rapidjson::Value info(rapidjson::kObjectType);
    info.AddMember("progress", i, allocator);
    info.AddMember("message", "Copying \"file.txt\"", allocator);
    // AddMember moves the value and leaves info null, so its members must be complete by now;
    // PushBack does the same to event.
    event.AddMember("info", info, allocator);
    batch.PushBack(event, allocator);
  }
  size_t bytes = 0;
  for (auto _ : state) {
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    batch.Accept(writer);
    bytes = buffer.GetSize();
    benchmark::DoNotOptimize(buffer.GetString());
  }
  state.counters["batch_bytes"] = static_cast<double>(bytes);
  state.SetItemsProcessed(state.iterations() * kEvents);
}

BENCHMARK(InvokeRoundTrip)->Setup(CoreUp)->Teardown(CoreDown);
BENCHMARK(BatchOfEvents)->Setup(CoreUp)->Teardown(CoreDown)->Unit(benchmark::kMillisecond);
BENCHMARK(RapidJsonBatchOfEvents)->Unit(benchmark::kMillisecond);

}  // namespace
