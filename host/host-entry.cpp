// The process entry of tarnex and the small host entry points.
#include "host/host-entry.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "browser/web-browser.h"
#include "core/platform/platform-dirs.h"
#include "core/runtime/cmdline.h"
#include "host/crash-report.h"
#include "host/host-internal.h"
#include "host/host-loop.h"
#include "host/host.h"
#include "core/runtime/host-switches.h"
#include "skin/app/skin-app.h"
#include "workflow/manager/manager.h"
#include "core/trust/executable.h"
#include "workflow/app/workflow-app.h"

namespace {

// Takes the process from its arguments to its exit code. Host_Main parses the command line, adds
// the embedded one, starts the host with the bundle found beside the program, runs the message
// pump if that succeeded, and tears down either way. While the host runs, Host_Process does one
// round of work for the subsystems and Host_GetNextPassTime tells when the next is due. The
// command line must exist before the help check and the role lookup, and the exit code is read
// last.
constexpr char kUsage[] =
    "Usage: tarnex [switches]\n"
    "\n"
    "Runs the application in the skin next to the program (app.bundle) or named by --skin.\n"
    "\n"
    "Roles:\n"
    "  (none)                     the interactive application\n"
    "  --wfworker --wfendpoint=U  a workflow worker serving the application at end point U\n"
    "  --wfselfupdate             runs the self-update workflow and ends\n"
    "  --crashreport --crashid=I  sends or deletes crash report I\n"
    "  --type=T                   a browser child process\n"
    "\n"
    "Common switches:\n"
    "  --skin=DIR                 the skin directory\n"
    "  --debug[=LEVEL] --window   log, also to the console\n"
    "  --elevated                 the process must run with administrator rights\n"
    "  --proxy=P --proxy-wpad=U   proxy overrides\n"
    "  --help, -h                 this text\n";

// The application bundle beside the program (a skin directory or a skin
// store file); empty when there is none.
std::string BundlePath() {
  const std::string candidate = Platform_GetModuleDirectory(nullptr) + "app.bundle";
  std::error_code error;
  // The overloads taking an error_code do not throw, so a missing or unreadable path simply counts
  // as unusable. Host_Init replaces the resulting empty path with the program's own.
  const bool usable = std::filesystem::is_directory(candidate, error) || std::filesystem::is_regular_file(candidate, error);
  return usable ? candidate : std::string();
}

// "--help", or "-h" as most programs take it (the command line reads only
// "--" switches).
bool AsksForHelp(int argc, char** argv) {
  if (CommandLine_IsFieldSet(nullptr, switches::kHelp)) return true;
  for (int i = 1; i < argc; ++i)
    if (std::strcmp(argv[i], "-h") == 0) return true;
  return false;
}

}  // namespace

bool Host_IsRunning() { return SkinApp_IsRunning(); }

bool Host_Shutdown() {
  SkinApp_SetShutdown(true);
  return true;
}

// The order matters: a code recorded in the host state wins over the workflow application's, which
// is asked only when neither field is set.
int Host_GetExitCode() {
  const host::impl::HostState& state = host::impl::State();
  if (state.final_exit_code) return *state.final_exit_code;
  if (state.removed_exit_code) return *state.removed_exit_code;
  return WorkflowApp_GetExitCode();
}

// All four subsystems get their turn in each round, but only the skin application's result reaches
// the caller.
bool Host_Process() {
  host::CrashReport::Process();
  WorkflowApp_Process();
  WorkflowManager_Process();
  return SkinApp_Process();
}

// The earliest due time wins: with 5.0, 3.5, 9.0 and 4.0 the next pass is at 3.5.
double Host_GetNextPassTime(double now) {
  double next = host::CrashReport::NextProcessTime();
  next = std::min(next, WorkflowApp_GetNextProcessTime(now));
  next = std::min(next, WorkflowManager_GetNextProcessTime(now));
  next = std::min(next, SkinApp_GetNextProcessTime(now));
  return next;
}

// Workers and self-updates use the polling loop, whose argument is true only for a self-update;
// other roles run the browser's pump.
bool Host_RunMessagePump() {
  if (!WorkflowApp_IsWorker() && !WorkflowApp_IsSelfUpdate()) return WebBrowser_RunMessagePump();
  return HostLoop_RunPolling(WorkflowApp_IsSelfUpdate());
}

int Host_Main(int argc, char** argv) {
  CommandLine_Init(argc, argv);
  if (AsksForHelp(argc, argv)) {
    std::fputs(kUsage, stdout);
    CommandLine_Remove();
    return 0;
  }
  // Appended after the help check and before Host_Init, which derives the role from the command
  // line, so embedded switches can choose the role.
  if (const std::optional<std::string> embedded = Executable_GetCommandLine(""); embedded && !embedded->empty())
    CommandLine_Append(embedded->c_str());
  const std::string bundle = BundlePath();
  // False is not always a failure: a crash reporter or a second instance also ends here. The URL
  // list is complete before the first OpenUrl call, so switches appended by that call do not
  // disturb the walk over the arguments.
  if (Host_Init(bundle.c_str(), 0)) {
    // A URL of a scheme the program is registered for arrives as an
    // argument (the desktop entry's %u): it takes the application's road.
    for (const std::string& url : host::impl::UrlsToOpen(*core::CommandLine(nullptr), Executable_GetUrlSchemes()))
      host::impl::OpenUrl(url);
    Host_RunMessagePump();
  }
  Host_Remove();
  CommandLine_Remove();
  return Host_GetExitCode();
}
