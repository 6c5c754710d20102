// FindProxyForURL of a 40-rule PAC script (helpers on literals, no name
// resolution), ours (JavaScriptCore, interpreter only) beside pacparser, in
// one run: each call after the first, and the cold first call (the script
// evaluated in a new context) beside pacparser's parse plus first call.
#include <benchmark/benchmark.h>
#include <pacparser.h>

#include <string>

#include "quorvex/proxy-execute.h"

namespace {

// Compares two PAC engines on one generated script and one URL. Script writes 40 rules, ten of
// each of four kinds, and none of them matches the URL, so a query walks the whole list and ends
// at the final return. The warm benchmarks do the set-up before timing; the cold ones repeat it in
// each iteration. An executor is created after proxy_execute_global_init and deleted before
// proxy_execute_global_cleanup.
std::string Script() {
  std::string script = "function FindProxyForURL(url, host) {\n";
  for (int i = 0; i < 40; ++i) {
    const std::string n = std::to_string(i);
    switch (i % 4) {
      case 0: script += "  if (dnsDomainIs(host, '.d" + n + ".example')) return 'PROXY p" + n + ":3128';\n"; break;
      case 1: script += "  if (shExpMatch(url, '*://*.s" + n + ".example/*')) return 'PROXY p" + n + ":8080; DIRECT';\n"; break;
      case 2: script += "  if (isInNet('10.0." + n + ".1', '10.1." + n + ".0', '255.255.255.0')) return 'SOCKS s" + n + ":1080';\n"; break;
      default: script += "  if (localHostOrDomainIs(host, 'h" + n + ".example')) return 'DIRECT';\n"; break;
    }
  }
  return script + "  return isPlainHostName(host) ? 'DIRECT' : 'PROXY last:3128; DIRECT';\n}\n";
}

const std::string kScript = Script();
constexpr const char* kUrl = "http://www.unmatched.example/path/index.html";
// Must stay the host part of kUrl: pacparser is given both, while our side gets only the URL. Its
// dots make isPlainHostName false, so the answer is 'PROXY last:3128; DIRECT'.
constexpr const char* kHost = "www.unmatched.example";

void BM_Ours_Warm(benchmark::State& state) {
  proxy_execute_global_init();
  void* executor = proxy_execute_create();
  if (executor == nullptr) {
    state.SkipWithError("no JavaScriptCore");
    return;
  }
  // This untimed call takes the cost of the first evaluation, which BM_Ours_Cold measures.
  proxy_execute_get_proxies_for_url(executor, kScript.c_str(), kUrl);
  for (auto _ : state) {
    if (!proxy_execute_get_proxies_for_url(executor, kScript.c_str(), kUrl)) state.SkipWithError("failed");
    // Fetching the list is part of the timed work, so the answer is read as well as computed.
    benchmark::DoNotOptimize(proxy_execute_get_list(executor));
  }
  proxy_execute_delete(&executor);
  proxy_execute_global_cleanup();
}
BENCHMARK(BM_Ours_Warm);

void BM_Pacparser_Warm(benchmark::State& state) {
  pacparser_init();
  pacparser_parse_pac_string(kScript.c_str());
  for (auto _ : state) {
    char* answer = pacparser_find_proxy(kUrl, kHost);
    benchmark::DoNotOptimize(answer);
  }
  pacparser_cleanup();
}
BENCHMARK(BM_Pacparser_Warm);

void BM_Ours_Cold(benchmark::State& state) {
  proxy_execute_global_init();
  for (auto _ : state) {
    // Creating and deleting the executor are both timed; the global set-up stays outside the loop.
    void* executor = proxy_execute_create();
    if (executor == nullptr || !proxy_execute_get_proxies_for_url(executor, kScript.c_str(), kUrl)) {
      state.SkipWithError("failed");
    }
    proxy_execute_delete(&executor);
  }
  proxy_execute_global_cleanup();
}
BENCHMARK(BM_Ours_Cold)->Unit(benchmark::kMicrosecond);

void BM_Pacparser_Cold(benchmark::State& state) {
  for (auto _ : state) {
    // pacparser keeps one engine for the whole process and has no handle for it, so a cold start
    // means going from init to cleanup each time.
    pacparser_init();
    pacparser_parse_pac_string(kScript.c_str());
    benchmark::DoNotOptimize(pacparser_find_proxy(kUrl, kHost));
    pacparser_cleanup();
  }
}
BENCHMARK(BM_Pacparser_Cold)->Unit(benchmark::kMicrosecond);

}  // namespace
