// The web diagnostics beside their floors, in one run:
//  - Analytics_SendEvent of a 10-key event on 1 and 8 threads, beside an
//    nlohmann::json copy of the same event, stamped and pushed onto a
//    std::deque under a std::mutex (both queues bounded at 5,000);
//  - 1,000 GETs from nginx on 127.0.0.1 through the request pool with the
//    network log ("--har") on and off.
#include <benchmark/benchmark.h>

#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "bench/web_bench_core.h"
#include "core/data/dictionary.h"
#include "core/runtime/cmdline.h"
#include "core/web/analytics.h"
#include "core/web/network-log.h"
#include "core/web/webrequest.h"
#include "tests/support/nginx_peer.h"

namespace {

constexpr int kGets = 1000;
constexpr size_t kQueueBound = 5000;

// Builds key0 to key9 with the same text that the JSON benchmark uses, so both sides carry equal
// properties.
void* TenKeyEvent() {
  void* event = Dictionary_Create();
  for (int i = 0; i < 10; ++i) Dictionary_SetStringByKey(event, ("key" + std::to_string(i)).c_str(), "value text");
  return event;
}

void BM_AnalyticsSendEvent(benchmark::State& state) {
  // A function-local static is initialised exactly once even when 8 threads arrive together, so
  // Startup runs once and all threads send the same event.
  static void* event = [] {
    core::Analytics::Get().Startup();
    return TenKeyEvent();
  }();
  for (auto _ : state) benchmark::DoNotOptimize(Analytics_SendEvent("BenchEvent", event));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_AnalyticsSendEvent)->Threads(1)->Threads(8)->UseRealTime();

void BM_JsonDequeSendEvent(benchmark::State& state) {
  static std::mutex mutex;
  static std::deque<nlohmann::json> queue;
  // Each thread has its own properties; only the queue and its mutex are shared.
  nlohmann::json properties;
  for (int i = 0; i < 10; ++i) properties["key" + std::to_string(i)] = "value text";
  const std::string machine(40, 'm');
  const std::string session(32, 's');
  for (auto _ : state) {
    // The copy and the three stamps are made before the lock is taken, so threads contend only for
    // the bound check, the pop and the move.
    nlohmann::json event = properties;
    event["event"] = "BenchEvent";
    event["machine"] = machine;
    event["session"] = session;
    std::lock_guard lock(mutex);
    // Dropping the oldest first keeps the bound: at 5,000 entries the pop leaves 4,999 and the
    // push restores 5,000.
    if (queue.size() >= kQueueBound) queue.pop_front();
    queue.push_back(std::move(event));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_JsonDequeSendEvent)->Threads(1)->Threads(8)->UseRealTime();

struct Counter : core::WebRequest::Observer {
  int done = 0;
  void RequestDone(core::WebRequest*) override { ++done; }
};

test::NginxPeer& Server() {
  static test::NginxPeer* server = [] {
    auto* peer = new test::NginxPeer(test::NginxPeer::Options{.server = "keepalive_requests 100000;"});
    if (!peer->ok()) std::abort();
    test::WriteFile(peer->root() + "small.txt", std::string(1024, 's'));
    return peer;
  }();
  return *server;
}

void BM_PoolGetsWithNetworkLog(benchmark::State& state) {
  const bool har = state.range(0) != 0;
  const std::string url = Server().Url("/small.txt");
  std::string program = "bench", flag = "--har";
  char* argv[] = {program.data(), flag.data(), nullptr};
  // The argument count switches the flag: with 1 the "--har" entry lies beyond the end and is not
  // seen. The strings behind argv live until the function returns, past CommandLine_Remove.
  CommandLine_Init(har ? 2 : 1, argv);
  bench::WebCore core;
  // The log is one object for the whole process, so it is reset here after the command line has
  // changed between runs.
  core::NetworkLog::Get().Reset();
  for (auto _ : state) {
    // Declared before the requests and therefore destroyed after them, so the observer outlives
    // every request that points to it.
    Counter counter;
    std::vector<std::unique_ptr<core::WebRequest>> requests;
    for (int i = 0; i < kGets; ++i) {
      requests.emplace_back(core::WebRequest::Create("bench", &counter, nullptr));
      requests.back()->SetUrl(url.c_str());
      requests.back()->Enqueue();
    }
    core.main.PumpUntil([&] { return counter.done == kGets; }, 60000);
    if (counter.done != kGets) state.SkipWithError("requests did not finish");
  }
  // The pool is stopped before the log is flushed, and both happen outside the timed loop.
  // WebCore's destructor calls Shutdown once more, so a second call must stay harmless.
  core::WebPool::Get().Shutdown();
  core::NetworkLog::Get().Flush();
  CommandLine_Remove();
  state.SetItemsProcessed(state.iterations() * kGets);
}
BENCHMARK(BM_PoolGetsWithNetworkLog)->Arg(0)->Arg(1)->ArgName("har")->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
