// Answers from a response cache through the request pool, beside the same
// GET uncached from nginx on 127.0.0.1 and a memcpy of the body, in one run
// with the benchmark thread as the main thread: 1 KiB and 1 MiB bodies.
// Targets: a 1 KiB hit at most 1/10 of the uncached GET; a 1 MiB hit within
// 3x of the memcpy.
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "bench/web_bench_core.h"
#include "core/web/webcache.h"
#include "core/web/webrequest.h"
#include "tests/support/nginx_peer.h"

namespace {

test::NginxPeer& Server() {
  static test::NginxPeer server(test::NginxPeer::Options{.server = "keepalive_requests 100000; expires 1h;"});
  static const bool written = [] {
    if (!server.ok()) std::abort();
    test::WriteFile(server.root() + "1024.bin", std::string(1024, 'k'));
    test::WriteFile(server.root() + "1048576.bin", std::string(1 << 20, 'm'));
    return true;
  }();
  (void)written;
  return server;
}

struct Counter : core::WebRequest::Observer {
  int done = 0;
  void RequestDone(core::WebRequest*) override { ++done; }
};


// One request sent again and again; with `cached` through a store that the
// first send fills.
void Run(benchmark::State& state, bool cached) {
  const int64_t size = state.range(0);
  const std::string url = Server().Url("/" + std::to_string(size) + ".bin");
  bench::WebCore core;
  Counter counter;
  std::unique_ptr<core::WebRequest> request(core::WebRequest::Create("bench", &counter, nullptr));
  request->SetUrl(url.c_str());
  if (cached) request->cache_store_ = core::WebCacheStore::Add("bench");
  auto send = [&] {
    const int before = counter.done;
    request->Enqueue();
    core.main.PumpUntil([&] { return counter.done > before; }, 10000);
    return request->IsOk() && request->GetStream()->size() == static_cast<size_t>(size);
  };
  if (!send()) state.SkipWithError("first GET failed");
  for (auto _ : state) {
    if (!send()) state.SkipWithError("GET failed");
    if (cached && !request->IsServedFromCache()) state.SkipWithError("not served from the cache");
  }
  state.SetBytesProcessed(state.iterations() * size);
}

void BM_CacheHit(benchmark::State& state) { Run(state, true); }
BENCHMARK(BM_CacheHit)->Arg(1024)->Arg(1 << 20)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_UncachedGet(benchmark::State& state) { Run(state, false); }
BENCHMARK(BM_UncachedGet)->Arg(1024)->Arg(1 << 20)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_Memcpy(benchmark::State& state) {
  const std::vector<uint8_t> source(static_cast<size_t>(state.range(0)), 'c');
  std::vector<uint8_t> target;
  for (auto _ : state) {
    // As a request keeps a body: appended to a buffer emptied for reuse.
    target.clear();
    target.insert(target.end(), source.begin(), source.end());
    benchmark::DoNotOptimize(target.data());
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_Memcpy)->Arg(1024)->Arg(1 << 20)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
