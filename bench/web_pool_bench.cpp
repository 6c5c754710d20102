// The request pool beside curl on the same nginx server (127.0.0.1), in one
// run, with the benchmark thread as the main thread:
//  - 1,000 small GETs over HTTP/1.1 and HTTP/2 (TLS), pool limits 1 host x
//    30 connections, against `curl --parallel --parallel-max 30` and a plain
//    curl_multi loop with the same limits;
//  - 1 GiB to disk against `curl -o FILE`, and to an observer that takes
//    every chunk against `curl -o /dev/null`;
//  - counters: the peak RSS rise over a whole run and the resident size
//    after GET 100 and after GET 1,000.
#include <benchmark/benchmark.h>

#include <curl/curl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "bench/web_bench_core.h"
#include "core/aio/asyncfile.h"
#include "core/notify/notification.h"
#include "core/runtime/debug.h"
#include "core/web/webget.h"
#include "core/web/webpool.h"
#include "core/web/webrequest.h"
#include "tests/support/main_thread.h"
#include "tests/support/nginx_peer.h"
#include "tests/support/temp_dir.h"

namespace {

constexpr int kSmallGets = 1000;
constexpr int kConnections = 30;
// 64 bits wide because it is multiplied by the iteration count: three iterations make
// 3,221,225,472 bytes, more than a 32-bit int holds.
constexpr int64_t kLargeBytes = int64_t{1} << 30;

// The servers live until the program exits; their destructors stop nginx
// and remove the files.
struct Servers {
  Servers() {
    const std::string d = pki.path();
    const std::string command =
        "cd " + d + " && printf 'subjectAltName=IP:127.0.0.1\\n' > ext.cnf && "
        "openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -days 2 -subj /CN=BenchCA 2>/dev/null && "
        "openssl req -newkey rsa:2048 -nodes -keyout s.key -out s.csr -subj /CN=s 2>/dev/null && "
        "openssl x509 -req -in s.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out s.pem -days 2 -extfile ext.cnf "
        "2>/dev/null";
    if (std::system(command.c_str()) != 0) std::abort();
    // nginx closes a connection after this many requests; a low limit would put reconnects into
    // the measured time.
    const std::string tuning = "keepalive_requests 100000;";
    http1 = std::make_unique<test::NginxPeer>(test::NginxPeer::Options{.server = tuning});
    http2 = std::make_unique<test::NginxPeer>(test::NginxPeer::Options{
        .server = tuning, .certificate = d + "s.pem", .key = d + "s.key", .http2 = true});
    if (!http1->ok() || !http2->ok()) std::abort();
    for (test::NginxPeer* peer : {http1.get(), http2.get()}) {
      test::WriteFile(peer->root() + "small.txt", std::string(1024, 's'));
    }
    // Only the HTTP/1.1 server gets the large file, so the large benchmarks must ask for
    // Server(false).
    const std::string large = http1->root() + "large.bin";
    if (std::system(("head -c " + std::to_string(kLargeBytes) + " /dev/urandom > " + large).c_str()) != 0) {
      std::abort();
    }
  }

  // Members are destroyed in reverse order, so this directory, which holds the certificate and
  // key, outlives both servers.
  test::TempDir pki;
  std::unique_ptr<test::NginxPeer> http1;
  std::unique_ptr<test::NginxPeer> http2;
  test::TempDir out;
};

Servers& Peers() {
  // The first call pays for the certificates, the servers and the 1 GiB file. Each benchmark
  // therefore reaches it before its timed loop.
  static Servers servers;
  return servers;
}

test::NginxPeer& Server(bool http2) { return http2 ? *Peers().http2 : *Peers().http1; }

std::string CaFile() { return Peers().pki / "ca.pem"; }

// The first two fields of statm are total and resident size in pages. With 4,096-byte pages the
// factor is 4, so 2,500 resident pages give 10,000 KiB. If the file cannot be read, the result is
// 0.
long ResidentKiB() {
  long pages = 0;
  long resident = 0;
  std::ifstream("/proc/self/statm") >> pages >> resident;
  return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

// Linux reports ru_maxrss in KiB. It is a high-water mark for the whole process and never falls,
// so a run that stays below an earlier peak shows a rise of 0.
long PeakKiB() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

struct Counter : core::WebRequest::Observer {
  int done = 0;
  bool consume = false;
  // With `consume` set, the observer claims each chunk by returning true; an empty optional leaves
  // the chunk to the request's own handling.
  std::optional<bool> ResponseBodyFill(core::WebRequest*, const void*, int) override {
    if (consume) return true;
    return std::nullopt;
  }
  void RequestDone(core::WebRequest*) override { ++done; }
};


void BM_PoolSmallGets(benchmark::State& state) {
  const bool http2 = state.range(0) != 0;
  const std::string url = Server(http2).Url("/small.txt");
  bench::WebCore core(CaFile());
  // The limits are set on the pool after WebCore has brought the core up and before the first
  // request is queued.
  core::WebPool::Get().SetMaxHosts(1);
  core::WebPool::Get().SetMaxConnectionsPerHost(kConnections);
  long after_100 = 0;
  long after_1000 = 0;
  const long peak_before = PeakKiB();
  for (auto _ : state) {
    Counter counter;
    std::vector<std::unique_ptr<core::WebRequest>> requests;
    for (int i = 0; i < kSmallGets; ++i) {
      requests.emplace_back(core::WebRequest::Create("bench", &counter, nullptr));
      requests.back()->SetUrl(url.c_str());
      requests.back()->Enqueue();
    }
    core.main.PumpUntil([&] {
      // Sampled the first time the condition runs with at least 100 requests done, so the true
      // count may be somewhat higher. The zero test limits it to one sample per run, taken in the
      // first iteration.
      if (counter.done >= 100 && after_100 == 0) after_100 = ResidentKiB();
      return counter.done == kSmallGets;
    }, 60000);
    // Read while all 1,000 request objects are still alive, so their memory is included. Each
    // iteration overwrites it, and the last one is reported.
    after_1000 = ResidentKiB();
    if (counter.done != kSmallGets) state.SkipWithError("requests did not finish");
  }
  state.counters["peak_rise_KiB"] = static_cast<double>(PeakKiB() - peak_before);
  state.counters["rss_after_100_KiB"] = static_cast<double>(after_100);
  state.counters["rss_after_1000_KiB"] = static_cast<double>(after_1000);
  state.SetItemsProcessed(state.iterations() * kSmallGets);
}
BENCHMARK(BM_PoolSmallGets)->Arg(0)->Arg(1)->ArgName("h2")->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_CurlParallelSmallGets(benchmark::State& state) {
  const bool http2 = state.range(0) != 0;
  const std::string config = Peers().out / "parallel.cfg";
  {
    // The inner scope closes the stream, so the file is completely written before curl reads it.
    // Each GET needs its own url and output pair.
    std::ofstream out(config);
    for (int i = 0; i < kSmallGets; ++i) out << "url = \"" << Server(http2).Url("/small.txt") << "\"\noutput = \"/dev/null\"\n";
  }
  const std::string command = "curl -s --parallel --parallel-max " + std::to_string(kConnections) +
                              " --cacert " + CaFile() + " -K " + config;
  // Every iteration starts a new curl process, so process start and connection setup are part of
  // the time.
  for (auto _ : state) {
    if (std::system(command.c_str()) != 0) state.SkipWithError("curl failed");
  }
  state.SetItemsProcessed(state.iterations() * kSmallGets);
}
BENCHMARK(BM_CurlParallelSmallGets)->Arg(0)->Arg(1)->ArgName("h2")->Unit(benchmark::kMillisecond)->UseRealTime();

// libcurl takes any return value other than the number of bytes offered as a write error and ends
// the transfer.
size_t Discard(char*, size_t size, size_t count, void*) { return size * count; }

void BM_CurlMultiSmallGets(benchmark::State& state) {
  const bool http2 = state.range(0) != 0;
  const std::string url = Server(http2).Url("/small.txt");
  const std::string ca = CaFile();
  for (auto _ : state) {
    // The multi handle, and with it the connection cache, is new in every iteration, whereas the
    // pool benchmark keeps one WebCore across its iterations.
    CURLM* multi = curl_multi_init();
    curl_multi_setopt(multi, CURLMOPT_MAX_HOST_CONNECTIONS, static_cast<long>(kConnections));
    curl_multi_setopt(multi, CURLMOPT_MAX_TOTAL_CONNECTIONS, static_cast<long>(kConnections));
    std::vector<CURL*> easies;
    for (int i = 0; i < kSmallGets; ++i) {
      CURL* easy = curl_easy_init();
      curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
      curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, Discard);
      curl_easy_setopt(easy, CURLOPT_CAINFO, ca.c_str());
      curl_multi_add_handle(multi, easy);
      easies.push_back(easy);
    }
    // Starts at 1 only to enter the loop; curl_multi_perform then stores the real count. Once that
    // reaches 0 the poll is skipped, as nothing is left to wait for; otherwise it waits for
    // activity for at most 1,000 ms.
    int running = 1;
    while (running > 0) {
      curl_multi_perform(multi, &running);
      int ready = 0;
      if (running > 0) curl_multi_poll(multi, nullptr, 0, 1000, &ready);
      int left = 0;
      while (curl_multi_info_read(multi, &left) != nullptr) {
      }
    }
    for (CURL* easy : easies) {
      // Each easy handle is detached before it is cleaned up, and the multi handle goes last, as
      // libcurl requires.
      curl_multi_remove_handle(multi, easy);
      curl_easy_cleanup(easy);
    }
    curl_multi_cleanup(multi);
  }
  state.SetItemsProcessed(state.iterations() * kSmallGets);
}
BENCHMARK(BM_CurlMultiSmallGets)->Arg(0)->Arg(1)->ArgName("h2")->Unit(benchmark::kMillisecond)->UseRealTime();

// 0: to disk, 1: to an observer.
void BM_PoolLarge(benchmark::State& state) {
  const bool to_observer = state.range(0) != 0;
  const std::string url = Server(false).Url("/large.bin");
  const std::string target = Peers().out / "pool-large.bin";
  bench::WebCore core(CaFile());
  for (auto _ : state) {
    Counter counter;
    counter.consume = to_observer;
    std::unique_ptr<core::WebRequest> request(core::WebRequest::Create("bench", &counter, nullptr));
    request->SetUrl(url.c_str());
    // Without an output file, the observer's `consume` flag decides what happens to the body.
    if (!to_observer) request->SetOutputFileName(target.c_str());
    request->Enqueue();
    core.main.PumpUntil([&] { return counter.done == 1; }, 120000);
    if (!request->IsOk()) state.SkipWithError("download failed");
  }
  // Iterations reuse the same path, and the file is removed once after the loop. In the observer
  // case no file was named, and the result of the removal is ignored.
  std::remove(target.c_str());
  state.SetBytesProcessed(state.iterations() * kLargeBytes);
}
// The count is fixed at 3, which makes 3 GiB per case, instead of letting the library repeat the
// download until its minimum time is reached.
BENCHMARK(BM_PoolLarge)->Arg(0)->Arg(1)->ArgName("observer")->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_CurlLarge(benchmark::State& state) {
  const bool to_null = state.range(0) != 0;
  const std::string target = to_null ? std::string("/dev/null") : Peers().out / "curl-large.bin";
  const std::string command = "curl -s -o " + target + " " + Server(false).Url("/large.bin");
  for (auto _ : state) {
    if (std::system(command.c_str()) != 0) state.SkipWithError("curl failed");
  }
  // The guard matters: with sufficient rights, an unconditional remove would delete the /dev/null
  // device node.
  if (!to_null) std::remove(target.c_str());
  state.SetBytesProcessed(state.iterations() * kLargeBytes);
}
BENCHMARK(BM_CurlLarge)->Arg(0)->Arg(1)->ArgName("devnull")->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace
