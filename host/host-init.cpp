// Host start-up: the subsystems in their fixed order, then as far as the
// process's role goes.
#include <cstdio>
#include <cstdlib>
#include <string>

#include <unistd.h>

#include "browser/cef/cef.h"
#include "core/aio/asyncfile.h"
#include "core/aio/asyncsocket.h"
#include "core/aio/meter.h"
#include "core/data/dictionary.h"
#include "core/core.h"
#include "core/files/path-fs.h"
#include "core/files/path.h"
#include "core/interop/coreinterop.h"
#include "core/interop/interop.h"
#include "core/notify/notification.h"
#include "core/platform/platform-dirs.h"
#include "core/platform/platform-file.h"
#include "core/platform/platform-info.h"
#include "core/platform/platform-init.h"
#include "core/runtime/cmdline.h"
#include "core/runtime/debug.h"
#include "core/runtime/log-last-error.h"
#include "core/runtime/log.h"
#include "core/threads/eventqueue.h"
#include "core/threads/thread.h"
#include "core/web/analytics.h"
#include "core/web/socket.h"
#include "core/web/webget-proxy.h"
#include "core/web/webget.h"
#include "host/crash-report.h"
#include "host/host-internal.h"
#include "host/host-loop.h"
#include "host/host.h"
#include "host/os-version.h"
#include "host/progress-dialog.h"
#include "base/repository/base-interop.h"
#include "core/runtime/host-switches.h"
#include "quorvex/proxy-config.h"
#include "quorvex/quorvex.h"
#include "core/ui/native-ui.h"
#include "skin/l10n/l10n.h"
#include "skin/app/skin-app.h"
#include "skin/files/skin-file.h"
#include "skin/content/skin-handler.h"
#include "skin/script/skin-interop.h"
#include "skin/content/skin-request.h"
#include "workflow/manager/manager.h"
#include "core/trust/authenticate.h"
#include "core/trust/executable.h"
#include "core/web/webpool.h"
#include "workflow/app/workflow-app.h"

using host::impl::State;
using host::impl::Step;

namespace {

constexpr char kVersion[] = "8.0.43";

// How long a worker waits for its peer's URL on standard input.
constexpr double kEndPointInputSeconds = 10.0;

bool IsSet(const char* name) { return CommandLine_IsFieldSet(nullptr, name); }

std::string Value(const char* name) { return CommandLine_GetFieldByName(nullptr, name, 0).value_or(""); }

// The --skin path as the host attaches it; empty without the switch.
std::string SkinSwitchPath() {
  std::string skin = Value(switches::kSkin);
  if (skin.empty()) return skin;
  Path_Resolve(skin);
  Path_FixSlash(skin, false);
  return skin;
}

// The skin a failed start names: the one attached, else the one asked for.
std::string SkinForMessages() {
  if (SkinFile_IsAttached()) return SkinFile_GetAttachedPath();
  const std::string skin = SkinSwitchPath();
  return skin.empty() ? State().bundle_path : skin;
}

// A failed check ends start-up with exit code 1: the tear-down still runs
// the application's removal, so a pending restart or implode happens. The
// user hears why on standard error, with or without a log: the skin's path
// and the error logged last, which names what failed.
bool FailStartup() {
  const std::string reason = Log_GetLastError();
  std::fprintf(stderr, "tarnex: cannot start %s: %s\n", SkinForMessages().c_str(),
               reason.empty() ? "start-up failed" : reason.c_str());
  WorkflowApp_SetExitCode(1);
  host::impl::AppRemove();
  return false;
}

void ReportUnknownSwitches() {
  for (char* argument : *core::CommandLine(nullptr)) {
    const std::string_view name = CommandLine_GetFieldName(argument);
    if (name.empty() || host::impl::IsKnownSwitch(name)) continue;
    const std::string text(name);
    std::fprintf(stderr, "tarnex: unknown switch --%s (kept)\n", text.c_str());
    LOG_WARNING("Unknown switch --%s", text.c_str());
  }
}

void StartCoreServices() {
  Step("NativeUI_Init");
  NativeUI_Init();
  NativeUI_MessageBoxOverride(skin::L10N::MessageBox);
  Step("Platform_Init");
  Platform_Init();
  Step("Authenticate_Init");
  Authenticate_Init();
  Step("Thread_Init");
  Thread_Init();
  Step("Meter_Init");
  core::Meter::Init();
  Step("NotificationCenter_Init");
  NotificationCenter_Init();
  Step("Interop_Init");
  Interop_Init();
  Step("Socket_Init");
  Socket_Init();
  Step("WebGet_Init");
  WebGet_Init();
  Step("EventQueue_Init");
  EventQueue_Init();
  // Held for the life of the host: wake-ups from other threads are always
  // queued to the main thread then, never run on the thread that signals.
  State().main_context_acquired = HostLoop_AcquireMainContext();
  Thread_SetUnhandledSignal(Host_PlatformMainThreadSignal);
}

void ApplyDeveloperSwitches(const std::string& module_path) {
  if (!host::impl::DeveloperSwitchesApply(module_path)) return;
  if (IsSet(switches::kDisableSecurity)) WorkflowApp_SetSecurityEnabled(false);
  State().devtools_requested = IsSet(switches::kDevTools);
}

bool StartBrowserChild() {
  const std::string type = Value(switches::kType);
  if (!type.empty() && (type == "renderer" || !host::CrashReport::HasUnsentDumps())) {
    // Analytics is started switched off: a child sends nothing itself.
    core::Analytics::Get().Startup();
    core::Analytics::Get().SetEnabled(false);
    host::CrashReport::Init("", false);
  }
  Step("WebBrowser_Init cef");
  return WebBrowser_Init(browser::cef::GetInterface());
}

// The bundle beside the program, then the program's own skin store
// (".skinstore"), then --skin; no skin at all is reported by the checks.
void AttachSkin(const std::string& bundle_path) {
  if (SkinFile_Attach(bundle_path.c_str())) return;
  const std::string module_path = Platform_GetModuleFilename(nullptr);
  if (module_path != bundle_path && SkinFile_Attach(module_path.c_str())) return;
  const std::string skin = SkinSwitchPath();
  if (skin.empty()) return;
  if (!Path_DirectoryExists(skin.c_str()) && Executable_IsValid(skin.c_str()))
    Executable_SetCurrentModuleAppPath(skin.c_str());
  SkinFile_Attach(skin.c_str());
}

// Why the skin at `path` did not attach.
const char* SkinFailure(const std::string& path) {
  if (!Path_Exists(path.c_str())) return "no such file or folder";
  if (Path_IsDirectory(path.c_str())) return "the folder cannot be opened";
  return "neither a folder nor a skin archive (zip)";
}

bool RunChecks(void* config) {
  if (!SkinFile_IsAttached()) {
    if (const std::string skin = SkinSwitchPath(); skin.empty()) {
      LOG_ERROR("Failed to load the embedded skin resources");
    } else {
      LOG_ERROR("Failed to load the skin (%s: %s)", skin.c_str(), SkinFailure(skin));
    }
    NativeWindow_MessageBox(nullptr, "Unable to load skin", "Host", 16);
    return false;
  }
  if (!host::CheckOsMinVersion()) {
    LOG_ERROR("This system does not meet the minimum OS version requirements");
    NativeWindow_MessageBox(nullptr, "Host_UnsupportedOsVersion", "Host", 16);
    return false;
  }
  Step("LoadConfig");
  if (!skin::SkinApp::Get().LoadConfig(config)) return false;
  if (IsSet(switches::kElevated) && !Platform_IsElevated()) {
    LOG_ERROR("Failed to restart this application with elevated privileges");
    NativeWindow_MessageBox(nullptr, "Host_ElevationFail", "Host", 16);
    return false;
  }
  return true;
}

void AddScriptClasses(const std::string& bundle_path) {
  const char* name = bundle_path.c_str();
  Interop_Add(name, nullptr, nullptr, CoreInterop_CreateInstance, nullptr, nullptr);
  Interop_Add(name, nullptr, nullptr, BaseInterop_CreateInstance, nullptr, nullptr);
  Interop_Add(name, nullptr, nullptr, WorkflowInterop_CreateInstance, nullptr, nullptr);
  Interop_Add(name, SkinInterop_Init, SkinInterop_Remove, SkinInterop_CreateInstance, nullptr, nullptr);
}

void RunCrashReporter() {
  const std::string id = Value(switches::kCrashId);
  if (id.empty()) {
    LOG_ERROR("Crash report id not specified");
    WorkflowApp_SetExitCode(1);
    return;
  }
  // The id becomes a file name: anything but a plain id touches nothing.
  if (!host::CrashReport::IsValidId(id)) {
    LOG_ERROR("Crash report id is not valid");
    WorkflowApp_SetExitCode(1);
    return;
  }
  if (IsSet(switches::kCrashAutoSend)) {
    host::CrashReport::SendDump(id.c_str());
  } else if (NativeWindow_MessageBox(nullptr, "Crash_Message", "Crash_Title", 0x1034) == 6) {
    host::CrashReport::SendDump(id.c_str());
  } else {
    host::CrashReport::DeleteDump(id.c_str());
  }
}

bool WebBrowserInit(bool cef_enabled, bool native_fallback, const WebBrowserInterface* platform_table) {
  if (cef_enabled) {
    Step("WebBrowser_Init cef");
    if (WebBrowser_Init(browser::cef::GetInterface())) return true;
    // Without the fallback a failed CEF start ends start-up (exit 1).
    if (!native_fallback) return false;
  }
  if (platform_table == nullptr) {
    LOG_ERROR("Native webview failed to load");
    return false;
  }
  Step("WebBrowser_Init platform");
  return WebBrowser_Init(platform_table);
}

bool InitContent(bool cef_enabled, bool external_paths) {
  if (!cef_enabled || external_paths) {
    skin::SkinHandler::access_level_ = cef_enabled ? skin::kSkinContentAccessFiles : skin::kSkinContentAccessAll;
    if (!SkinApp_StartWebServer(true)) return false;
    LOG_INFO("Skin content address (%s)", SkinApp_GetContentUrl().c_str());
    return true;
  }
  WorkflowApp_AddMacro("#contentUrl", SkinApp_GetContentUrl().c_str());
  return true;
}

bool StartInteractive(void* config) {
  Step("SkinApp_CheckForSingleInstance");
  if (!SkinApp_CheckForSingleInstance(host::impl::PostCommandLineParams)) {
    // Another instance took over this command line: a normal end.
    host::impl::AppRemove();
    return false;
  }
  Step("Host_PlatformInit");
  const WebBrowserInterface* platform_table = Host_PlatformInit();
  // The window's loop sleeps while nothing is due; an idle web pool need
  // not pass once a second to wake it.
  core::WebPool::Get().SetSleepWhenIdle(true);
  void* external_paths = nullptr;
  Step("InitContent");
  // External paths may be a list or a dictionary of patterns.
  const bool has_external_paths = Dictionary_GetListByPath(config, "webServer.externalPaths", &external_paths) ||
                                  Dictionary_GetDictionaryByPath(config, "webServer.externalPaths", &external_paths);
  if (!InitContent(SkinApp_GetCEFEnabled(), has_external_paths))
    return FailStartup();
  if (State().devtools_requested) {
    void* container = nullptr;
    void* item = nullptr;
    if (!Dictionary_ItemFindByPath(config, "showDeveloperTools", &container, &item))
      Dictionary_SetBooleanByPath(config, "showDeveloperTools", true);
  }
  if (!WebBrowserInit(SkinApp_GetCEFEnabled(), SkinApp_GetCEFNativeFallback(), platform_table)) return FailStartup();
  return true;
}

bool StartWindowAndRole() {
  const std::string window_config = WorkflowApp_ExpandString(WorkflowApp_GetConfig("startupWindowConfig"));
  Step("SkinApp_OpenWindow");
  const std::string window = SkinApp_OpenWindow(window_config.c_str());
  const host::impl::Role role = State().role;
  if (role.worker || role.self_update) {
    WorkflowApp_AddMacro("#contentUrl", SkinApp_GetContentUrl().c_str());
    if (role.worker && role.self_update) {
      LOG_ERROR("Misconfigured self-update process");
      return FailStartup();
    }
    if (role.worker && (Value(switches::kWfEndpoint).empty() || State().peer_missing)) {
      // Without its peer's address the worker would poll for ever.
      LOG_ERROR("Workflow worker started without an end point");
      return FailStartup();
    }
    if (role.self_update) {
      host::ProgressDialog::Start("Host", "Host_SelfUpdating");
      LOG_INFO("Applying self-update");
      const std::string name = WorkflowApp_GetConfig("selfUpdateWorkflow", "selfupdate.yaml");
      const std::string url = WorkflowApp_ExpandString("{contentUrl}" + name);
      Step("WorkflowManager_Add");
      WorkflowManager_Add(url.c_str(), nullptr, nullptr);
    }
  } else {
    // The interactive application is its window: without one (its
    // configuration missing or broken) the start failed.
    if (window.empty()) return FailStartup();
    SkinApp_CreateLocalStorage();
    NotificationCenter_FireAfterDelayWithJSON("SkinApp", "OpenWindow", SkinApp_GetInstanceId(), 0,
                                              "{\"skinWindow\":\"%s\"}", window.c_str());
  }
  Step("SkinApp_Start");
  if (!SkinApp_Start(kVersion)) return FailStartup();
  return true;
}

// The system's proxy settings at start-up, without passwords or query
// tokens.
void LogProxySettings() {
  if (proxy_config_get_auto_discover()) LOG_INFO("Proxy Auto Discover: true");
  const auto log = [](const char* format, char* text) {
    if (text != nullptr) LOG_INFO(format, WebGetProxy_TextForLog(text).c_str());
    free(text);
  };
  log("Proxy: %s", proxy_config_get_proxy("http"));
  log("Proxy Bypass List: %s", proxy_config_get_bypass_list());
  log("Proxy Auto-Config url: %s", proxy_config_get_auto_config_url());
}

}  // namespace

namespace host::impl {

// A release build ignores the developer switches, as does a signed
// executable: they turn off every signature check.
bool DeveloperSwitchesApply(const std::string& module_path) {
#ifdef TARNEX_DEVELOPER_SWITCHES
  return Platform_FileExists(module_path.c_str()) && !Executable_HasCertificate(module_path.c_str());
#else
  return false;
#endif
}

}  // namespace host::impl

bool Host_Init(const char* bundle_path, int initial_flags) {
  host::impl::HostState& state = State();
  state.role = host::impl::RoleFromCommandLine();
  const host::impl::Role role = state.role;

  int flags = initial_flags | Debug_BuildInitFlags(nullptr);
  if (role.browser_child && !IsSet(switches::kNoSandbox)) {
    flags &= ~kDebugFlagLog;
    flags |= kDebugFlagCmdLine;
  }
  Debug_Init("host.developer.log", kVersion, flags);
  if (role.browser_child) Log_CacheUntilError();
  ReportUnknownSwitches();
  StartCoreServices();

  const std::string module_path = Platform_GetModuleFilename(nullptr);
  state.bundle_path = bundle_path != nullptr && *bundle_path != '\0' ? bundle_path : module_path;
  ApplyDeveloperSwitches(module_path);
  if (role.browser_child) return StartBrowserChild();

  Step("AsyncFile_Init");
  AsyncFile_Init();
  AsyncSocket_Init();
  quorvex_global_init();
  LogProxySettings();
  Step("SkinFile_Init");
  SkinFile_Init();
  Host_PlatformCheckForLegacyUpdates();
  Debug_ConsoleControlOverride(host::impl::ConsoleControlOverride);
  Host_PlatformInstallQuitSignals();

  // A worker's peer URL on standard input: read before anything waits on
  // the end point (the host wrote the line right after the launch).
  std::string peer_url;
  if (role.worker && Value(switches::kWfEndpoint) == "-")
    state.peer_missing = !host::impl::ReadEndPointLine(STDIN_FILENO, kEndPointInputSeconds, &peer_url);

  Step("WorkflowApp_InitMinimal");
  WorkflowApp_InitMinimal(nullptr);
  if (!peer_url.empty()) WorkflowApp_SetPeerEndPointURL(peer_url.c_str());
  void* config = WorkflowApp_GetConfigHandle();
  for (const auto& [name, value] : host::impl::BuildEnvironmentMacros(Executable_GetInfoValue("Environment")))
    WorkflowApp_AddMacro(name.c_str(), value.c_str());

  Step("WorkflowManager_Init");
  WorkflowManager_Init();
  WorkflowManager_SetWillLoadCallback(nullptr, host::impl::WorkflowManagerWillLoadCallback);
  Step("SkinApp_Init");
  SkinApp_Init();
  SkinApp_SetConfigLoadedCallback(nullptr, host::impl::ConfigLoadedCallback);
  SkinApp_WebServerSetListenChangedCallback(nullptr, host::impl::WebServerListenChangedCallback);
  if (role.worker) SkinApp_SetAllowMultipleInstances(false);

  const std::string restart_arguments = host::impl::RestartArguments(*core::CommandLine(nullptr));
  if (!restart_arguments.empty()) WorkflowApp_AppendRestartArguments(restart_arguments, false);

  Step("SkinFile_Attach");
  AttachSkin(state.bundle_path);
  Step("Checks");
  if (!RunChecks(config)) {
    // A configuration that asks for an elevated restart fails its load as
    // well: that process ends normally and the restart follows.
    if (!WorkflowApp_GetRestart()) return FailStartup();
    host::impl::AppRemove();
    return false;
  }

  Step("Interop_Add");
  AddScriptClasses(state.bundle_path);
  if (const std::string proxy = Value(switches::kProxy); !proxy.empty()) proxy_config_set_proxy_override(proxy.c_str());
  if (const std::string wpad = Value(switches::kProxyWpad); !wpad.empty())
    proxy_config_set_auto_config_url_override(wpad.c_str());

  // Before anything can start JavaScriptCore (the proxy auto-config
  // executor, the web view), which chains its fault handlers to the ones
  // installed before it. The sender reports nothing of its own.
  if (!role.crash_reporter) {
    Step("CrashReport_Init");
    host::CrashReport::Init("", false);
  }
  if (role.crash_reporter) {
    Step("CrashReport_Send");
    RunCrashReporter();
    return false;
  }
  if (role.interactive() && !StartInteractive(config)) return false;
  return StartWindowAndRole();
}
