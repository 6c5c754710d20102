// The local skin web server beside nginx (one worker, sendfile) under wrk on 127.0.0.1, side by side in
// one run, both serving one directory: a 2 KiB file, a 1 MiB file and an "If-Modified-Since"
// revalidation (304), each at 1 and at 64 connections. One benchmark runs wrk against both servers,
// ours first; its counters are both rates (requests per second), their ratio, and wrk's socket errors.
// The skin server runs in the interactive host's loop: the real GLib main loop of the host with its
// 15 ms tick and main-thread wake-up, a skin application pass per tick. wrk is a child of this process,
// a client the process-tree filter admits. The 64-connection runs also give this process's resident
// set: its peak over the first and over the second half of the run (equal when it does not grow with
// the run's length).
//
// TARNEX_BENCH_SECONDS sets wrk's duration per server (default 10).
//
// BM_ConnectionFilter times the process-tree filter's answer for one connection of this process.
//
// BM_ZipEntryOpen opens and reads entries of a zip skin: its bytes per open stay far below the image's
// size (the entries are read from the one image, never a copy of it).
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <glib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "bench/allocation_count.h"
#include "core/aio/asyncsocket.h"
#include "core/data/dictionary.h"
#include "core/notify/notification.h"
#include "core/threads/eventqueue.h"
#include "core/threads/thread.h"
#include "host/host-loop.h"
#include "host/host.h"
#include "skin/app/skin-app.h"
#include "skin/files/skin-file.h"
#include "skin/server/skin-web-server-filter.h"
#include "tests/support/main_thread.h"
#include "tests/support/nginx_peer.h"
#include "tests/support/temp_dir.h"

namespace {

constexpr int kSmallFiles = 1000;
constexpr const char* kFuture = "If-Modified-Since: Fri, 01 Jan 2100 00:00:00 GMT";

int Seconds() {
  const char* text = std::getenv("TARNEX_BENCH_SECONDS");
  const int seconds = text != nullptr ? std::atoi(text) : 0;
  return seconds > 0 ? seconds : 10;
}

// The served directory: nginx's document root, attached as the skin too.
void WriteFiles(const std::string& root) {
  test::WriteFile(root + "app.json", R"({"name": "Skin Server Bench"})");
  test::WriteFile(root + "small.txt", std::string(2048, 's'));
  test::WriteFile(root + "large.bin", std::string(1 << 20, 'l'));
  std::filesystem::create_directories(root + "s");
  for (int i = 0; i < kSmallFiles; ++i)
    test::WriteFile(root + "s/" + std::to_string(i) + ".txt", std::string(1024, char('a' + i % 26)));
}

struct Variant {
  const char* path;
  const char* header;  // null: none
  int connections;
};

struct WrkResult {
  double rate = 0;
  int errors = 0;      // connect, read, write and time-out errors
  int non_2xx = 0;     // answers other than 2xx and 3xx
};

WrkResult RunWrk(const std::string& base, const Variant& variant) {
  const int threads = variant.connections > 1 ? 2 : 1;
  std::string command = "wrk -t" + std::to_string(threads) + " -c" + std::to_string(variant.connections) + " -d" +
                        std::to_string(Seconds()) + "s --timeout 5s";
  if (variant.header != nullptr) command += std::string(" -H '") + variant.header + "'";
  command += " " + base + variant.path + " 2>/dev/null";
  WrkResult result;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return result;
  char line[512];
  while (fgets(line, sizeof(line), pipe) != nullptr) {
    std::sscanf(line, "Requests/sec: %lf", &result.rate);
    std::sscanf(line, "  Non-2xx or 3xx responses: %d", &result.non_2xx);
    int connect = 0, read = 0, write = 0, timeout = 0;
    if (std::sscanf(line, "  Socket errors: connect %d, read %d, write %d, timeout %d", &connect, &read, &write,
                    &timeout) == 4)
      result.errors = connect + read + write + timeout;
  }
  pclose(pipe);
  return result;
}

// VmRSS of this process in KiB.
long ResidentKiB() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
  return 0;
}

// The host's loop around the skin application: the real GLib loop with the
// host's tick, its pass a skin application pass.
struct HostLoop {
  static bool Pass() {
    SkinApp_Process();
    return true;
  }
  static bool Flush() { return EventQueue_Flush(nullptr); }
  static bool QuitPump() { return true; }
  static bool NotRunning() { return false; }
  static constexpr HostLoopHooks kHooks = {Pass, SkinApp_IsInit, Flush, QuitPump, NotRunning, NotRunning};

  HostLoop() {
    Thread_SetUnhandledSignal(Host_PlatformMainThreadSignal);
    acquired = HostLoop_AcquireMainContext();
    previous = HostLoop_SetHooks(&kHooks);
    Host_PlatformInit();
  }
  ~HostLoop() {
    Host_PlatformRemove();
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    HostLoop_SetHooks(previous);
    if (acquired) HostLoop_ReleaseMainContext();
  }
  // Runs the loop until `done` holds (looked at every 10 ms).
  void RunUntil(const std::function<bool()>& done) {
    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    struct Watch {
      GMainLoop* loop;
      const std::function<bool()>* done;
    } watch{loop, &done};
    g_timeout_add(10, [](gpointer user) -> gboolean {
      auto* w = static_cast<Watch*>(user);
      if (!(*w->done)()) return G_SOURCE_CONTINUE;
      g_main_loop_quit(w->loop);
      return G_SOURCE_REMOVE;
    }, &watch);
    g_main_loop_run(loop);
    g_main_loop_unref(loop);
  }

  const HostLoopHooks* previous = nullptr;
  bool acquired = false;
};

test::NginxPeer::Options NginxOptions() {
  return test::NginxPeer::Options{.server = "keepalive_requests 1000000; if_modified_since before;"};
}

void BM_SkinServerBesideNginx(benchmark::State& state, Variant variant) {
  test::NginxPeer nginx(NginxOptions());
  if (!nginx.ok()) {
    state.SkipWithError("nginx did not start");
    return;
  }
  WriteFiles(nginx.root());
  test::MainThread main;
  NotificationCenter_Init();
  AsyncSocket_Init();
  SkinFile_Init();
  void* config = Dictionary_Create();
  SkinApp_SetConfigLoadedCallback(config, [](void* target, void* document) {
    return Dictionary_Merge(target, document, kDictionaryMergeOverwrite);
  });
  {
    HostLoop host;
    if (SkinFile_Attach(nginx.root().c_str()) && SkinApp_Init() && skin::SkinApp::Get().LoadConfig(config) &&
        SkinApp_WebServerSetEnableChildAccess(2) && SkinApp_StartWebServer(true)) {
      const std::string base = SkinApp_GetContentUrl();
      const std::string url = base.substr(0, base.size() - 1);
      for (auto _ : state) {
        std::vector<long> rss;
        std::atomic<bool> sampling{true};
        std::thread sampler([&] {
          while (sampling) {
            rss.push_back(ResidentKiB());
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
          }
        });
        std::future<WrkResult> ours = std::async(std::launch::async, [&] { return RunWrk(url, variant); });
        host.RunUntil([&] { return ours.wait_for(std::chrono::seconds(0)) == std::future_status::ready; });
        sampling = false;
        sampler.join();
        const WrkResult own = ours.get();
        const WrkResult theirs = RunWrk(nginx.Url(""), variant);
        if (own.rate <= 0 || theirs.rate <= 0 || own.non_2xx > 0 || theirs.non_2xx > 0)
          state.SkipWithError("wrk did not run, or had failed answers");
        state.counters["ours_rps"] = own.rate;
        state.counters["nginx_rps"] = theirs.rate;
        state.counters["ratio"] = theirs.rate > 0 ? own.rate / theirs.rate : 0;
        state.counters["ours_errors"] = own.errors;
        state.counters["nginx_errors"] = theirs.errors;
        if (variant.connections > 1 && rss.size() >= 2) {
          const size_t half = rss.size() / 2;
          state.counters["rss_mib_first_half"] =
              double(*std::max_element(rss.begin(), rss.begin() + long(half))) / 1024;
          state.counters["rss_mib_second_half"] = double(*std::max_element(rss.begin() + long(half), rss.end())) / 1024;
        }
      }
    } else {
      state.SkipWithError("the skin server did not start");
    }
    SkinApp_Remove();
  }
  SkinFile_Remove();
  Dictionary_Release(&config);
  while (NotificationCenter_Process()) {
  }
  NotificationCenter_Remove();
  AsyncSocket_Remove();
}

const Variant kSmall1{"/small.txt", nullptr, 1};
const Variant kSmall64{"/small.txt", nullptr, 64};
const Variant kLarge1{"/large.bin", nullptr, 1};
const Variant kLarge64{"/large.bin", nullptr, 64};
const Variant kRevalidate1{"/small.txt", kFuture, 1};
const Variant kRevalidate64{"/small.txt", kFuture, 64};

BENCHMARK_CAPTURE(BM_SkinServerBesideNginx, small_2k_c1, kSmall1)->Iterations(1)->UseRealTime();
BENCHMARK_CAPTURE(BM_SkinServerBesideNginx, small_2k_c64, kSmall64)->Iterations(1)->UseRealTime();
BENCHMARK_CAPTURE(BM_SkinServerBesideNginx, large_1m_c1, kLarge1)->Iterations(1)->UseRealTime();
BENCHMARK_CAPTURE(BM_SkinServerBesideNginx, large_1m_c64, kLarge64)->Iterations(1)->UseRealTime();
BENCHMARK_CAPTURE(BM_SkinServerBesideNginx, revalidate_304_c1, kRevalidate1)->Iterations(1)->UseRealTime();
BENCHMARK_CAPTURE(BM_SkinServerBesideNginx, revalidate_304_c64, kRevalidate64)->Iterations(1)->UseRealTime();

// The connection filter's answer for an accepted connection whose peer is
// this process (the answer a process of the tree gets): the socket's owner
// is looked up among the processes of this machine, then its parents walked.
void BM_ConnectionFilter(benchmark::State& state) {
  AsyncSocket_Init();
  const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int client = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(listener, 1) != 0 ||
      getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
      connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      getsockname(client, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    state.SkipWithError("no loopback connection");
  } else if (const int accepted = accept(listener, nullptr, nullptr); accepted < 0) {
    state.SkipWithError("the loopback connection was not accepted");
  } else {
    skin::SkinWebServerFilter filter(false, 2, nullptr);
    const unsigned char ip[4] = {127, 0, 0, 1};
    const int port = ntohs(address.sin_port);
    for (auto _ : state) {
      if (filter.ValidateConnection(ip, port, 0) != core::WebServerFilter::kAccept) {
        state.SkipWithError("this process was not admitted");
        break;
      }
    }
    state.counters["processes"] = double(std::distance(std::filesystem::directory_iterator("/proc"),
                                                       std::filesystem::directory_iterator()));
    close(accepted);
  }
  close(client);
  close(listener);
  AsyncSocket_Remove();
}
BENCHMARK(BM_ConnectionFilter)->Unit(benchmark::kMicrosecond);

// Entries of a zip skin opened and read whole; "image_bytes" is the zip's
// size, "bytes/op" what one open and read asks of the heap.
void BM_ZipEntryOpen(benchmark::State& state) {
  test::TempDir dir;
  WriteFiles(dir / "skin/");
  const std::string zip = dir / "skin.zip";
  if (std::system(("cd " + (dir / "skin") + " && zip -q -r -X -0 ../skin.zip . ").c_str()) != 0) {
    state.SkipWithError("zip did not run");
    return;
  }
  SkinFile_Init();
  if (!SkinFile_Attach(zip.c_str())) {
    state.SkipWithError("the zip did not attach");
    SkinFile_Remove();
    return;
  }
  std::vector<char> buffer(64 * 1024);
  int64_t opens = 0;
  bench::AllocationCount count(state);
  for (auto _ : state) {
    SkinFile* file = SkinFile_Create();
    const std::string name = "s/" + std::to_string(opens % kSmallFiles) + ".txt";
    if (SkinFile_Open(file, name.c_str())) {
      int read = 0;
      while (SkinFile_Read(file, buffer.data(), int(buffer.size()), &read)) benchmark::DoNotOptimize(read);
    }
    SkinFile_Delete(&file);
    ++opens;
  }
  count.Report(opens);
  count.ReportBytes(opens);
  state.counters["image_bytes"] = double(std::filesystem::file_size(zip));
  SkinFile_Remove();
}
BENCHMARK(BM_ZipEntryOpen);

}  // namespace
