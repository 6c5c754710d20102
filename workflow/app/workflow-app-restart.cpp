// Restart and implode settings. Both are carried out at exit and name a
// program to start or a path to remove, and both can be set from workflow
// documents and scripts: so the implode path must stay inside the
// application's own folders and a restart of any program but our own must
// pass the signature gate.
#include <cstring>
#include <mutex>

#include "core/core.h"
#include "core/data/dictionary.h"
#include "core/files/path.h"
#include "core/platform/platform-dirs.h"
#include "core/platform/platform-file.h"
#include "core/runtime/log.h"
#include "workflow/app/workflow-app-internal.h"

using workflow::impl::App;
using workflow::impl::WorkflowApp;

namespace {

// The canonical form of an allowed root, without a trailing separator; empty
// when the root is unusable ("/", the home directory, relative, missing).
std::string CanonicalRoot(const std::string& root) {
  if (root.empty() || !Path_IsAbsolute(root)) return {};
  std::string real = Platform_GetRealPath(root.c_str());
  while (real.size() > 1 && real.back() == '/') real.pop_back();
  if (real.empty() || real == "/") return {};
  std::string home = Platform_GetRealPath(Platform_GetUserHome().c_str());
  while (home.size() > 1 && home.back() == '/') home.pop_back();
  if (real == home) return {};
  return real;
}

std::string MacroValue(const WorkflowApp& app, const char* name) {
  const char* value = nullptr;
  int length = 0;
  if (app.macros == nullptr || !Dictionary_GetBufferPtrByKey(app.macros, name, &value, &length)) return {};
  return std::string(value, length);
}

// The canonical path of `path`'s directory joined with its last component,
// which is left unresolved: a link named there is removed, not followed.
std::string CanonicalParentJoin(const std::string& path) {
  if (!Path_IsAbsolute(path)) return {};
  std::string trimmed = path;
  while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
  const size_t slash = trimmed.rfind('/');
  const std::string leaf = trimmed.substr(slash + 1);
  if (leaf.empty() || leaf == "." || leaf == "..") return {};
  const std::string parent = Platform_GetRealPath(slash == 0 ? "/" : trimmed.substr(0, slash).c_str());
  if (parent.empty()) return {};
  return (parent == "/" ? "" : parent) + "/" + leaf;
}

bool IsBelow(const std::string& path, const std::string& root) {
  return !root.empty() && path.size() > root.size() + 1 && path.compare(0, root.size(), root) == 0 &&
         path[root.size()] == '/';
}

// The root the path lies below, or empty when none: the module file's own
// directory (for the module file only), "#localStorage", "#lockDirectory".
std::string RootFor(const WorkflowApp& app, const std::string& path) {
  const std::string resolved = CanonicalParentJoin(path);
  if (resolved.empty()) return {};
  if (!app.module_file.empty() && resolved == CanonicalParentJoin(app.module_file))
    return resolved.substr(0, resolved.rfind('/'));
  for (const char* macro : {"localStorage", "lockDirectory"}) {
    const std::string root = CanonicalRoot(MacroValue(app, macro));
    if (IsBelow(resolved, root)) return root;
  }
  return {};
}

}  // namespace

namespace workflow::impl {

bool Implode_IsAllowed(const WorkflowApp& app, const std::string& path) { return !RootFor(app, path).empty(); }

}  // namespace workflow::impl

bool WorkflowApp_SetRestart(bool restart) {
  App().restart = restart;
  return true;
}
bool WorkflowApp_GetRestart() { return App().restart; }

bool WorkflowApp_SetRestartElevated(bool elevated) {
  App().restart_elevated = elevated;
  return true;
}
bool WorkflowApp_GetRestartElevated() { return App().restart_elevated; }

bool WorkflowApp_SetRestartPath(const char* path) {
  CHECK_POINTER(path);
  if (!Path_IsAbsolute(path)) {
    LOG_ERROR("Restart path is not absolute (%s)", path);
    return false;
  }
  App().restart_path = path;
  return true;
}
const std::string& WorkflowApp_GetRestartPath() { return App().restart_path; }

bool WorkflowApp_SetRestartArguments(const char* arguments) {
  CHECK_POINTER(arguments);
  std::unique_lock hold(workflow::impl::MacroLock());
  App().restart_arguments = arguments;
  return true;
}
const std::string& WorkflowApp_GetRestartArguments() { return App().restart_arguments; }

bool WorkflowApp_AppendRestartArguments(std::string_view text, bool prefix) {
  std::unique_lock hold(workflow::impl::MacroLock());
  std::string& arguments = App().restart_arguments;
  if (!arguments.empty()) arguments += ' ';
  if (prefix) arguments += "--";
  arguments += text;
  return true;
}

bool WorkflowApp_LaunchRestart() {
  const WorkflowApp& app = App();
  if (!app.restart || app.restart_path.empty()) return false;
  return WorkflowApp_LaunchProgram(app.restart_path.c_str(), app.restart_arguments.c_str(),
                                   app.restart_elevated && !WorkflowApp_IsElevated());
}

bool WorkflowApp_LaunchProgram(const char* path, const char* arguments, bool elevated) {
  CHECK_POINTER(path);
  CHECK_POINTER(arguments);
  // Our own file is the program that is running; anything else is checked.
  const std::string module_file = workflow::impl::Hooks().module_file();
  const bool own = !module_file.empty() && module_file == path;
  return workflow::impl::Hooks().launch(path, arguments, elevated, !own);
}

bool WorkflowApp_SetImplodePath(const char* path) {
  CHECK_POINTER(path);
  WorkflowApp& app = App();
  if (*path == '\0') {
    app.implode_path.clear();
    return true;
  }
  if (!workflow::impl::Implode_IsAllowed(app, path)) {
    LOG_ERROR("Implode path refused (%s)", path);
    return false;
  }
  app.implode_path = path;
  return true;
}
const std::string& WorkflowApp_GetImplodePath() { return App().implode_path; }

bool WorkflowApp_Implode() {
  WorkflowApp& app = App();
  if (app.module_file.empty() || !Platform_FileExists(app.module_file.c_str())) return false;
  app.implode_path = app.module_file;
  return true;
}

bool WorkflowApp_RunImplode() {
  const WorkflowApp& app = App();
  if (app.implode_path.empty()) return true;
  // Checked again: the folders named by the configuration may have moved
  // since the path was accepted.
  const std::string root = RootFor(app, app.implode_path);
  if (root.empty()) {
    LOG_ERROR("Implode path refused (%s)", app.implode_path.c_str());
    return false;
  }
  return Platform_RemoveTreeBelow(root.c_str(), CanonicalParentJoin(app.implode_path).c_str());
}
