// The host's main loop on GLib: the interactive host's 15 ms tick on the
// default main context, the main-thread wake-up, the polling roles' rounds
// and the quit signals.
#include "host/host-loop.h"

#include <glib-unix.h>
#include <glib.h>

#include <atomic>
#include <csignal>

#include "browser/webkitgtk/webkit-browser.h"
#include "browser/web-browser.h"
#include "core/aio/asyncsocket.h"
#include "core/core.h"
#include "core/platform/platform-atomic.h"
#include "core/runtime/debug.h"
#include "core/runtime/log.h"
#include "core/threads/eventqueue.h"
#include "core/threads/thread.h"
#include "host/host.h"
#include "skin/app/skin-app.h"
#include "workflow/app/workflow-app.h"

namespace {

bool DefaultFlush() { return EventQueue_Flush(nullptr); }

const HostLoopHooks kDefaultHooks = {Host_Process,       SkinApp_IsInit,  DefaultFlush,
                                     WebBrowser_QuitMessagePump, Host_IsRunning, Host_Shutdown};
const HostLoopHooks* g_hooks = &kDefaultHooks;

// The tick's state: exists only in the interactive host.
struct HostTick {
  bool quitting = false;
  guint source = 0;
  guint sockets = 0;  // the main thread's own sockets
  int ticks = 0;
  int passes = 0;
};
// Written on the main thread at creation and removal; the wake-up reads it
// from any thread.
std::atomic<HostTick*> g_platform_host{nullptr};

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

gboolean Tick(gpointer);
gboolean Flush(gpointer);

void ArmTick(HostTick* tick) { tick->source = g_timeout_add(kHostTickMilliseconds, Tick, tick); }

gboolean Tick(gpointer user) {
  auto* tick = static_cast<HostTick*>(user);
  tick->source = 0;
  // A fatal stop in progress (its message box runs a nested loop): nothing
  // of the dying host runs, and the tick is not armed again.
  if (Debug_IsAborting()) return G_SOURCE_REMOVE;
  ++tick->ticks;
  if (Platform_CAS(&g_host_process_pending, 1, 0) == 0) {
    RunPass(tick);
    Platform_CAS(&g_host_process_pending, 0, 1);
    if (Platform_CAS(&g_host_signal_during_pass, 0, 1) == 1) Flush(nullptr);
  }
  // Re-armed after the run, so a long pass delays the next tick. A tick
  // removed during the pass (Host_PlatformRemove) is not armed again.
  if (g_platform_host == tick) ArmTick(tick);
  return G_SOURCE_REMOVE;
}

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
  ArmTick(tick);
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
    if (tick->source != 0) g_source_remove(tick->source);
    if (tick->sockets != 0) g_source_remove(tick->sockets);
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
  if (!is_event) return;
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
  return true;
}

void Host_PlatformRequestQuit() { g_quit_requested = 1; }
