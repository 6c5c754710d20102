// Entry of the browser subprocess executables "tarnex Helper" and "tarnex
// Helper (Renderer)": CEF starts its child processes from them with
// "--type". Logging, analytics and crash reporting are set up as in a
// browser child of the host, the CEF library is loaded from beside the
// executable, and the process is handed to the CEF back end, which runs the
// child to its end.
#include <optional>
#include <string>

#include "browser/cef/cef.h"
#include "browser/cef/cef-library.h"
#include "core/aio/meter.h"
#include "core/runtime/cmdline.h"
#include "core/runtime/debug.h"
#include "core/threads/thread.h"
#include "core/trust/executable.h"
#include "core/web/analytics.h"
#include "helper/host-log-directory.h"
#include "host/crash-report.h"
#include "core/runtime/host-switches.h"

int main(int argc, char** argv) {
  CommandLine_Init(argc, argv);
  if (const std::optional<std::string> embedded = Executable_GetCommandLine(""); embedded && !embedded->empty())
    CommandLine_Append(embedded->c_str());
  helper::HostLogDirectory_Install();
  int flags = Debug_BuildInitFlags(nullptr) | kDebugFlagCmdLine;
  // Only a child without the sandbox may write its log file.
  if (!CommandLine_IsFieldSet(nullptr, switches::kNoSandbox)) flags &= ~kDebugFlagLog;
  Debug_Init("host.developer.log", "8.0.43", flags);
  Thread_Init();
  core::Meter::Init();
  core::Analytics& analytics = core::Analytics::Get();
  analytics.Startup();
  analytics.SetEnabled(false);
  host::CrashReport::Init("", false);
  // Linux has no CEF sandbox library to enter: the sandbox step passes.
  if (!browser::cef::CefLibrary_Loader().Load()) return 1;
  if (!WebBrowser_Init(browser::cef::GetInterface())) return Debug_ExitCode();
  // Started without "--type": CEF ran as a browser process; down at once.
  WebBrowser_Remove();
  host::CrashReport::Remove();
  analytics.Shutdown();
  core::Meter::Remove();
  Thread_Remove();
  const int exit_code = Debug_Remove();
  CommandLine_Remove();
  return exit_code;
}
