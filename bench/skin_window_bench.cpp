// A skin window beside the least WebKitGTK program (bench/peers/
// webkit_minimal.c) showing the same page, one colour filling the window:
//  - exec to first paint: from the spawn until an X client sees the page's
//    colour in the middle of the screen, where both windows are centred
//    (target: tarnex within 1.5x of the peer);
//  - the proportional set size of the program and every process it started
//    (WebKit's web and network processes) 2 s after the first paint
//    (target: within 1.3x), reported as the counter "pss_kib";
//  - 1920×1080 BGRA frames handed to the off-screen view of a window in
//    this process (through a recording browser back end) beside a memcpy of
//    the same bytes (target: within 1.2x), with its allocations per frame at
//    a constant size (allocs/op, to be 0). The draws GTK makes of them run
//    between frames, outside the timing.
// It needs a display (scripts/bench.sh gives it a virtual one). tarnex runs
// on a skin in a temporary folder, its page served by its own web server;
// the peer loads the same page through file://.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <benchmark/benchmark.h>
#include <glib.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/allocation_count.h"
#include "browser/web-browser.h"
#include "core/notify/notification.h"
#include "core/runtime/debug.h"
#include "core/ui/native-ui.h"
#include "skin/window/skin-window-view.h"
#include "tests/support/recording_browser.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

constexpr unsigned long kPageColour = 0x3366cc;
constexpr char kPage[] = "<!DOCTYPE html><html><body style=\"margin:0;background:#3366cc\"></body></html>";

// The skin (and the peer's copy of its page) in a temporary folder; tarnex's
// logs and state go there too.
struct Skin {
  std::string root;
  Skin() {
    char pattern[] = "/tmp/tarnex-window-bench-XXXXXX";
    root = mkdtemp(pattern);
    Write("app.json", R"({"name": "Bench", "startupWindowConfig": "main.json"})");
    Write("main.json", R"({"title": "Bench", "url": "{contentUrl}index.html", "loadTimeout": 0, "visible": true})");
    Write("index.html", kPage);
  }
  ~Skin() { std::filesystem::remove_all(root); }
  void Write(const std::string& name, const std::string& text) const { std::ofstream(root + "/" + name) << text; }
};

const Skin& TheSkin() {
  static const Skin skin;
  return skin;
}

// A program started in a process group of its own, which is killed whole
// when the object goes.
class Program {
 public:
  explicit Program(std::vector<std::string> argv) {
    std::vector<std::string> environment;
    for (char** entry = environ; *entry != nullptr; ++entry) environment.emplace_back(*entry);
    for (const char* name : {"XDG_STATE_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"})
      environment.push_back(std::string(name) + "=" + TheSkin().root + "/" + name);
    std::vector<char*> args;
    for (std::string& arg : argv) args.push_back(arg.data());
    args.push_back(nullptr);
    std::vector<char*> env;
    for (std::string& entry : environment) env.push_back(entry.data());
    env.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attributes, 0);
    if (posix_spawn(&pid_, args[0], &actions, &attributes, args.data(), env.data()) != 0) pid_ = -1;
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
  }
  ~Program() {
    if (pid_ <= 0) return;
    kill(-pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;

  pid_t pid() const { return pid_; }

  // The proportional set size (KiB) of the program and of every process in
  // its group.
  long GroupPss() const {
    long total = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
      const std::string name = entry.path().filename();
      if (name.find_first_not_of("0123456789") != std::string::npos) continue;
      if (getpgid(std::stoi(name)) != pid_) continue;
      std::ifstream rollup(entry.path() / "smaps_rollup");
      std::string line;
      while (std::getline(rollup, line)) {
        if (line.rfind("Pss:", 0) == 0) total += std::stol(line.substr(4));
      }
    }
    return total;
  }

 private:
  pid_t pid_ = -1;
};

// The X server's view of the middle of the screen.
class Screen {
 public:
  Screen() : display_(XOpenDisplay(nullptr)) {}
  ~Screen() {
    if (display_ != nullptr) XCloseDisplay(display_);
  }
  bool ok() const { return display_ != nullptr; }

  bool ShowsPage() {
    const int screen = DefaultScreen(display_);
    XImage* image = XGetImage(display_, RootWindow(display_, screen), DisplayWidth(display_, screen) / 2,
                              DisplayHeight(display_, screen) / 2, 1, 1, AllPlanes, ZPixmap);
    if (image == nullptr) return false;
    const unsigned long pixel = XGetPixel(image, 0, 0) & 0xffffff;
    XDestroyImage(image);
    return pixel == kPageColour;
  }

  // Polls every 2 ms, at most 60 s; whether the page came.
  bool WaitFor(bool shown) {
    const auto deadline = Clock::now() + std::chrono::seconds(60);
    while (ShowsPage() != shown) {
      if (Clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
  }

 private:
  Display* display_;
};

std::vector<std::string> TarnexCommand() {
  return {TARNEX_EXECUTABLE, "--skin=" + TheSkin().root, "--window"};
}

std::vector<std::string> PeerCommand() { return {WEBKIT_MINIMAL, "file://" + TheSkin().root + "/index.html"}; }

void FirstPaint(benchmark::State& state, std::vector<std::string> (*command)()) {
  Screen screen;
  if (!screen.ok()) return state.SkipWithError("no display");
  for (auto _ : state) {
    if (!screen.WaitFor(false)) return state.SkipWithError("the last window stays");
    const auto start = Clock::now();
    Program program(command());
    if (!screen.WaitFor(true)) return state.SkipWithError("the page never showed");
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
  }
}

void MemoryAfterPaint(benchmark::State& state, std::vector<std::string> (*command)()) {
  Screen screen;
  if (!screen.ok()) return state.SkipWithError("no display");
  long pss = 0;
  for (auto _ : state) {
    if (!screen.WaitFor(false)) return state.SkipWithError("the last window stays");
    Program program(command());
    if (!screen.WaitFor(true)) return state.SkipWithError("the page never showed");
    std::this_thread::sleep_for(std::chrono::seconds(2));
    pss = program.GroupPss();
  }
  state.counters["pss_kib"] = static_cast<double>(pss);
}

void BM_ExecToFirstPaint_Tarnex(benchmark::State& state) { FirstPaint(state, TarnexCommand); }
void BM_ExecToFirstPaint_WebKitMinimal(benchmark::State& state) { FirstPaint(state, PeerCommand); }
void BM_PssAfterPaint_Tarnex(benchmark::State& state) { MemoryAfterPaint(state, TarnexCommand); }
void BM_PssAfterPaint_WebKitMinimal(benchmark::State& state) { MemoryAfterPaint(state, PeerCommand); }

constexpr int kFrameWidth = 1920;
constexpr int kFrameHeight = 1080;
constexpr size_t kFrameBytes = static_cast<size_t>(kFrameWidth) * kFrameHeight * 4;

struct NoViewEvents final : skin::SkinWindowViewDelegate {
  void OnViewChange() override {}
  void OnMouseLeave() override {}
  bool MouseLeavePasses() override { return false; }
};

struct NoWindowEvents final : core::NativeWindowEvents {
  void OnCloseRequested() override {}
};

void DrainLoop() {
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
}

void BM_ViewFrame1920x1080(benchmark::State& state) {
  Debug_Init("bench.log", nullptr, 0);
  NotificationCenter_Init();
  test::RecordingBrowser& back_end = test::RecordingBrowser::Get();
  back_end.Reset();
  WebBrowser_Init(test::RecordingBrowser::Table());
  NoWindowEvents window_events;
  NoViewEvents view_events;
  void* window = NativeUI_IsGraphical() ? NativeWindow_Create(&window_events, kFrameWidth, kFrameHeight, 0) : nullptr;
  if (window == nullptr) {
    state.SkipWithError("no display");
  } else {
    NativeWindow_Show(window);
    {
      skin::SkinWindowView view(back_end.handle(), window, &view_events);
      const std::vector<unsigned char> frame(kFrameBytes, 0x80);
      const int bytes = static_cast<int>(kFrameBytes);
      // The first frame sizes the view's buffer and the surface's image.
      back_end.view_callback(back_end.view_context, frame.data(), bytes, kFrameWidth, kFrameHeight);
      DrainLoop();
      int64_t allocations = 0;
      for (auto _ : state) {
        const int64_t before = bench::t_allocations;
        back_end.view_callback(back_end.view_context, frame.data(), bytes, kFrameWidth, kFrameHeight);
        allocations += bench::t_allocations - before;
        state.PauseTiming();
        DrainLoop();
        state.ResumeTiming();
      }
      state.counters["allocs/op"] =
          static_cast<double>(allocations) / static_cast<double>(std::max<int64_t>(1, state.iterations()));
      state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFrameBytes));
    }
    NativeWindow_Destroy(&window);
    DrainLoop();
  }
  WebBrowser_Remove();
  NotificationCenter_Remove();
  Debug_Remove();
}

void BM_MemcpyFrame1920x1080(benchmark::State& state) {
  const std::vector<unsigned char> frame(kFrameBytes, 0x80);
  std::vector<unsigned char> target(kFrameBytes);
  for (auto _ : state) {
    std::memcpy(target.data(), frame.data(), kFrameBytes);
    benchmark::DoNotOptimize(target.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFrameBytes));
}

BENCHMARK(BM_ViewFrame1920x1080)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_MemcpyFrame1920x1080)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ExecToFirstPaint_Tarnex)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ExecToFirstPaint_WebKitMinimal)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PssAfterPaint_Tarnex)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PssAfterPaint_WebKitMinimal)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
