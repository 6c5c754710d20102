// The host's platform hooks: restart, implode, legacy updates.
#include <string>

#include "core/core.h"
#include "host/host.h"
#include "workflow/workflow-app.h"

namespace {

// The workflow application's hooks as installed (the launcher, the module
// file and the elevation state), read without changing them.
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
  // An elevated restart of a process that is elevated already is an
  // ordinary launch: it keeps the rights it has.
  const bool elevated = rights == 1 && !hooks.is_elevated();
  // Our own file is the program that is running; anything else must pass
  // the signature gate.
  const std::string module_file = hooks.module_file();
  const bool own = !module_file.empty() && module_file == path;
  return hooks.launch(path, arguments, elevated, !own);
}

bool Host_PlatformImplode(const char* path) {
  CHECK_POINTER(path);
  return WorkflowApp_RunImplode();
}

bool Host_PlatformCheckForLegacyUpdates() { return true; }
