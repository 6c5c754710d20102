// The host's platform hooks: restart, implode, legacy updates.
#include <string>

#include "core/core.h"
#include "core/process/process.h"
#include "host/host.h"
#include "workflow/workflow-app.h"

namespace {

// The workflow application's hooks as installed (module file and elevation
// state), read without changing them.
const WorkflowAppHooks& AppHooks() {
  const WorkflowAppHooks* hooks = WorkflowApp_SetHooks(nullptr);
  WorkflowApp_SetHooks(hooks);
  return *hooks;
}

}  // namespace

bool Host_PlatformRestart(const char* path, const char* arguments, int rights) {
  CHECK_POINTER(path);
  CHECK_POINTER(arguments);
  const WorkflowAppHooks& hooks = AppHooks();
  Process* process = Process_Create();
  Process_SetApplicationName(process, path);
  // One field per argument, no shell: the line was built by the host.
  Process_SetArguments(process, arguments);
  Process_SetShowWindow(process, true);
  // An elevated restart of an elevated process keeps its rights; a plain
  // one starts with the caller's rights (never handed down to another user).
  Process_SetElevationRights(process, rights == 1 && !hooks.is_elevated() ? kProcessRightsElevated
                                                                          : kProcessRightsAsInvoker);
  // Our own file is the program that is running; anything else a workflow
  // named must pass the signature gate.
  const std::string module_file = hooks.module_file();
  if (module_file.empty() || module_file != path) {
    Process_SetAuthenticateTarget(process, path);
    Process_SetAuthenticateCertStore(process, "app");
  }
  const bool launched = Process_Launch(process);
  while (launched && Process_GetState(process) != kProcessStateRunning && Process_GetState(process) != kProcessStateIdle)
    Process_Process(process);
  const bool running = launched && Process_GetState(process) == kProcessStateRunning;
  Process_Release(&process);
  return running;
}

bool Host_PlatformImplode(const char* path) {
  CHECK_POINTER(path);
  return WorkflowApp_RunImplode();
}

bool Host_PlatformCheckForLegacyUpdates() { return true; }
