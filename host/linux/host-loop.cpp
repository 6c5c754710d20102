// The host's main loop on GLib: the interactive host's tick on the default
// main context (a pass at most every 15 ms while the duties have work), the
// main-thread wake-up, the polling roles' rounds and the quit signals.
#include "host/host-loop.h"

#include <glib-unix.h>
#include <glib.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <csignal>
#include <limits>

#include "browser/webkitgtk/webkit-browser.h"
#include "browser/web-browser.h"
#include "core/aio/asyncsocket.h"
#include "core/core.h"
#include "core/desktop/apptrack.h"
#include "core/platform/platform-atomic.h"
#include "core/runtime/debug.h"
#include "core/runtime/log.h"
#include "core/runtime/time.h"
#include "core/threads/eventqueue.h"
#include "core/threads/thread.h"
#include "host/host.h"
#include "skin/app/skin-app.h"
#include "workflow/app/workflow-app.h"

namespace {

bool DefaultFlush() { return EventQueue_Flush(nullptr); }

const HostLoopHooks kDefaultHooks = {Host_Process,   SkinApp_IsInit, DefaultFlush,         WebBrowser_QuitMessagePump,
                                     Host_IsRunning, Host_Shutdown,  Host_GetNextPassTime, nullptr};
const HostLoopHooks* g_hooks = &kDefaultHooks;

constexpr double kNever = std::numeric_limits<double>::infinity();
constexpr double kPeriod = kHostTickMilliseconds / 1000.0;

struct TickSource;

// The tick's state: exists only in the interactive host.
struct HostTick {
  bool quitting = false;
  TickSource* source = nullptr;
  guint sockets = 0;  // the main thread's own sockets
  // The end of the last tick's run; the next pass runs a period after it
  // at the earliest.
  double last_end = -kNever;
  // What the last preparation planned: the time of the next pass (kNever:
  // none until woken), and whether that was the period's end because a
  // duty wanted the next tick (the duties are then not asked again before
  // it: one question per tick while busy).
  double due = kNever;
  bool at_period = false;
  int wait = -1;  // the poll time-out asked for, ms
  double owner_wake = -kNever;  // what the global queue was last told
  int ticks = 0;
  int passes = 0;
};

// The tick as a GLib source: its preparation asks the duties when the next
// pass is wanted before every sleep of the loop, so that whatever another
// source's dispatch started (a script call, a socket event, a flush) is
// seen before the loop waits. Its descriptor is the wake-up counter.
struct TickSource {
  GSource base;
  HostTick* tick;
  gpointer wake_tag;
};

// Written on the main thread at creation and removal; the wake-up reads it
// from any thread.
std::atomic<HostTick*> g_platform_host{nullptr};

// The wake-up counter (an eventfd): any thread and the signal handlers add
// to it so that the loop's poll returns. Made once and kept for the
// process's life, so a handler never writes to a descriptor that was closed
// and reused.
std::atomic<int> g_wake_descriptor{-1};
static_assert(std::atomic<int>::is_always_lock_free);
// 1 while a pass was asked for and the tick has not yet run.
std::atomic<int> g_pass_requested{0};

// 1 while a pass is scheduled or running; 1 while a flush is queued and not
// yet started. Changed only by compare-and-swap: other threads read them.
volatile int32_t g_host_process_pending = 0;
volatile int32_t g_host_flush_pending = 0;
// 1 when a wake-up came while a pass ran: the pass may have taken its
// events already, or not (they came after its own flush), so the tick
// flushes after the pass instead of leaving them to the next tick.
volatile int32_t g_host_signal_during_pass = 0;

// Main thread only: a pass or a flush is running. A nested iteration of the
// main context (a modal wait inside an event) then skips the other one.
int g_running = 0;

// Set by the signal handlers (on whichever thread the signal lands; a
// lock-free atomic is safe there), taken by the next tick or round.
std::atomic<int> g_quit_requested{0};
static_assert(std::atomic<int>::is_always_lock_free);

bool TakeQuitRequest() { return g_quit_requested.exchange(0) != 0; }

// Async-signal-safe.
void WakeLoop() {
  const int descriptor = g_wake_descriptor.load();
  if (descriptor < 0) return;
  const uint64_t one = 1;
  [[maybe_unused]] const ssize_t written = write(descriptor, &one, sizeof one);
}

double Now() { return g_hooks->now != nullptr ? g_hooks->now() : Time_GetCurrent(); }

void EndInteractive(HostTick* tick) {
  tick->quitting = true;
  g_hooks->quit_pump();
}

void RunPass(HostTick* tick) {
  if (TakeQuitRequest()) {
    if (g_hooks->is_running()) {
      LOG_INFO("Quit requested: shutting down");
      g_hooks->shutdown();
    } else {
      EndInteractive(tick);
    }
  }
  if (tick->quitting || g_running > 0 || !g_hooks->ready()) return;
  ++g_running;
  ++tick->passes;
  const bool keep_running = g_hooks->pass();
  --g_running;
  if (!keep_running) EndInteractive(tick);
}

gboolean Flush(gpointer);

// When the next pass runs: when the duties want one, but a period after the
// last at the earliest. A quit or a pass request wants one at once; without
// the duties' hook every period does (the tick of a loop that never idles),
// and so does the time before the skin is ready.
double PlanPass(HostTick* tick, double now) {
  if (Debug_IsAborting()) return kNever;
  const bool requested = g_quit_requested.load() != 0 || g_pass_requested.load() != 0;
  double wanted;
  if (requested || g_hooks->next_pass == nullptr) {
    wanted = -kNever;
  } else if (g_running > 0 || tick->quitting) {
    // Nothing runs now (a nested loop inside a pass or a flush) or ever
    // again (the loop ends): only a quit request is taken.
    wanted = kNever;
  } else if (!g_hooks->ready()) {
    wanted = -kNever;
  } else {
    wanted = g_hooks->next_pass(now);
  }
  const double earliest = tick->last_end + kPeriod;
  tick->at_period = wanted <= earliest;
  return std::max(wanted, earliest);
}

gboolean TickPrepare(GSource* base, gint* timeout) {
  HostTick* tick = reinterpret_cast<TickSource*>(base)->tick;
  const double now = Now();
  // Busy: the next tick is fixed at the period's end.
  if (!(tick->at_period && now < tick->due)) tick->due = PlanPass(tick, now);
  // A delayed event another thread adds wakes the loop only when it falls
  // due before the planned pass; a loop ticking each period takes it anyway.
  const double owner_wake = tick->due > now + kPeriod ? tick->due : -kNever;
  if (owner_wake != tick->owner_wake && g_hooks->next_pass != nullptr) {
    tick->owner_wake = owner_wake;
    EventQueue_SetOwnerWakeTime(nullptr, owner_wake);
  }
  if (tick->due <= now) {
    tick->wait = 0;
  } else if (tick->due == kNever) {
    tick->wait = -1;
  } else {
    // Rounded up to the millisecond (a rounding error below a microsecond
    // does not add one), so the poll never ends before the pass is due.
    tick->wait = static_cast<int>(std::min(std::ceil((tick->due - now) * 1000.0 - 1e-6), 86400000.0));
  }
  *timeout = tick->wait;
  return tick->wait == 0;
}

gboolean TickCheck(GSource* base) {
  auto* source = reinterpret_cast<TickSource*>(base);
  if ((g_source_query_unix_fd(base, source->wake_tag) & G_IO_IN) != 0) {
    uint64_t count = 0;
    [[maybe_unused]] const ssize_t got = read(g_wake_descriptor.load(), &count, sizeof count);
    // What woke the loop is read by the next preparation.
    source->tick->at_period = false;
  }
  return Now() >= source->tick->due;
}

gboolean TickDispatch(GSource* base, GSourceFunc, gpointer) {
  HostTick* tick = reinterpret_cast<TickSource*>(base)->tick;
  // GLib dispatches a source whose descriptor is ready whatever its check
  // said: a wake-up before the pass is due only makes the tick plan again.
  if (Now() < tick->due) return G_SOURCE_CONTINUE;
  tick->due = kNever;
  tick->at_period = false;
  // A fatal stop in progress (its message box runs a nested loop): nothing
  // of the dying host runs.
  if (Debug_IsAborting()) return G_SOURCE_CONTINUE;
  ++tick->ticks;
  // A request from now on asks for another pass.
  g_pass_requested = 0;
  if (Platform_CAS(&g_host_process_pending, 1, 0) == 0) {
    RunPass(tick);
    Platform_CAS(&g_host_process_pending, 0, 1);
    // A tick removed during the pass (Host_PlatformRemove) is gone.
    if (g_platform_host != tick) return G_SOURCE_REMOVE;
    if (Platform_CAS(&g_host_signal_during_pass, 0, 1) == 1) Flush(nullptr);
    if (g_platform_host != tick) return G_SOURCE_REMOVE;
  }
  // Measured from the end of the run, so a long pass delays the next one.
  tick->last_end = Now();
  return G_SOURCE_CONTINUE;
}

GSourceFuncs kTickFuncs = {TickPrepare, TickCheck, TickDispatch, nullptr, nullptr, nullptr};

gboolean Flush(gpointer) {
  Platform_CAS(&g_host_flush_pending, 0, 1);
  HostTick* tick = g_platform_host;
  if (Debug_IsAborting() || tick == nullptr || tick->quitting || g_running > 0 || !g_hooks->ready()) return G_SOURCE_REMOVE;
  ++g_running;
  g_hooks->flush();
  --g_running;
  return G_SOURCE_REMOVE;
}

// The main thread's sockets are read and answered in the loop's own wait,
// without a hand-over from the poller thread. When no event may run now (a
// nested loop inside a pass or a flush, start-up, the end) they wait in the
// event queue for a flush like any other event.
gboolean SocketEvents(gint, GIOCondition, gpointer) {
  const HostTick* tick = g_platform_host;
  if (Debug_IsAborting() || tick == nullptr || tick->quitting || g_running > 0 || !g_hooks->ready()) {
    AsyncSocket_QueueThreadEvents();
    return G_SOURCE_CONTINUE;
  }
  ++g_running;
  AsyncSocket_RunThreadEvents(0);
  --g_running;
  return G_SOURCE_CONTINUE;
}

void OnQuitSignal(int) { Host_PlatformRequestQuit(); }
void OnPoke(int) { HostLoop_RequestPass(); }

// Queues one flush unless one is queued and not yet started.
void QueueFlush() {
  if (Platform_CAS(&g_host_flush_pending, 1, 0) != 0) return;
  // On the main thread an invoke would run the flush at once, inside
  // whatever added the event: it is queued like the other threads' instead.
  if (Thread_GetCurrentId() == Thread_GetMainId())
    g_idle_add(Flush, nullptr);
  else
    g_main_context_invoke(nullptr, Flush, nullptr);
}

}  // namespace

const HostLoopHooks* HostLoop_SetHooks(const HostLoopHooks* hooks) {
  const HostLoopHooks* previous = g_hooks;
  g_hooks = hooks != nullptr ? hooks : &kDefaultHooks;
  return previous;
}

bool HostLoop_AcquireMainContext() { return g_main_context_acquire(nullptr); }

bool HostLoop_ReleaseMainContext() {
  g_main_context_release(nullptr);
  return true;
}

bool HostLoop_HasTick() { return g_platform_host.load() != nullptr; }
bool HostLoop_IsQuitting() {
  const HostTick* tick = g_platform_host.load();
  return tick != nullptr && tick->quitting;
}

bool HostLoop_FlushForExit(int max_rounds) {
  for (int round = 0; round < max_rounds; ++round)
    if (g_hooks->flush()) return true;
  LOG_WARNING("Events still queued after %d flushes at exit are dropped", max_rounds);
  return false;
}

namespace {

bool RunRounds(bool self_update) {
  bool was_active = false;
  for (;;) {
    if (TakeQuitRequest()) {
      if (g_hooks->is_running()) g_hooks->shutdown();
      // No skin pass runs in these roles to carry a shutdown out: the
      // tear-down does.
      LOG_INFO("Quit requested: ending");
      return true;
    }
    if (self_update) {
      const bool active = WorkflowApp_IsActive();
      if (!active && was_active) return true;
      was_active = was_active || active;
    } else if (WorkflowApp_IsDisconnected()) {
      return true;
    }
    SkinApp_ProcessWebServer();
    ++g_running;
    WorkflowApp_Process();
    --g_running;
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    // The wait ends with a wake-up of the main thread or an event of its
    // sockets, which runs here.
    const bool woken = WorkflowApp_Wait(0);
    ++g_running;
    const bool watched = AsyncSocket_RunThreadEvents(woken ? 0 : 1);
    --g_running;
    if (!watched && !woken) WorkflowApp_Wait(1);
  }
}

}  // namespace

bool HostLoop_RunPolling(bool self_update) {
  AsyncSocket_WatchThread(true);
  const bool result = RunRounds(self_update);
  AsyncSocket_WatchThread(false);
  return result;
}

const WebBrowserInterface* Host_PlatformInit() {
  SkinApp_WebServerSetEnableChildAccess(1);
  CHECK_ASSERT(g_platform_host.load() == nullptr, "Host tick already created");
  auto* tick = new HostTick;
  if (g_wake_descriptor.load() < 0) g_wake_descriptor = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  auto* source = reinterpret_cast<TickSource*>(g_source_new(&kTickFuncs, sizeof(TickSource)));
  source->tick = tick;
  source->wake_tag = g_wake_descriptor.load() >= 0
                         ? g_source_add_unix_fd(&source->base, g_wake_descriptor.load(), G_IO_IN)
                         : nullptr;
  g_source_set_name(&source->base, "host tick");
  g_source_attach(&source->base, nullptr);
  tick->source = source;
  AsyncSocket_WatchThread(true);
  const int sockets = AsyncSocket_GetThreadDescriptor();
  if (sockets >= 0) {
    // A source that may not recurse has its descriptor taken out of the
    // loop's poll for each dispatch and put back after it, and each change
    // wakes the loop: two eventfd writes, a read and an idle round of the
    // loop per batch of socket events. SocketEvents needs no such guard: a
    // nested loop inside it finds g_running set and only queues the events.
    GSource* source = g_unix_fd_source_new(sockets, G_IO_IN);
    g_source_set_callback(source, G_SOURCE_FUNC(SocketEvents), nullptr, nullptr);
    g_source_set_can_recurse(source, TRUE);
    tick->sockets = g_source_attach(source, nullptr);
    g_source_unref(source);
  }
  g_platform_host = tick;
  return &kAWKWebBrowserInterface;
}

bool Host_PlatformRemove() {
  HostTick* tick = g_platform_host.exchange(nullptr);
  if (tick != nullptr) {
    LOG_DEBUG("Host: %d ticks, %d passes", tick->ticks, tick->passes);
    g_source_destroy(&tick->source->base);
    g_source_unref(&tick->source->base);
    if (tick->sockets != 0) g_source_remove(tick->sockets);
    if (tick->owner_wake != -kNever) EventQueue_SetOwnerWakeTime(nullptr, -kNever);
    AsyncSocket_WatchThread(false);
    delete tick;
  }
  return true;
}

void Host_PlatformMainThreadSignal(int, bool is_event) {
  if (Debug_IsAborting()) return;
  // Without the tick (polling roles, start-up, tear-down) the main thread
  // flushes on its own; a flush queued now would find no host to run for.
  // A polling round waiting on the main thread's sockets ends.
  if (g_platform_host == nullptr) {
    AsyncSocket_WakeThread(Thread_GetMainId());
    return;
  }
  if (!is_event) {
    HostLoop_RequestPass();
    return;
  }
  if (Platform_CAS(&g_host_process_pending, 0, 0) == 1) {
    // No flush inside a pass; one follows it.
    Platform_CAS(&g_host_signal_during_pass, 1, 0);
    if (Platform_CAS(&g_host_process_pending, 0, 0) == 1) return;
  }
  QueueFlush();
}

bool Host_PlatformInstallQuitSignals() {
  struct sigaction action = {};
  action.sa_handler = OnQuitSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (int signal : {SIGTERM, SIGINT, SIGHUP}) sigaction(signal, &action, nullptr);
  // A later instance's probe or message in the single-instance block.
  action.sa_handler = OnPoke;
  sigaction(core::kAppTrackPokeSignal, &action, nullptr);
  return true;
}

void Host_PlatformRequestQuit() {
  g_quit_requested = 1;
  WakeLoop();
}

void HostLoop_RequestPass() {
  g_pass_requested = 1;
  WakeLoop();
}

int HostLoop_GetTickWait() {
  const HostTick* tick = g_platform_host.load();
  return tick != nullptr ? tick->wait : -1;
}
