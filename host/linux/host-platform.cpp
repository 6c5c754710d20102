// The host's platform hooks: restart, implode, legacy updates.
#include "core/core.h"
#include "host/host.h"
#include "workflow/app/workflow-app.h"

bool Host_PlatformRestart(const char* path, const char* arguments, int rights) {
  CHECK_POINTER(path);
  CHECK_POINTER(arguments);
  // An elevated restart of an elevated process keeps its rights; a plain
  // one starts with the caller's rights. The launcher splits the line into
  // one field per argument (no shell) and gates programs other than our own.
  return WorkflowApp_LaunchProgram(path, arguments, rights == 1 && !WorkflowApp_IsElevated());
}

bool Host_PlatformImplode(const char* path) {
  CHECK_POINTER(path);
  return WorkflowApp_RunImplode();
}

bool Host_PlatformCheckForLegacyUpdates() { return true; }
