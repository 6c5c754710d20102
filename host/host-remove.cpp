// Host tear-down: everything in the reverse order of start-up, with the
// implode and restart a workflow asked for.
#include <string>

#include "browser/web-browser.h"
#include "core/aio/asyncfile.h"
#include "core/aio/asyncsocket.h"
#include "core/aio/meter.h"
#include "core/interop/interop.h"
#include "core/notify/notification.h"
#include "core/platform/platform-init.h"
#include "core/platform/platform-thread.h"
#include "core/runtime/cmdline.h"
#include "core/runtime/debug.h"
#include "core/runtime/log.h"
#include "core/runtime/time.h"
#include "core/threads/eventqueue.h"
#include "core/threads/thread.h"
#include "core/web/analytics.h"
#include "core/web/socket.h"
#include "core/web/webget.h"
#include "core/web/webpool.h"
#include "host/crash-report.h"
#include "host/host-internal.h"
#include "host/host-loop.h"
#include "host/host.h"
#include "host/progress-dialog.h"
#include "core/runtime/host-switches.h"
#include "quorvex/quorvex.h"
#include "skin/l10n/l10n.h"
#include "core/ui/native-ui.h"
#include "skin/app/skin-app.h"
#include "skin/files/skin-file.h"
#include "workflow/engine/worker-task.h"
#include "workflow/manager/manager.h"
#include "core/trust/authenticate.h"
#include "workflow/app/workflow-app.h"

using host::impl::State;
using host::impl::Step;

namespace {

// Threads still running could post to the global queue after it is gone:
// the queue stays (and leaks) rather than be freed under them.
bool CoreThreadsEnded() {
  const double deadline = Time_GetCurrent() + host::impl::kThreadDrainMilliseconds / 1000.0;
  while (Thread_GetRunningCount() > 0) {
    if (Time_GetCurrent() >= deadline) {
      LOG_ERROR("%d core threads still run at exit: the global event queue is kept", Thread_GetRunningCount());
      return false;
    }
    Platform_SleepMS(1);
  }
  return true;
}

// Work still running when the last window closed (a sync, say) is
// cancelled, and its threads are joined while the workflows they belong to
// and the core they report to are still there. Each pass delivers what the
// cancels and the ending threads queued, and cancels any work that started
// meanwhile.
void DrainWorkerTasks() {
  const double deadline = Time_GetCurrent() + host::impl::kThreadDrainMilliseconds / 1000.0;
  while (WorkerTask_GetRunningCount() > 0) {
    if (Time_GetCurrent() >= deadline) {
      LOG_ERROR("%d worker tasks still run at exit", WorkerTask_GetRunningCount());
      return;
    }
    WorkerTask_CancelRunning();
    EventQueue_Flush(nullptr);
    NotificationCenter_Process();
    Thread_Wait(1);
  }
}

}  // namespace

namespace host::impl {

void AppRemove() {
  if (!SkinApp_IsInit()) return;
  Step("AppRemove");
  SkinApp_RemoveLocalStorage();
  SkinApp_Remove();
  host::ProgressDialog::Remove();
  Step("WorkerTask_Drain");
  DrainWorkerTasks();
  const bool restart = WorkflowApp_GetRestart();
  const bool elevated = WorkflowApp_GetRestartElevated();
  if (!restart && !elevated) WorkflowApp_ExpireLogs();
  Step("WorkflowManager_Remove");
  WorkflowManager_Remove();
  if (elevated)
    WorkflowApp_SetRestartArguments(
        host::impl::ElevatedRestartArguments(WorkflowApp_GetRestartArguments()).c_str());

  const std::string implode_path = WorkflowApp_GetImplodePath();
  const std::string restart_path = WorkflowApp_GetRestartPath();
  const std::string restart_arguments = WorkflowApp_GetRestartArguments();
  const int exit_code = WorkflowApp_GetExitCode();
  State().removed_exit_code = exit_code;
  if (exit_code == 0)
    LOG_INFO("Exit Code - %d", exit_code);
  else
    LOG_ERROR("Exit Code - %d", exit_code);
  // The implode path is checked against the application's folders, which
  // the workflow application still knows until it is removed.
  if (!implode_path.empty()) {
    LOG_INFO("Imploding %s", implode_path.c_str());
    Host_PlatformImplode(implode_path.c_str());
  }
  Step("WorkflowApp_RemoveMinimal");
  WorkflowApp_RemoveMinimal();
  if (restart || elevated) {
    LOG_INFO("Restart as %s", elevated ? "elevated" : "invoker");
    LOG_DEBUG("Restart executable - %s", restart_path.c_str());
    LOG_DEBUG("Restart arguments - %s", restart_arguments.c_str());
    if (!Host_PlatformRestart(restart_path.c_str(), restart_arguments.c_str(), elevated ? 1 : 2))
      LOG_ERROR("Restart failed (%s)", restart_path.c_str());
  }
}

}  // namespace host::impl

bool Host_Remove() {
  host::impl::HostState& state = State();
  const host::impl::Role role = state.role;
  Step("Flush");
  HostLoop_FlushForExit(host::impl::kExitFlushRounds);
  if (role.browser_child) {
    Interop_RemoveInstancesActiveInRequester(nullptr);
    WebBrowser_Remove();
    host::CrashReport::Remove();
    core::Analytics::Get().Shutdown();
  } else {
    if (role.interactive()) {
      Interop_RemoveInstancesActiveInRequester(nullptr);
      Step("WebBrowser_Remove");
      WebBrowser_Remove();
      Host_PlatformRemove();
    }
    host::impl::AppRemove();
    Step("SkinFile_Remove");
    SkinFile_Remove();
    skin::L10N::Get().Reset();
    quorvex_global_cleanup();
    AsyncSocket_Remove();
    AsyncFile_Remove();
  }
  // The request pool's poll thread posts to the global queue: it stops
  // before the queue goes, whatever the role.
  core::WebPool::Get().Shutdown();
  const int exit_code = Host_GetExitCode();
  Step("Core_Remove");
  Thread_SetUnhandledSignal(nullptr);
  if (state.main_context_acquired) HostLoop_ReleaseMainContext();
  WebGet_Remove();
  Interop_Remove();
  NotificationCenter_Remove();
  Socket_Remove();
  core::Meter::Remove();
  const bool threads_ended = CoreThreadsEnded();
  Thread_Remove();
  Authenticate_Remove();
  if (threads_ended) EventQueue_Remove();
  Platform_Remove();
  host::CrashReport::Remove();
  NativeUI_Remove();
  Debug_SetExitCode(exit_code);
  state.final_exit_code = Debug_Remove();
  return true;
}
