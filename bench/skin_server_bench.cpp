// The local skin web server beside nginx under wrk (-t2 -c50, 127.0.0.1, keep-alive), both serving one
// directory: a 1 MiB file, 1,000 small files (a Lua script walks them), a range of the large file and an
// "If-Modified-Since" revalidation (304). Each benchmark is one wrk run; the counter "requests_per_second"
// is wrk's figure. The skin application is pumped as the host pumps it: the main queue's events (socket
// readiness) and an application pass after each. wrk runs as a child of this process, a client the
// process-tree filter admits.
//
// BM_ZipEntryOpen opens and reads entries of a zip skin: its bytes per open stay far below the image's
// size (the entries are read from the one image, never a copy of it).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <string>
#include <vector>

#include "bench/allocation_count.h"
#include "core/aio/asyncsocket.h"
#include "core/data/dictionary.h"
#include "core/notify/notification.h"
#include "skin/app/skin-app.h"
#include "skin/files/skin-file.h"
#include "tests/support/main_thread.h"
#include "tests/support/nginx_peer.h"
#include "tests/support/temp_dir.h"

namespace {

constexpr const char* kDuration = "5s";
constexpr int kSmallFiles = 1000;
constexpr const char* kFuture = "If-Modified-Since: Fri, 01 Jan 2100 00:00:00 GMT";

// The served directory: nginx's document root, attached as the skin too.
void WriteFiles(const std::string& root) {
  test::WriteFile(root + "app.json", R"({"name": "Skin Server Bench"})");
  test::WriteFile(root + "large.bin", std::string(1 << 20, 'l'));
  std::filesystem::create_directories(root + "s");
  for (int i = 0; i < kSmallFiles; ++i)
    test::WriteFile(root + "s/" + std::to_string(i) + ".txt", std::string(1024, char('a' + i % 26)));
  test::WriteFile(root + "walk.lua",
                  "counter = 0\n"
                  "request = function()\n"
                  "  counter = counter + 1\n"
                  "  return wrk.format(\"GET\", \"/s/\" .. (counter % " +
                      std::to_string(kSmallFiles) + ") .. \".txt\")\n"
                                                    "end\n");
}

struct Variant {
  const char* path;
  const char* header;  // null: none
  bool walk;           // the Lua script picks the path
};

// wrk's "Requests/sec" for one run, 0 when it could not run.
double RunWrk(const std::string& base, const std::string& root, const Variant& variant) {
  std::string command = std::string("wrk -t2 -c50 -d") + kDuration;
  if (variant.header != nullptr) command += std::string(" -H '") + variant.header + "'";
  if (variant.walk) command += " -s " + root + "walk.lua";
  command += " " + base + variant.path + " 2>/dev/null";
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return 0;
  double rate = 0;
  int non_2xx = 0;
  char line[512];
  while (fgets(line, sizeof(line), pipe) != nullptr) {
    std::sscanf(line, "Requests/sec: %lf", &rate);
    std::sscanf(line, "  Non-2xx or 3xx responses: %d", &non_2xx);
  }
  pclose(pipe);
  return non_2xx > 0 ? 0 : rate;
}

void Report(benchmark::State& state, double rate) {
  if (rate <= 0) state.SkipWithError("wrk did not run, or had failed answers");
  state.counters["requests_per_second"] = rate;
}

test::NginxPeer::Options NginxOptions() {
  return test::NginxPeer::Options{.server = "keepalive_requests 1000000; if_modified_since before;"};
}

void BM_SkinServer(benchmark::State& state, Variant variant) {
  test::NginxPeer directory(NginxOptions());  // only its document root is used
  WriteFiles(directory.root());
  test::MainThread main;
  NotificationCenter_Init();
  AsyncSocket_Init();
  SkinFile_Init();
  void* config = Dictionary_Create();
  SkinApp_SetConfigLoadedCallback(config, [](void* target, void* document) {
    return Dictionary_Merge(target, document, kDictionaryMergeOverwrite);
  });
  if (SkinFile_Attach(directory.root().c_str()) && SkinApp_Init() && skin::SkinApp::Get().LoadConfig(config) &&
      SkinApp_WebServerSetEnableChildAccess(2) && SkinApp_StartWebServer(true)) {
    const std::string base = SkinApp_GetContentUrl();
    const std::string url = base.substr(0, base.size() - 1);
    for (auto _ : state) {
      std::future<double> rate =
          std::async(std::launch::async, [&] { return RunWrk(url, directory.root(), variant); });
      while (rate.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
        main.PumpUntil([&] { return rate.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }, 100);
        SkinApp_Process();
      }
      Report(state, rate.get());
    }
  } else {
    state.SkipWithError("the skin server did not start");
  }
  SkinApp_Remove();
  SkinFile_Remove();
  Dictionary_Release(&config);
  while (NotificationCenter_Process()) {
  }
  NotificationCenter_Remove();
  AsyncSocket_Remove();
}

void BM_Nginx(benchmark::State& state, Variant variant) {
  test::NginxPeer nginx(NginxOptions());
  if (!nginx.ok()) {
    state.SkipWithError("nginx did not start");
    return;
  }
  WriteFiles(nginx.root());
  for (auto _ : state) Report(state, RunWrk(nginx.Url(""), nginx.root(), variant));
}

const Variant kLarge{"/large.bin", nullptr, false};
const Variant kSmall{"/s/0.txt", nullptr, true};
const Variant kRange{"/large.bin", "Range: bytes=0-1023", false};
const Variant kRevalidate{"/s/1.txt", kFuture, false};

BENCHMARK_CAPTURE(BM_SkinServer, large, kLarge)->Iterations(1)->UseRealTime();
BENCHMARK_CAPTURE(BM_Nginx, large, kLarge)->Iterations(1)->UseRealTime();
BENCHMARK_CAPTURE(BM_SkinServer, small_files, kSmall)->Iterations(1)->UseRealTime();
BENCHMARK_CAPTURE(BM_Nginx, small_files, kSmall)->Iterations(1)->UseRealTime();
BENCHMARK_CAPTURE(BM_SkinServer, range, kRange)->Iterations(1)->UseRealTime();
BENCHMARK_CAPTURE(BM_Nginx, range, kRange)->Iterations(1)->UseRealTime();
BENCHMARK_CAPTURE(BM_SkinServer, if_modified_since, kRevalidate)->Iterations(1)->UseRealTime();
BENCHMARK_CAPTURE(BM_Nginx, if_modified_since, kRevalidate)->Iterations(1)->UseRealTime();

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
