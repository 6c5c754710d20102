/*
 * Finds and ends the other processes that run this program's executable. One pass takes the
 * process list, lets SkinApp_IsOtherInstance judge each entry and sends a kill to those that
 * match. The list, the kill and the own path go through g_hooks, where a null member falls back to
 * the platform's function at the time of the call.
 */
#include "skin/app/skin-instances.h"

#include <sys/stat.h>
#include <unistd.h>

#include <string_view>

#include "core/platform/platform-dirs.h"
#include "core/platform/platform-file.h"
#include "core/platform/platform-process.h"
#include "core/runtime/log.h"

namespace skin {

namespace {

std::vector<SkinProcess> PlatformList() {
  std::vector<SkinProcess> processes;
  PlatformFind find;
  PlatformProcessFind* cursor = nullptr;
  for (bool more = Platform_ProcessFindFirst(&find, &cursor); more; more = Platform_ProcessFindNext(cursor, &find)) {
    struct stat status = {};
    // A process can end between the enumeration and this look at its owner; without an owner it
    // cannot be judged, so it is left out.
    if (!Platform_Stat(("/proc/" + std::to_string(find.process_id)).c_str(), &status)) continue;
    processes.push_back({find.process_id, status.st_uid, find.name});
  }
  if (cursor != nullptr) Platform_ProcessFindClose(&cursor);
  return processes;
}

bool PlatformKill(int pid) { return Platform_ProcessForceTerminateById(pid, 0); }

std::string PlatformModulePath() { return Platform_GetModuleFilename(nullptr); }

SkinProcessHooks g_hooks;

}  // namespace

SkinProcessHooks SkinApp_SetProcessHooks(const SkinProcessHooks& hooks) {
  const SkinProcessHooks previous = g_hooks;
  g_hooks = hooks;
  return previous;
}

bool SkinApp_IsOtherInstance(const SkinProcess& process, const std::string& own_path, uid_t own_uid, int own_pid) {
  // An empty own path matches nothing, or it would equal a process whose path is empty too.
  if (process.pid <= 1 || process.pid == own_pid || process.uid != own_uid || own_path.empty()) return false;
  constexpr std::string_view kDeleted = " (deleted)";
  const std::string_view path = process.path;
  // The size test rules out text between the two parts: for "/opt/a" the 16 characters of "/opt/a
  // (deleted)" pass, "/opt/a-old (deleted)" does not.
  return path == own_path || (path.size() == own_path.size() + kDeleted.size() && path.starts_with(own_path) &&
                              path.ends_with(kDeleted));
}

int SkinApp_KillOtherInstances() {
  const std::string own_path = (g_hooks.module_path != nullptr ? g_hooks.module_path : PlatformModulePath)();
  const std::vector<SkinProcess> processes = (g_hooks.list != nullptr ? g_hooks.list : PlatformList)();
  bool (*kill)(int) = g_hooks.kill != nullptr ? g_hooks.kill : PlatformKill;
  int killed = 0;
  for (const SkinProcess& process : processes) {
    if (!SkinApp_IsOtherInstance(process, own_path, geteuid(), Platform_GetCurrentProcessId())) continue;
    LOG_DEBUG("Killing process (%d)", process.pid);
    if (kill(process.pid)) ++killed;
  }
  return killed;
}

}  // namespace skin
