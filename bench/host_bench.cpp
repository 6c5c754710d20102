// The host's main loop beside GLib floors:
//  - one idle Host_Process pass (ten idle workflows) against the 15 ms tick
//    budget, beside one empty GLib dispatch;
//  - a worker thread's event run on the main thread through the global queue
//    and the host's wake-up, beside a bare g_main_context_invoke (p50, p99);
//  - exec of tarnex until the end of its first pass (the loading of its
//    libraries, start-up, the display connection and the first 15 ms tick;
//    it needs a display: scripts/bench.sh gives it a virtual one), beside
//    exec of a bare GLib program and of a bare GTK program (gtk_init) until
//    their first 15 ms timeout; the programs stamp that
//    moment on a pipe (bench/host_first_pass.cpp is tarnex's entry with the
//    stamp), and both report when main was entered, which parts the
//    dynamic loading from the programs' own start-up;
//  - exec of tarnex itself until it has ended (the second pass finds the
//    skin application finished; the tear-down and the exit), and
//    "tarnex --help" (the loading of its libraries and the exit alone);
//  - with 5,000 analytics events queued: an unchanged Host_Process pass with
//    crash reporting armed beside one with reporting off (target: within
//    1.05x), and one pass that remakes the crash companion (the events and
//    the crash event as JSON, handed to the crash handler; target: under
//    1 ms) beside RapidJSON's Writer over the same events, once for a macro
//    change and once for a new event (the full queue drops its oldest).
#include <benchmark/benchmark.h>
#include <glib.h>
#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>
#include <fcntl.h>
#include <spawn.h>
#include <time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "core/data/dictionary.h"
#include "core/runtime/cmdline.h"
#include "core/runtime/time.h"
#include "core/threads/eventqueue.h"
#include "core/web/analytics.h"
#include "core/web/diagnostics-file.h"
#include "host/crash-report.h"
#include "host/host-loop.h"
#include "host/host.h"
#include "workflow/app/workflow-app.h"
#include "workflow/manager/manager.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

// A skin in a temporary folder whose window never times out. Until the task
// library exists every task fails, so an idle workflow is one whose document
// could not be read: its run stays open, waiting for a retry.
struct Skin {
  std::string root;
  Skin() {
    char pattern[] = "/tmp/tarnex-bench-XXXXXX";
    root = mkdtemp(pattern);
    Write("app.json", R"({"name": "Bench", "startupWindowConfig": "main.json"})");
    Write("main.json", R"({"loadTimeout": 0})");
  }
  ~Skin() { std::filesystem::remove_all(root); }
  void Write(const std::string& name, const std::string& text) const { std::ofstream(root + "/" + name) << text; }
};

// The host brought up once for the in-process benchmarks, as an interactive
// application with its tick.
struct Host {
  Skin skin;
  std::string skin_switch = "--skin=" + skin.root;
  bool up = false;
  Host() {
    std::string program = "tarnex";
    char* argv[] = {program.data(), skin_switch.data(), nullptr};
    CommandLine_Init(2, argv);
    up = Host_Init("", 0);
    // Without a display (or with any other start-up failure) there is no
    // manager to add to; the benchmarks report the failure.
    if (!up) return;
    for (int i = 0; i < 10; ++i) {
      const std::string url = "file://" + skin.root + "/idle-" + std::to_string(i) + ".yaml";
      WorkflowManager_Add(url.c_str(), nullptr, nullptr);
    }
    for (int i = 0; i < 100; ++i) Host_Process();
  }
  ~Host() {
    Host_Remove();
    CommandLine_Remove();
  }
};

Host& TheHost() {
  static Host* host = nullptr;
  if (host == nullptr) {
    host = new Host;
    // Taken down before the static objects made during its start go: the
    // request pool among them must be shut down before it is destroyed.
    std::atexit([] { delete host; });
  }
  return *host;
}

void BM_IdleHostProcess(benchmark::State& state) {
  Host& host = TheHost();
  if (!host.up) {
    state.SkipWithError("Host_Init failed");
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(Host_Process());
  state.counters["workflows"] = WorkflowManager_GetWorkflowCount();
}
BENCHMARK(BM_IdleHostProcess);

// The analytics queue holds 5,000 events of a few properties each.
constexpr int kQueuedEvents = 5000;
void QueueEvents() {
  static bool queued = false;
  if (queued) return;
  queued = true;
  for (int i = 0; i < kQueuedEvents; ++i) {
    void* properties = Dictionary_Create();
    Dictionary_SetStringByKey(properties, "index", std::to_string(i).c_str());
    Dictionary_SetStringByKey(properties, "label", "download progress of a content bundle");
    Dictionary_SetStringByKey(properties, "state", i % 2 == 0 ? "running" : "paused");
    core::Analytics::Get().SendEvent("BenchEvent", properties);
    Dictionary_Release(&properties);
  }
}

void RunPasses(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(Host_Process());
  state.counters["queued"] = static_cast<double>(core::Analytics::Get().GetQueueSize());
}

void BM_HostProcessReportingOff(benchmark::State& state) {
  if (!TheHost().up) return state.SkipWithError("Host_Init failed");
  QueueEvents();
  host::CrashReport::Remove();
  RunPasses(state);
}
BENCHMARK(BM_HostProcessReportingOff);

void BM_HostProcessReportingArmed(benchmark::State& state) {
  if (!TheHost().up) return state.SkipWithError("Host_Init failed");
  QueueEvents();
  host::CrashReport::Init("", true);
  RunPasses(state);
}
BENCHMARK(BM_HostProcessReportingArmed);

// A clock two seconds on at every reading: every pass may remake the
// companion.
double g_leaping_clock = 0;
double LeapingClock() { return g_leaping_clock += 2.0; }

// Crash reporting armed over the queued events; every pass runs `change`
// and then the crash report's pass.
template <typename Change>
void SnapshotPasses(benchmark::State& state, Change change) {
  if (!TheHost().up) return state.SkipWithError("Host_Init failed");
  QueueEvents();
  host::CrashReport::Init("", true);
  g_leaping_clock = Time_GetCurrent();
  const TimeClock previous = Time_SetClock({LeapingClock, nullptr});
  int step = 0;
  for (auto _ : state) {
    change(++step);
    host::CrashReport::Process();
  }
  Time_SetClock(previous);
  state.counters["queued"] = static_cast<double>(core::Analytics::Get().GetQueueSize());
}

// A macro change makes the pass remake it.
void BM_CrashSnapshotPass(benchmark::State& state) {
  SnapshotPasses(state, [](int step) { WorkflowApp_AddMacro("benchStep", std::to_string(step).c_str()); });
}
BENCHMARK(BM_CrashSnapshotPass)->Unit(benchmark::kMillisecond)->Iterations(20);

// A new event, for which the full queue drops its oldest.
void BM_CrashSnapshotPassNewEvent(benchmark::State& state) {
  void* properties = Dictionary_Create();
  Dictionary_SetStringByKey(properties, "label", "download progress of a content bundle");
  SnapshotPasses(state, [properties](int step) {
    Dictionary_SetStringByKey(properties, "index", std::to_string(step).c_str());
    core::Analytics::Get().SendEvent("BenchEvent", properties);
  });
  Dictionary_Release(&properties);
}
BENCHMARK(BM_CrashSnapshotPassNewEvent)->Unit(benchmark::kMillisecond)->Iterations(20);

// The same events (with the crash event) as a RapidJSON document, written by
// its Writer.
void BM_RapidJsonWriterSameEvents(benchmark::State& state) {
  if (!TheHost().up) return state.SkipWithError("Host_Init failed");
  QueueEvents();
  void* root = Dictionary_Create();
  void* list = nullptr;
  Dictionary_AddList(root, nullptr, &list);
  core::Analytics::Get().Dump(list);
  WorkflowApp_FillCrashEvent("Native", Dictionary_AddDictionary(list, nullptr));
  const std::string text = core::webget::DiagnosticsJson(root);
  Dictionary_Release(&root);
  rapidjson::Document document;
  document.Parse(text.c_str(), text.size());
  size_t bytes = 0;
  for (auto _ : state) {
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    document.Accept(writer);
    bytes = buffer.GetSize();
    benchmark::DoNotOptimize(buffer.GetString());
  }
  state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_RapidJsonWriterSameEvents)->Unit(benchmark::kMillisecond);

gboolean Nothing(gpointer) { return G_SOURCE_REMOVE; }

void BM_EmptyGlibDispatch(benchmark::State& state) {
  for (auto _ : state) {
    g_idle_add(Nothing, nullptr);
    g_main_context_iteration(nullptr, FALSE);
  }
}
BENCHMARK(BM_EmptyGlibDispatch);

// One sample: the time a worker thread took the stamp until the main
// thread ran the work.
struct Handoff {
  std::atomic<int64_t> posted{0};
  std::atomic<bool> ran{false};
  int64_t latency = 0;
};

int64_t Now() { return Clock::now().time_since_epoch().count(); }

void Percentiles(benchmark::State& state, std::vector<int64_t>& samples) {
  if (samples.empty()) return;
  std::sort(samples.begin(), samples.end());
  state.counters["p50_us"] = samples[samples.size() / 2] / 1000.0;
  state.counters["p99_us"] = samples[samples.size() * 99 / 100] / 1000.0;
}

template <typename Post>
void RunHandoffs(benchmark::State& state, Post post) {
  std::vector<int64_t> samples;
  for (auto _ : state) {
    Handoff handoff;
    std::thread worker([&] { post(handoff); });
    while (!handoff.ran.load()) g_main_context_iteration(nullptr, TRUE);
    worker.join();
    samples.push_back(handoff.latency);
  }
  Percentiles(state, samples);
}

bool RunOnMain(void* user, void*) {
  auto* handoff = *static_cast<Handoff**>(user);
  handoff->latency = Now() - handoff->posted.load();
  handoff->ran = true;
  return true;
}

void BM_WorkerEventOnMain(benchmark::State& state) {
  if (!TheHost().up) {
    state.SkipWithError("Host_Init failed");
    return;
  }
  RunHandoffs(state, [](Handoff& handoff) {
    Handoff* pointer = &handoff;
    handoff.posted = Now();
    EventQueue_Add(nullptr, &pointer, &pointer, sizeof(pointer), [](void*, void* data) { return RunOnMain(data, nullptr); });
  });
}
BENCHMARK(BM_WorkerEventOnMain)->Iterations(2000);

gboolean InvokedOnMain(gpointer user) {
  auto* handoff = static_cast<Handoff*>(user);
  handoff->latency = Now() - handoff->posted.load();
  handoff->ran = true;
  return G_SOURCE_REMOVE;
}

void BM_GlibInvoke(benchmark::State& state) {
  RunHandoffs(state, [](Handoff& handoff) {
    handoff.posted = Now();
    g_main_context_invoke(nullptr, InvokedOnMain, &handoff);
  });
}
BENCHMARK(BM_GlibInvoke)->Iterations(2000);

// One start of a program: seconds from the spawn until the entry of main,
// until its marker (the end of its first pass or first timeout, written by
// the program as two CLOCK_MONOTONIC stamps on descriptor 3) and until it
// has ended. A program that wrote no marker leaves `marked` negative.
struct Spawned {
  double main = -1;
  double marked = -1;
  double ended = -1;
};

int64_t MonotonicNow() {
  timespec now = {};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return now.tv_sec * 1000000000LL + now.tv_nsec;
}

Spawned Spawn(const std::vector<std::string>& arguments) {
  Spawned result;
  std::vector<char*> argv;
  std::vector<std::string> copy = arguments;
  for (std::string& item : copy) argv.push_back(item.data());
  argv.push_back(nullptr);
  int marker[2];
  if (pipe2(marker, O_CLOEXEC) != 0) return result;
  // The programs' output would mix with the report.
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, marker[1], 3);
  const int64_t start = MonotonicNow();
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(marker[1]);
  if (spawned == 0) {
    int64_t stamps[2] = {};
    if (read(marker[0], stamps, sizeof stamps) == sizeof stamps) {
      result.main = (stamps[0] - start) / 1e9;
      result.marked = (stamps[1] - start) / 1e9;
    }
    int status = 0;
    waitpid(pid, &status, 0);
    result.ended = (MonotonicNow() - start) / 1e9;
  }
  close(marker[0]);
  return result;
}

// Runs the program once per iteration; the iteration's time is the marker
// (`to_marker`) or the end. Counters: the mean milliseconds until main
// (the loading of the libraries and their initialisers) and until the end.
void RunSpawns(benchmark::State& state, const std::vector<std::string>& arguments, bool to_marker) {
  double main_sum = 0;
  double end_sum = 0;
  for (auto _ : state) {
    const Spawned run = Spawn(arguments);
    if (run.ended < 0 || (to_marker && run.marked < 0)) {
      state.SkipWithError("the program did not start or wrote no marker");
      return;
    }
    state.SetIterationTime(to_marker ? run.marked : run.ended);
    main_sum += run.main;
    end_sum += run.ended;
  }
  const auto mean_ms = [&state](double sum) {
    return benchmark::Counter(sum * 1000 / static_cast<double>(state.iterations()));
  };
  if (to_marker) state.counters["main_ms"] = mean_ms(main_sum);
  state.counters["exit_ms"] = mean_ms(end_sum);
}

// A skin whose application has no startup window: the first pass finds the
// skin application finished, the second ends the process.
const Skin& ExecSkin() {
  static Skin skin;
  skin.Write("app.json", R"({"name": "BenchExec", "startupWindowConfig": "missing.json"})");
  return skin;
}

void BM_ExecToFirstPass(benchmark::State& state) {
  RunSpawns(state, {TARNEX_FIRST_PASS, "--skin=" + ExecSkin().root}, true);
}
BENCHMARK(BM_ExecToFirstPass)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

void BM_GlibProgramFirstTimeout(benchmark::State& state) { RunSpawns(state, {GLIB_FIRST_TICK}, true); }
BENCHMARK(BM_GlibProgramFirstTimeout)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

// The host's platform browser connects to the display before its first pass,
// as any GTK program does in gtk_init: this is the floor with a display.
void BM_GtkProgramFirstTimeout(benchmark::State& state) { RunSpawns(state, {GTK_FIRST_TICK}, true); }
BENCHMARK(BM_GtkProgramFirstTimeout)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

void BM_ExecToExit(benchmark::State& state) {
  RunSpawns(state, {TARNEX_EXECUTABLE, "--skin=" + ExecSkin().root}, false);
}
BENCHMARK(BM_ExecToExit)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

void BM_ExecHelpOnly(benchmark::State& state) { RunSpawns(state, {TARNEX_EXECUTABLE, "--help"}, false); }
BENCHMARK(BM_ExecHelpOnly)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace
