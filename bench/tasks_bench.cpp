// Task library benchmarks. 10,000 "Task"/"Status" deliveries with a
// progress value, with a Progress task tracking a 1,000-task chain beside
// the same deliveries without it (Arg 1 / Arg 0); the senders are a running
// chain task (Chain) and a task outside the chain (Outside). One delivery
// from a running chain task in chains of 100, 1,000 and 10,000 tasks
// (ChainLength; the floor is the 100-task chain: target within 2x of it at
// 10,000), also as the sender's first delivery with bounds. The chain walk
// and bounds of a Progress start over 10^3 and 10^4 chain tasks.
//
// File tasks in a workflow beside their peers on a warm cache: DirectoryCopy
// of 10,000 small files (Arg 0) and of one 1 GiB file (Arg 1) beside
// `cp -a`; Unzip of 10,000 small entries (Arg 0) and of 200 MB (Arg 1)
// beside `unzip -q -o`. Each iteration writes into a fresh folder.
//
// A Download task fetching 1 GiB from nginx (127.0.0.1) into a file, beside
// the bare request to a file and `curl -o FILE`, in one run.
//
// RepositoryFileCheck of a metafile of 10,000 and 100,000 files (empty
// files in 16 x 16 folders, as the scale benchmark lays its trees out, on a
// warm cache): the larger within 12 times the smaller.
#include <benchmark/benchmark.h>

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "core/core.h"
#include "core/data/dictionary.h"
#include "core/notify/notification.h"
#include "core/runtime/debug.h"
#include "core/threads/eventqueue.h"
#include "core/threads/thread.h"
#include "bench/temp_path.h"
#include "bench/workflow_core.h"
#include "core/aio/asyncfile.h"
#include "core/trust/authenticate.h"
#include "core/web/webget.h"
#include "core/web/webpool.h"
#include "core/web/webrequest.h"
#include "tests/support/nginx_peer.h"
#include "tests/support/temp_dir.h"
#include "tests/workflow/support/test_workflow.h"
#include "workflow/app/workflow-app.h"
#include "workflow/task/task.h"

namespace {

constexpr int kDeliveries = 10000;

using bench::kBenchType;
constexpr auto CoreUp = bench::WorkflowCoreUp;
constexpr auto CoreDown = bench::WorkflowCoreDown;

void Pump() {
  for (int pass = 0; pass < 20; ++pass) {
    EventQueue_Flush(nullptr);
    if (!NotificationCenter_Process()) break;
  }
}

// A Progress over `count` tasks of type Bench (which never complete).
std::string ChainDocument(int count) {
  std::string actions;
  std::string tasks;
  for (int i = 0; i < count; ++i) {
    const std::string name = "t" + std::to_string(i);
    actions += (i == 0 ? "\"" : ",\"") + name + "\"";
    tasks += ",\"" + name + R"(": {"type": "Bench"})";
  }
  return R"({"progress": {"type": "Progress", "actions": [)" + actions + "]}" + tasks +
         R"(, "outside": {"type": "Bench"}})";
}

// Runs `deliver` (a function of the sender) with a Progress over a chain of
// `length` tasks when `tracked`, and with the sender a running chain task
// (`chain_sender`) or a task outside the chain.
template <typename Deliver>
void WithSender(int length, bool tracked, bool chain_sender, Deliver deliver) {
  test::TestWorkflow workflow(ChainDocument(length));
  workflow.types().Add(false, &kBenchType);
  Task* progress = nullptr;
  if (tracked) {
    progress = workflow.Create("progress");
    Task_Start(progress);
    Pump();  // walks the chain and starts t0
  }
  Task* sender = nullptr;
  for (Task* task : workflow.tasks())
    if (std::string(Task_GetName(task)) == "t0") sender = task;
  if (sender == nullptr || !chain_sender) {
    sender = workflow.Create("outside");
    Task_Start(sender);
    Pump();
  }
  deliver(sender);
  if (progress != nullptr) Task_Cancel(progress);
  Pump();
}

// One "Task"/"Status" with the i-th progress value, as a task reports it.
void Deliver(Task* sender, void* status, int i) {
  Dictionary_SetFloatByKey(status, "progress", (i % 100) / 100.0);
  NotificationCenter_Fire("Task", "Status", reinterpret_cast<const char*>(sender), status);
  Dictionary_RemoveByKey(status, "overallProgress");
  Dictionary_RemoveByKey(status, "progressBounds");
}

void Deliveries(benchmark::State& state, bool chain_sender) {
  WithSender(1000, state.range(0) == 1, chain_sender, [&](Task* sender) {
    void* status = Dictionary_Create();
    for (auto _ : state)
      for (int i = 0; i < kDeliveries; ++i) Deliver(sender, status, i);
    Dictionary_Release(&status);
  });
  state.SetItemsProcessed(state.iterations() * kDeliveries);
}

// Arg 1 of 1: each delivery is the sender's first with bounds (its status
// holds none yet).
void ChainLength(benchmark::State& state) {
  const bool first = state.range(1) == 1;
  WithSender(static_cast<int>(state.range(0)), true, true, [&](Task* sender) {
    void* status = Dictionary_Create();
    int i = 0;
    for (auto _ : state) {
      if (first) {
        state.PauseTiming();
        Dictionary_RemoveByKey(Task_GetStatusDictionaryHandle(sender), "progressBounds");
        state.ResumeTiming();
      }
      Deliver(sender, status, ++i);
    }
    Dictionary_Release(&status);
  });
  state.SetItemsProcessed(state.iterations());
}

void Chain(benchmark::State& state) { Deliveries(state, true); }
void Outside(benchmark::State& state) { Deliveries(state, false); }

void ChainWalk(benchmark::State& state) {
  const std::string document = ChainDocument(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    state.PauseTiming();
    {
      test::TestWorkflow workflow(document);
      workflow.types().Add(false, &kBenchType);
      Task* progress = workflow.Create("progress");
      Task_Start(progress);
      state.ResumeTiming();
      NotificationCenter_Process();  // delivers "Task"/"Start": the walk and the bounds
      state.PauseTiming();
      Task_Cancel(progress);
      Pump();
    }
    state.ResumeTiming();
  }
}

// A scratch folder holding the source tree `src` (and its archive a.zip)
// for Arg 0 (many small files) or Arg 1 (one large file); removed at the end.
class FileFixture {
 public:
  explicit FileFixture(int64_t large) : root_(BenchMakeTempDirectory("tasks-bench")) {
    const std::string make = large != 0 ? "head -c 1073741824 /dev/urandom > src/big"
                                        : "for d in $(seq 0 99); do mkdir src/$d; for f in $(seq 0 99); do "
                                          "head -c 2000 /dev/urandom > src/$d/$f; done; done";
    ok_ = Sh("mkdir src && " + make);
    // The archive: 200 MB of compressible text for the large case.
    const std::string archive = large != 0 ? "mkdir zsrc && head -c 200000000 /dev/urandom | base64 > zsrc/big && "
                                             "cd zsrc && zip -q -r ../a.zip . && cd .. && rm -rf zsrc"
                                           : "cd src && zip -q -r ../a.zip . && cd ..";
    ok_ = ok_ && Sh(archive) && Sh("cat a.zip > /dev/null; tar cf - src > /dev/null");
  }
  ~FileFixture() { std::system(("rm -rf '" + root_ + "'").c_str()); }
  bool ok() const { return ok_; }
  std::string operator/(const char* name) const { return root_ + "/" + name; }
  bool Sh(const std::string& command) const { return std::system(("cd '" + root_ + "' && " + command).c_str()) == 0; }

 private:
  std::string root_;
  bool ok_ = false;
};

// Runs one task of a document to its end, the worker thread's completion
// included.
void RunTask(const std::string& document) {
  test::TestWorkflow workflow(document);
  Task* task = workflow.Create("main");
  Task_Start(task);
  while (!Task_IsCompleted(task)) {
    EventQueue_Flush(nullptr);
    NotificationCenter_Process();
    if (!Task_IsCompleted(task)) Thread_Wait(1);
  }
  if (Task_GetErrorCount(task) != 0) {
    std::fprintf(stderr, "the task failed: %s\n", Task_GetError(task, 0));
    std::abort();
  }
  Pump();
}

void FileTaskRow(benchmark::State& state, bool peer, bool unzip) {
  const FileFixture fixture(state.range(0));
  if (!fixture.ok()) {
    state.SkipWithError("fixture failed");
    return;
  }
  const std::string out = fixture / "out";
  for (auto _ : state) {
    state.PauseTiming();
    fixture.Sh("rm -rf out");
    state.ResumeTiming();
    if (peer) {
      const bool ok = unzip ? fixture.Sh("unzip -q -o a.zip -d out") : fixture.Sh("cp -a src out");
      if (!ok) state.SkipWithError("peer failed");
    } else if (unzip) {
      RunTask(R"({"main": {"type": "Unzip", "path": ")" + (fixture / "a.zip") + R"(", "outputDirectory": ")" + out +
              "\"}}");
    } else {
      RunTask(R"({"main": {"type": "DirectoryCopy", "sourcePath": ")" + (fixture / "src") + R"(", "targetPath": ")" +
              out + "\"}}");
    }
  }
}

// A tree of `count` empty files and its metafile below a scratch folder.
class CheckFixture {
 public:
  explicit CheckFixture(int count) : root_(BenchMakeTempDirectory("tasks-bench")) {
    std::string text = R"({"id":"check","files":[)";
    for (int i = 0; i < count; ++i) {
      const std::string folder = "d" + std::to_string(i % 16) + "/e" + std::to_string((i / 16) % 16);
      const std::string name = folder + "/f" + std::to_string(i) + ".bin";
      std::filesystem::create_directories(root_ + "/tree/" + folder);
      std::FILE* file = std::fopen((root_ + "/tree/" + name).c_str(), "wb");
      if (file == nullptr) return;
      std::fclose(file);
      text += std::string(i > 0 ? "," : "") + R"({"name":")" + name + R"(","size":0,"mtime":)" +
              std::to_string(StatSeconds(root_ + "/tree/" + name)) + "}";
    }
    text += R"(],"pieces":{"size":4194304,"algorithm":"SHA1","digests":[]}})";
    std::FILE* meta = std::fopen((root_ + "/meta.json").c_str(), "wb");
    ok_ = meta != nullptr && std::fwrite(text.data(), 1, text.size(), meta) == text.size();
    if (meta != nullptr) std::fclose(meta);
  }
  ~CheckFixture() { std::system(("rm -rf '" + root_ + "'").c_str()); }
  bool ok() const { return ok_; }
  std::string Document() const {
    return R"({"main": {"type": "RepositoryFileCheck", "metafile": ")" + root_ + R"(/meta.json", "path": ")" + root_ +
           "/tree\", \"authenticate\": false}}";
  }

 private:
  static long long StatSeconds(const std::string& path) {
    struct stat status {};
    ::stat(path.c_str(), &status);
    return static_cast<long long>(status.st_mtim.tv_sec);
  }
  std::string root_;
  bool ok_ = false;
};

void RepositoryFileCheck(benchmark::State& state) {
  const CheckFixture fixture(int(state.range(0)));
  if (!fixture.ok()) {
    state.SkipWithError("fixture failed");
    return;
  }
  for (auto _ : state) RunTask(fixture.Document());
}

void DirectoryCopy(benchmark::State& state) { FileTaskRow(state, false, false); }
void DirectoryCopyCpA(benchmark::State& state) { FileTaskRow(state, true, false); }
void Unzip(benchmark::State& state) { FileTaskRow(state, false, true); }
void UnzipPeer(benchmark::State& state) { FileTaskRow(state, true, true); }

}  // namespace

BENCHMARK(Chain)->Arg(0)->Arg(1)->Setup(CoreUp)->Teardown(CoreDown)->Unit(benchmark::kMillisecond);
BENCHMARK(Outside)->Arg(0)->Arg(1)->Setup(CoreUp)->Teardown(CoreDown)->Unit(benchmark::kMillisecond);
BENCHMARK(ChainLength)
    ->Args({100, 0})
    ->Args({1000, 0})
    ->Args({10000, 0})
    ->Args({100, 1})
    ->Args({10000, 1})
    ->Setup(CoreUp)
    ->Teardown(CoreDown)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(ChainWalk)->Arg(1000)->Arg(10000)->Setup(CoreUp)->Teardown(CoreDown)->Unit(benchmark::kMillisecond);
BENCHMARK(DirectoryCopy)->Arg(0)->Arg(1)->Setup(CoreUp)->Teardown(CoreDown)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(DirectoryCopyCpA)->Arg(0)->Arg(1)->Setup(CoreUp)->Teardown(CoreDown)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(RepositoryFileCheck)->Arg(10000)->Arg(100000)->Setup(CoreUp)->Teardown(CoreDown)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(Unzip)->Arg(0)->Arg(1)->Setup(CoreUp)->Teardown(CoreDown)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(UnzipPeer)->Arg(0)->Arg(1)->Setup(CoreUp)->Teardown(CoreDown)->Unit(benchmark::kMillisecond)->UseRealTime();

namespace {

constexpr int64_t kDownloadBytes = int64_t{1} << 30;

// The server and the output folder live until the program exits.
struct DownloadPeers {
  DownloadPeers() : nginx({.server = "keepalive_requests 100000;"}) {
    if (!nginx.ok()) std::abort();
    const std::string large = nginx.root() + "large.bin";
    if (std::system(("head -c " + std::to_string(kDownloadBytes) + " /dev/urandom > " + large).c_str()) != 0) {
      std::abort();
    }
  }
  test::NginxPeer nginx;
  test::TempDir out;
};

DownloadPeers& Downloads() {
  static DownloadPeers* peers = new DownloadPeers();
  return *peers;
}

void DownloadCoreUp(const benchmark::State& state) {
  CoreUp(state);
  Authenticate_SetEnabled(false);
  WebGet_Init();
  AsyncFile_Init();
}

void DownloadCoreDown(const benchmark::State& state) {
  core::WebPool::Get().Shutdown();
  AsyncFile_Remove();
  WebGet_Remove();
  CoreDown(state);
}

// Main-loop passes until `done`, waiting for the pool's events between them.
template <typename Done>
void PumpUntil(Done done) {
  while (!done()) {
    EventQueue_Flush(nullptr);
    NotificationCenter_Process();
    if (!done()) Thread_Wait(100);
  }
}

void DownloadTask(benchmark::State& state) {
  const std::string target = Downloads().out / "task-large.bin";
  const std::string document = R"({"main": {"type": "Download", "url": ")" + Downloads().nginx.Url("/large.bin") +
                               R"(", "outputPath": ")" + target + R"(", "maxRetries": 0}})";
  for (auto _ : state) {
    state.PauseTiming();
    std::remove(target.c_str());
    test::TestWorkflow workflow(document);
    Task* task = workflow.Create("main");
    state.ResumeTiming();
    Task_Start(task);
    PumpUntil([&] { return Task_IsCompleted(task); });
    if (Task_GetErrorCount(task) != 0) state.SkipWithError("download failed");
  }
  std::remove(target.c_str());
  state.SetBytesProcessed(state.iterations() * kDownloadBytes);
}

struct Done : core::WebRequest::Observer {
  bool done = false;
  void RequestDone(core::WebRequest*) override { done = true; }
};

void BareRequest(benchmark::State& state) {
  const std::string target = Downloads().out / "bare-large.bin";
  for (auto _ : state) {
    state.PauseTiming();
    std::remove(target.c_str());
    state.ResumeTiming();
    Done done;
    std::unique_ptr<core::WebRequest> request(core::WebRequest::Create("bench", &done, nullptr));
    request->SetUrl(Downloads().nginx.Url("/large.bin").c_str());
    request->SetOutputFileName(target.c_str());
    request->Enqueue();
    PumpUntil([&] { return done.done; });
    if (!request->IsOk()) state.SkipWithError("download failed");
  }
  std::remove(target.c_str());
  state.SetBytesProcessed(state.iterations() * kDownloadBytes);
}

void CurlOutput(benchmark::State& state) {
  const std::string target = Downloads().out / "curl-large.bin";
  const std::string command = "curl -s -o " + target + " " + Downloads().nginx.Url("/large.bin");
  for (auto _ : state) {
    state.PauseTiming();
    std::remove(target.c_str());
    state.ResumeTiming();
    if (std::system(command.c_str()) != 0) state.SkipWithError("curl failed");
  }
  std::remove(target.c_str());
  state.SetBytesProcessed(state.iterations() * kDownloadBytes);
}

}  // namespace

BENCHMARK(DownloadTask)->Setup(DownloadCoreUp)->Teardown(DownloadCoreDown)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BareRequest)->Setup(DownloadCoreUp)->Teardown(DownloadCoreDown)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(CurlOutput)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
