// The local skin web server beside nginx (one worker, sendfile) under wrk on 127.0.0.1, side by side in
// one run, both serving one directory: a 2 KiB file, a 1 MiB file and an "If-Modified-Since"
// revalidation (304), each at 1 and at 64 connections. One benchmark runs wrk against both servers in
// rounds, the order alternating; its counters are the medians over the rounds of both rates (requests
// per second) and of their ratio, the ratio's least and greatest, and wrk's socket errors.
// The skin server runs in the interactive host's loop: the real GLib main loop of the host with its
// 15 ms tick and main-thread wake-up, a skin application pass per tick. wrk is a child of this process,
// a client the process-tree filter admits. The 64-connection runs also give this process's resident
// set: its peak over the first and over the second half of the run (equal when it does not grow with
// the run's length).
//
// Each row also gives the CPU time per answer of this process (every thread: the skin server's main
// thread and the socket workers) beside nginx's (master and worker), and the main thread's own share.
//
// BM_SmallBesideLargeFetches times a 2 KiB request on a connection of its own, one every 5 ms, while
// 64 connections of wrk fetch the 1 MiB file: the median and 90th percentile of the answer's time for
// each server (a page asset or a script call waiting behind big transfers).
//
// TARNEX_BENCH_SECONDS sets wrk's duration per server and round (default 4), TARNEX_BENCH_ROUNDS the
// rounds (default 5; the probe's benchmark runs one). TARNEX_BENCH_CLIENT_CPUS (a taskset list, "7")
// runs wrk and the probe on those processors; scripts/bench-skin-server.sh pins this process (and so
// nginx, its child) to others.
//
// BM_PageLoadInSkinWindow is the product's view of both servers: a real skin window (the WebKitGTK
// back end, on a virtual X server unless there is a display) loads a page of 100 assets of 20 KiB and
// one 4 MiB image from the skin server and the same page from nginx, in rounds alternating which goes
// first; its counters are the medians of the time from navigation to the page's load event and their
// ratio (target: ours within 1.3x of nginx's), beside the assets' wait for their first byte and the
// large image's transfer time as the page's Resource Timing gives them.
//
// BM_ConnectionFilter times the process-tree filter's answer for one connection of this process.
//
// BM_ZipEntryOpen opens and reads entries of a zip skin: its bytes per open stay far below the image's
// size (the entries are read from the one image, never a copy of it).
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <glib.h>
#include <gtk/gtk.h>
#include <netinet/in.h>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <time.h>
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
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "bench/allocation_count.h"
#include "browser/web-browser.h"
#include "core/aio/asyncsocket.h"
#include "core/data/dictionary.h"
#include "core/notify/notification.h"
#include "core/runtime/debug.h"
#include "core/threads/eventqueue.h"
#include "core/threads/thread.h"
#include "core/ui/ui-module.h"
#include "host/host-loop.h"
#include "host/host.h"
#include "skin/app/skin-app.h"
#include "skin/files/skin-file.h"
#include "skin/server/skin-web-server-filter.h"
#include "skin/window/skin-window.h"
#include "tests/support/main_thread.h"
#include "tests/support/nginx_peer.h"
#include "tests/support/temp_dir.h"
#include "tests/support/x_server.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kSmallFiles = 1000;
constexpr const char* kFuture = "If-Modified-Since: Fri, 01 Jan 2100 00:00:00 GMT";

int Seconds() {
  const char* text = std::getenv("TARNEX_BENCH_SECONDS");
  const int seconds = text != nullptr ? std::atoi(text) : 0;
  return seconds > 0 ? seconds : 4;
}

// The served directory: nginx's document root, attached as the skin too.
void WriteFiles(const std::string& root) {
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
  long requests = 0;
  int errors = 0;      // connect, read, write and time-out errors
  int non_2xx = 0;     // answers other than 2xx and 3xx
};

// The processors of the clients (wrk and the probe); empty: anywhere.
std::string ClientCpus() {
  const char* text = std::getenv("TARNEX_BENCH_CLIENT_CPUS");
  return text != nullptr ? text : "";
}

WrkResult RunWrk(const std::string& base, const Variant& variant) {
  const int threads = variant.connections > 1 ? 2 : 1;
  const std::string cpus = ClientCpus();
  std::string command = (cpus.empty() ? std::string() : "taskset -c " + cpus + " ") + "wrk -t" + std::to_string(threads) + " -c" + std::to_string(variant.connections) + " -d" +
                        std::to_string(Seconds()) + "s --timeout 5s";
  if (variant.header != nullptr) command += std::string(" -H '") + variant.header + "'";
  command += " " + base + variant.path + " 2>/dev/null";
  WrkResult result;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return result;
  char line[512];
  while (fgets(line, sizeof(line), pipe) != nullptr) {
    std::sscanf(line, "Requests/sec: %lf", &result.rate);
    std::sscanf(line, " %ld requests in", &result.requests);
    std::sscanf(line, "  Non-2xx or 3xx responses: %d", &result.non_2xx);
    int connect = 0, read = 0, write = 0, timeout = 0;
    if (std::sscanf(line, "  Socket errors: connect %d, read %d, write %d, timeout %d", &connect, &read, &write,
                    &timeout) == 4)
      result.errors = connect + read + write + timeout;
  }
  pclose(pipe);
  return result;
}

// The calling thread on the clients' processors ("7", "6-7", "6,7").
void PinToClientCpus() {
  const std::string cpus = ClientCpus();
  if (cpus.empty()) return;
  cpu_set_t set;
  CPU_ZERO(&set);
  size_t start = 0;
  while (start < cpus.size()) {
    size_t end = cpus.find(',', start);
    if (end == std::string::npos) end = cpus.size();
    const std::string item = cpus.substr(start, end - start);
    const size_t dash = item.find('-');
    const int first = std::atoi(item.c_str());
    const int last = dash == std::string::npos ? first : std::atoi(item.c_str() + dash + 1);
    for (int cpu = first; cpu <= last; ++cpu) CPU_SET(cpu, &set);
    start = end + 1;
  }
  pthread_setaffinity_np(pthread_self(), sizeof(set), &set);
}

// CPU seconds of this process (all its threads, no children) and of the
// calling thread.
double ProcessCpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}
double ThreadCpuSeconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

// CPU seconds of a process and its children (nginx's master and worker).
double ProcessTreeCpuSeconds(int pid) {
  const auto of = [](int id) {
    std::ifstream stat("/proc/" + std::to_string(id) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const size_t close = text.rfind(')');
    if (close == std::string::npos) return 0.0;
    // Fields after the name: state is the 3rd, utime the 14th, stime the 15th.
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    double ticks = 0;
    for (int index = 3; index <= 15 && fields >> field; ++index)
      if (index >= 14) ticks += std::atof(field.c_str());
    return ticks / double(sysconf(_SC_CLK_TCK));
  };
  double total = of(pid);
  std::ifstream children("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children");
  int child = 0;
  while (children >> child) total += of(child);
  return total;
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
    if (after_pass) after_pass();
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
    browser = Host_PlatformInit();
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

  // What a benchmark looks at after each pass (on the main thread).
  static inline std::function<void()> after_pass;
  // The platform's browser back end, which the interactive host installs.
  const WebBrowserInterface* browser = nullptr;
  const HostLoopHooks* previous = nullptr;
  bool acquired = false;
};

test::NginxPeer::Options NginxOptions() {
  return test::NginxPeer::Options{.server = "keepalive_requests 1000000; if_modified_since before;"};
}

// nginx and the skin server serving one directory (nginx's document root,
// attached as the skin, its files written by `write`), the skin server in
// the host's loop, this process's children admitted by its filter.
class ServedBesideNginx {
 public:
  explicit ServedBesideNginx(void (*write)(const std::string& root)) : nginx_(NginxOptions()) {
    if (!nginx_.ok()) {
      failure_ = "nginx did not start";
      return;
    }
    test::WriteFile(nginx_.root() + "app.json", R"({"name": "Skin Server Bench"})");
    write(nginx_.root());
    NotificationCenter_Init();
    AsyncSocket_Init();
    SkinFile_Init();
    config_ = Dictionary_Create();
    SkinApp_SetConfigLoadedCallback(config_, [](void* target, void* document) {
      return Dictionary_Merge(target, document, kDictionaryMergeOverwrite);
    });
    host_.emplace();
    if (!SkinFile_Attach(nginx_.root().c_str()) || !SkinApp_Init() || !skin::SkinApp::Get().LoadConfig(config_) ||
        !SkinApp_WebServerSetEnableChildAccess(2) || !SkinApp_StartWebServer(true))
      failure_ = "the skin server did not start";
  }
  ~ServedBesideNginx() {
    if (!host_) return;
    SkinApp_Remove();
    host_.reset();
    SkinFile_Remove();
    Dictionary_Release(&config_);
    while (NotificationCenter_Process()) {
    }
    NotificationCenter_Remove();
    AsyncSocket_Remove();
  }
  ServedBesideNginx(const ServedBesideNginx&) = delete;
  ServedBesideNginx& operator=(const ServedBesideNginx&) = delete;

  // Null when both serve; else what did not start.
  const char* failure() const { return failure_; }
  HostLoop& host() { return *host_; }
  // "http://127.0.0.1:PORT" + path, for each server.
  std::string OursUrl(const std::string& path) const {
    const std::string base = SkinApp_GetContentUrl();
    return base.substr(0, base.size() - 1) + path;
  }
  std::string NginxUrl(const std::string& path) const { return nginx_.Url(path); }
  int OursPort() const { return std::atoi(OursUrl("").substr(OursUrl("").rfind(':') + 1).c_str()); }
  int NginxPort() const { return nginx_.port(); }
  double NginxCpuSeconds() const {
    std::ifstream pid_file(nginx_.dir() / "nginx.pid");
    int pid = 0;
    pid_file >> pid;
    return pid > 0 ? ProcessTreeCpuSeconds(pid) : 0;
  }

 private:
  test::NginxPeer nginx_;
  test::MainThread main_;
  void* config_ = nullptr;
  std::optional<HostLoop> host_;
  const char* failure_ = nullptr;
};

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0 : values[values.size() / 2];
}

// One server's wrk run and the CPU its process spent on it.
struct Measured {
  WrkResult wrk;
  double cpu_us = 0;   // per answer, every thread
  double main_us = 0;  // per answer, the skin server's main thread (ours only)
};

Measured MeasureOurs(ServedBesideNginx& served, const Variant& variant) {
  const double cpu_before = ProcessCpuSeconds(), main_before = ThreadCpuSeconds();
  std::future<WrkResult> ours = std::async(std::launch::async, [&] { return RunWrk(served.OursUrl(""), variant); });
  served.host().RunUntil([&] { return ours.wait_for(std::chrono::seconds(0)) == std::future_status::ready; });
  const double cpu = ProcessCpuSeconds() - cpu_before, main = ThreadCpuSeconds() - main_before;
  Measured measured{ours.get()};
  if (measured.wrk.requests > 0) {
    measured.cpu_us = cpu * 1e6 / double(measured.wrk.requests);
    measured.main_us = main * 1e6 / double(measured.wrk.requests);
  }
  return measured;
}

Measured MeasureNginx(ServedBesideNginx& served, const Variant& variant) {
  const double before = served.NginxCpuSeconds();
  Measured measured{RunWrk(served.NginxUrl(""), variant)};
  if (measured.wrk.requests > 0)
    measured.cpu_us = (served.NginxCpuSeconds() - before) * 1e6 / double(measured.wrk.requests);
  return measured;
}

// Rounds of both servers back to back, the order alternating (a machine that
// gets busier or quieter during a round weighs on both alike); the counters
// are medians over the rounds, "ratio" that of each round's ours/nginx, with
// its least and greatest beside it. TARNEX_BENCH_ROUNDS sets the rounds
// (default 5).
int Rounds() {
  const char* text = std::getenv("TARNEX_BENCH_ROUNDS");
  const int rounds = text != nullptr ? std::atoi(text) : 0;
  return rounds > 0 ? rounds : 5;
}

void BM_SkinServerBesideNginx(benchmark::State& state, Variant variant) {
  ServedBesideNginx served(WriteFiles);
  if (served.failure() != nullptr) return state.SkipWithError(served.failure());
  for (auto _ : state) {
    std::vector<long> rss;
    std::atomic<bool> sampling{true};
    std::thread sampler([&] {
      while (sampling) {
        rss.push_back(ResidentKiB());
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
      }
    });
    std::vector<double> ours_rps, nginx_rps, ratio, ours_cpu, nginx_cpu, cpu_ratio, ours_main;
    int ours_errors = 0, nginx_errors = 0;
    bool failed = false;
    for (int round = 0; round < Rounds(); ++round) {
      Measured own, theirs;
      if (round % 2 == 0) {
        own = MeasureOurs(served, variant);
        theirs = MeasureNginx(served, variant);
      } else {
        theirs = MeasureNginx(served, variant);
        own = MeasureOurs(served, variant);
      }
      failed = failed || own.wrk.rate <= 0 || theirs.wrk.rate <= 0 || own.wrk.non_2xx > 0 || theirs.wrk.non_2xx > 0;
      if (failed) break;
      ours_rps.push_back(own.wrk.rate);
      nginx_rps.push_back(theirs.wrk.rate);
      ratio.push_back(own.wrk.rate / theirs.wrk.rate);
      ours_cpu.push_back(own.cpu_us);
      nginx_cpu.push_back(theirs.cpu_us);
      cpu_ratio.push_back(theirs.cpu_us > 0 ? own.cpu_us / theirs.cpu_us : 0);
      ours_main.push_back(own.main_us);
      ours_errors += own.wrk.errors;
      nginx_errors += theirs.wrk.errors;
    }
    sampling = false;
    sampler.join();
    if (failed) state.SkipWithError("wrk did not run, or had failed answers");
    state.counters["ours_rps"] = Median(ours_rps);
    state.counters["nginx_rps"] = Median(nginx_rps);
    state.counters["ratio"] = Median(ratio);
    state.counters["ratio_min"] = ratio.empty() ? 0 : *std::min_element(ratio.begin(), ratio.end());
    state.counters["ratio_max"] = ratio.empty() ? 0 : *std::max_element(ratio.begin(), ratio.end());
    state.counters["ours_cpu_us"] = Median(ours_cpu);
    state.counters["nginx_cpu_us"] = Median(nginx_cpu);
    state.counters["cpu_ratio"] = Median(cpu_ratio);
    state.counters["ours_main_us"] = Median(ours_main);
    state.counters["ours_errors"] = ours_errors;
    state.counters["nginx_errors"] = nginx_errors;
    if (variant.connections > 1 && rss.size() >= 2) {
      const size_t half = rss.size() / 2;
      state.counters["rss_mib_first_half"] = double(*std::max_element(rss.begin(), rss.begin() + long(half))) / 1024;
      state.counters["rss_mib_second_half"] = double(*std::max_element(rss.begin() + long(half), rss.end())) / 1024;
    }
  }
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

// One small request at a time on a connection of its own, every 5 ms until
// `stop`: each answer's time in ms, from the request's send to its last
// byte. Empty when the server could not be reached.
std::vector<double> ProbeSmall(int port, const std::atomic<bool>& stop) {
  PinToClientCpus();
  std::vector<double> times;
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(uint16_t(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
    close(fd);
    return times;
  }
  const std::string request =
      "GET /small.txt HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n";
  std::string buffer;
  char piece[8192];
  while (!stop.load()) {
    const auto start = Clock::now();
    if (send(fd, request.data(), request.size(), MSG_NOSIGNAL) != ssize_t(request.size())) break;
    // The head, then the body its Content-Length announces.
    size_t head_end = std::string::npos, total = 0;
    buffer.clear();
    bool failed = false;
    while (head_end == std::string::npos || buffer.size() < total) {
      const ssize_t got = recv(fd, piece, sizeof(piece), 0);
      if (got <= 0) {
        failed = true;
        break;
      }
      buffer.append(piece, size_t(got));
      if (head_end == std::string::npos && (head_end = buffer.find("\r\n\r\n")) != std::string::npos) {
        const size_t length = buffer.find("ontent-Length: ");
        total = head_end + 4 + (length != std::string::npos ? size_t(std::atol(buffer.c_str() + length + 15)) : 0);
      }
    }
    if (failed) break;
    times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  close(fd);
  return times;
}

double Percentile(std::vector<double> values, double fraction) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[std::min(values.size() - 1, size_t(fraction * double(values.size())))];
}

// wrk on 64 connections fetching the 1 MiB file, and the probe beside it
// from its second second on; the probe's times.
std::vector<double> SmallBesideLarge(const std::string& base, int port, const std::function<void(
                                         const std::function<bool()>&)>& run) {
  std::future<WrkResult> load = std::async(std::launch::async, [&] { return RunWrk(base, kLarge64); });
  std::atomic<bool> stop{false};
  std::future<std::vector<double>> probe = std::async(std::launch::async, [&] {
    std::this_thread::sleep_for(std::chrono::seconds(1));
    return ProbeSmall(port, stop);
  });
  run([&] {
    if (load.wait_for(std::chrono::seconds(0)) != std::future_status::ready) return false;
    stop = true;
    return probe.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
  });
  return probe.get();
}

void BM_SmallBesideLargeFetches(benchmark::State& state) {
  ServedBesideNginx served(WriteFiles);
  if (served.failure() != nullptr) return state.SkipWithError(served.failure());
  for (auto _ : state) {
    const std::vector<double> ours = SmallBesideLarge(served.OursUrl(""), served.OursPort(),
                                                      [&](const std::function<bool()>& done) {
                                                        served.host().RunUntil(done);
                                                      });
    const std::vector<double> theirs =
        SmallBesideLarge(served.NginxUrl(""), served.NginxPort(), [](const std::function<bool()>& done) {
          while (!done()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        });
    if (ours.empty() || theirs.empty()) state.SkipWithError("a probe got no answer");
    state.counters["ours_median_ms"] = Percentile(ours, 0.5);
    state.counters["ours_p90_ms"] = Percentile(ours, 0.9);
    state.counters["nginx_median_ms"] = Percentile(theirs, 0.5);
    state.counters["nginx_p90_ms"] = Percentile(theirs, 0.9);
    const double nginx_median = Percentile(theirs, 0.5);
    state.counters["median_ratio"] = nginx_median > 0 ? Percentile(ours, 0.5) / nginx_median : 0;
    state.counters["probes"] = double(ours.size());
  }
}
BENCHMARK(BM_SmallBesideLargeFetches)->Iterations(1)->UseRealTime();

// --- The product's view: a page loaded in a skin window -------------------

constexpr int kPageAssets = 100;
constexpr size_t kAssetBytes = 20 * 1024;
constexpr int kViewRounds = 11;

// A 32-bit BMP of width × height pixels of one colour, its file padded with
// zeros to `bytes` when that is more.
std::string Bitmap(int width, int height, uint32_t colour, size_t bytes) {
  const size_t pixels = size_t(width) * size_t(height) * 4;
  const size_t size = std::max(bytes, 54 + pixels);
  std::string bmp = "BM";
  const auto le = [&bmp](uint32_t value, int count) {
    for (int i = 0; i < count; ++i) bmp += char((value >> (8 * i)) & 0xff);
  };
  le(uint32_t(size), 4);
  le(0, 4);
  le(54, 4);
  for (uint32_t value : {40u, uint32_t(width), uint32_t(height)}) le(value, 4);
  le(1, 2);
  le(32, 2);
  for (uint32_t value : {0u, uint32_t(pixels), 2835u, 2835u, 0u, 0u}) le(value, 4);
  for (size_t i = 0; i < pixels / 4; ++i) le(colour, 4);
  bmp.resize(size, '\0');
  return bmp;
}

// The page: 100 assets of 20 KiB (style sheets, scripts and images, a third
// each) and one 4 MiB image. Its load event writes into its title, in ms:
// the time from its navigation's start to that event (Navigation Timing),
// the median wait of an asset from its request to its first byte, and the
// image's time from request to last byte (Resource Timing).
// "blank.html" is the page of the window that keeps the application running
// between the loads.
void WritePage(const std::string& root) {
  const std::string filler = "/*" + std::string(kAssetBytes - 4, 'x') + "*/";
  std::string head, body;
  std::filesystem::create_directories(root + "view/a");
  for (int i = 0; i < kPageAssets; ++i) {
    const std::string name = "view/a/" + std::to_string(i);
    switch (i % 3) {
      case 0:
        test::WriteFile(root + name + ".css", filler);
        head += "<link rel=\"stylesheet\" href=\"a/" + std::to_string(i) + ".css\">\n";
        break;
      case 1:
        test::WriteFile(root + name + ".js", filler);
        head += "<script src=\"a/" + std::to_string(i) + ".js\"></script>\n";
        break;
      default:
        test::WriteFile(root + name + ".bmp", Bitmap(64, 64, 0xff3366cc, kAssetBytes));
        body += "<img src=\"a/" + std::to_string(i) + ".bmp\">\n";
        break;
    }
  }
  test::WriteFile(root + "view/image.bmp", Bitmap(1024, 1024, 0xffcc6633, 0));
  test::WriteFile(root + "view/index.html",
                  "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>loading</title>\n" + head +
                      "</head><body>\n" + body +
                      "<img src=\"image.bmp\">\n"
                      "<script>addEventListener('load', () => {\n"
                      "  const entry = performance.getEntriesByType('navigation')[0];\n"
                      "  const assets = performance.getEntriesByType('resource');\n"
                      "  const waits = assets.map(a => a.responseStart - a.requestStart).sort((a, b) => a - b);\n"
                      "  const image = assets.find(a => a.name.includes('image.bmp'));\n"
                      "  document.title = ['loaded', entry ? entry.loadEventStart : performance.now(),\n"
                      "                    waits.length ? waits[waits.length >> 1] : -1,\n"
                      "                    image ? image.responseEnd - image.requestStart : -1].join(' ');\n"
                      "});</script>\n"
                      "</body></html>\n");
  test::WriteFile(root + "blank.html", "<!DOCTYPE html><html><body></body></html>");
}

// The web view in a native window's widget tree; null when there is none.
GObject* FindWebView(GtkWidget* widget) {
  if (widget == nullptr) return nullptr;
  if (std::string_view(G_OBJECT_TYPE_NAME(widget)) == "WebKitWebView") return G_OBJECT(widget);
  if (!GTK_IS_CONTAINER(widget)) return nullptr;
  GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
  GObject* found = nullptr;
  for (GList* child = children; child != nullptr && found == nullptr; child = child->next)
    found = FindWebView(GTK_WIDGET(child->data));
  g_list_free(children);
  return found;
}

struct PageLoad {
  double page_ms = 0;   // the page's own: navigation start to load event
  double wait_ms = 0;   // the assets' median request to first byte
  double image_ms = 0;  // the image's request to last byte
  double wall_ms = 0;   // the window's navigation to the title change reaching this process
};

struct TitleWatch {
  std::optional<Clock::time_point> navigated;
  std::optional<PageLoad> load;
  std::string title;  // the last one seen
};

void OnTitle(GObject* view, GParamSpec*, gpointer user) {
  auto* watch = static_cast<TitleWatch*>(user);
  gchar* title = nullptr;
  g_object_get(view, "title", &title, nullptr);
  watch->title = title != nullptr ? title : "";
  PageLoad load;
  if (title != nullptr && watch->navigated &&
      std::sscanf(title, "loaded %lf %lf %lf", &load.page_ms, &load.wait_ms, &load.image_ms) == 3) {
    load.wall_ms = std::chrono::duration<double, std::milli>(Clock::now() - *watch->navigated).count();
    watch->load = load;
  }
  g_free(title);
}

// Runs the host's loop until `done` holds or 60 s have gone; whether it held.
bool RunFor(HostLoop& host, const std::function<bool()>& done) {
  const auto deadline = Clock::now() + std::chrono::seconds(60);
  host.RunUntil([&] { return done() || Clock::now() > deadline; });
  return done();
}

// Opens a skin window of the page at `url`, times its load, then closes the
// window and waits until it is gone. Nothing, and why in *failure, when the
// page did not load.
std::optional<PageLoad> LoadInSkinWindow(HostLoop& host, const std::string& url, std::string* failure) {
  void* config = Dictionary_Create();
  Dictionary_SetStringByKey(config, "title", "Page");
  Dictionary_SetStringByKey(config, "url", url.c_str());
  Dictionary_SetIntByKey(config, "loadTimeout", 0);
  Dictionary_SetBooleanByKey(config, "visible", true);
  const std::string id = SkinApp_OpenWindowWithConfig(config);
  Dictionary_Release(&config);
  void* window = SkinApp_FindWindow(id.c_str());
  GObject* view = FindWebView(static_cast<GtkWidget*>(SkinWindow_GetNativeHandle(window)));
  if (view == nullptr) {
    *failure = "the skin window has no web view";
    return std::nullopt;
  }
  // The window navigates in the skin application's pass after its embedding.
  TitleWatch watch;
  HostLoop::after_pass = [&] {
    if (!watch.navigated && SkinWindow_GetState(window) == 1) watch.navigated = Clock::now();
  };
  const gulong handler = g_signal_connect(view, "notify::title", G_CALLBACK(OnTitle), &watch);
  RunFor(host, [&] { return watch.load.has_value(); });
  g_signal_handler_disconnect(view, handler);
  HostLoop::after_pass = nullptr;
  SkinWindow_Close(window);
  RunFor(host, [&] { return SkinApp_FindWindow(id.c_str()) == nullptr; });
  if (!watch.load) *failure = url + " did not load (title \"" + watch.title + "\")";
  return watch.load;
}

void PageLoadRow(benchmark::State& state) {
  // The web views keep their data and cache in a folder of the run's own.
  test::TempDir storage;
  setenv("XDG_DATA_HOME", (storage / "data").c_str(), 1);
  setenv("XDG_CACHE_HOME", (storage / "cache").c_str(), 1);
  ServedBesideNginx served(WritePage);
  if (served.failure() != nullptr) return state.SkipWithError(served.failure());
  HostLoop& host = served.host();
  if (UiModule_Get() == nullptr || !WebBrowser_Init(host.browser)) return state.SkipWithError("no display");
  SkinApp_Start("bench");
  void* holder = Dictionary_Create();
  Dictionary_SetStringByKey(holder, "url", "{contentUrl}blank.html");
  Dictionary_SetIntByKey(holder, "loadTimeout", 0);
  SkinApp_OpenWindowWithConfig(holder);
  Dictionary_Release(&holder);
  const std::string urls[2] = {served.OursUrl("/view/index.html"), served.NginxUrl("/view/index.html")};
  for (auto _ : state) {
    std::vector<double> page[2], wait[2], image[2], wall[2];
    std::string failure;
    bool loaded = LoadInSkinWindow(host, urls[0], &failure) && LoadInSkinWindow(host, urls[1], &failure);
    for (int round = 0; loaded && round < kViewRounds; ++round) {
      for (int turn = 0; turn < 2 && loaded; ++turn) {
        const int server = (round + turn) % 2;
        const std::optional<PageLoad> load = LoadInSkinWindow(host, urls[server], &failure);
        loaded = load.has_value();
        if (!loaded) break;
        page[server].push_back(load->page_ms);
        wait[server].push_back(load->wait_ms);
        image[server].push_back(load->image_ms);
        wall[server].push_back(load->wall_ms);
      }
    }
    if (!loaded) {
      state.SkipWithError(failure.c_str());
      break;
    }
    state.counters["ours_ms"] = Median(page[0]);
    state.counters["nginx_ms"] = Median(page[1]);
    state.counters["ratio"] = Median(page[0]) / Median(page[1]);
    state.counters["ours_wait_ms"] = Median(wait[0]);
    state.counters["nginx_wait_ms"] = Median(wait[1]);
    state.counters["ours_image_ms"] = Median(image[0]);
    state.counters["nginx_image_ms"] = Median(image[1]);
    state.counters["ours_wall_ms"] = Median(wall[0]);
    state.counters["nginx_wall_ms"] = Median(wall[1]);
    state.counters["wall_ratio"] = Median(wall[0]) / Median(wall[1]);
  }
  SkinApp_CloseAllWindows();
  RunFor(host, [] { return !SkinApp_IsRunning(); });
  WebBrowser_Remove();
}

// The page loaded in the real skin window (the WebKitGTK back end, on the
// host's loop) from the skin server and from nginx, 11 rounds alternating
// which goes first, after one untimed load from each; medians. "ratio" is
// ours/nginx of the page's own navigation-to-load-event time, "wall_ratio"
// that of the time from the window's navigation to the title change; the
// "wait" and "image" counters show where a difference comes from.
void BM_PageLoadInSkinWindow(benchmark::State& state) {
  // A virtual screen unless there is one; GTK keeps the display it opened
  // for the rest of the process.
  static std::optional<test::XServer> screen;
  if (!screen && std::getenv("DISPLAY") == nullptr && std::getenv("WAYLAND_DISPLAY") == nullptr) {
    screen.emplace("1280x1024x24");
    if (!screen->display().empty()) setenv("DISPLAY", screen->display().c_str(), 1);
  }
  // Windows and their notifications belong to the core's main thread.
  Debug_Init("bench.log", nullptr, 0);
  PageLoadRow(state);
  Debug_Remove();
}
BENCHMARK(BM_PageLoadInSkinWindow)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);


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
    sockaddr_in server{};
    length = sizeof server;
    getsockname(listener, reinterpret_cast<sockaddr*>(&server), &length);
    filter.SetServerEnd(reinterpret_cast<const uint8_t*>(&server.sin_addr), ntohs(server.sin_port));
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
