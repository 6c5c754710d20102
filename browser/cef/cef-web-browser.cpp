/*
 * Starts, runs and ends CEF for this process. Init loads the library, builds the settings from
 * command line and configuration, and lets CEF take over if this is a child process; otherwise it
 * initialises the browser process and registers the content handler. RunMessagePump then blocks
 * until QuitMessagePump is called, and Remove shuts CEF down. The temporary profile directory
 * chosen while filling the settings is remembered until Remove erases it.
 */
#include "browser/cef/cef-web-browser.h"

#include <strings.h>

#include <string>

#include "browser/cef/cef-app.h"
#include "browser/cef/cef-library.h"
#include "browser/cef/cef-string.h"
#include "browser/cef/scheme-handler-factory.h"
#include "browser/cef/scoped-ref.h"
#include "browser/cef-switches.h"
#include "core/data/dictionary.h"
#include "core/files/path-fs.h"
#include "core/platform/platform-dirs.h"
#include "core/runtime/cmdline.h"
#include "core/runtime/debug.h"
#include "core/runtime/log.h"
#include "core/text/str.h"
#include "core/runtime/host-switches.h"
#include "workflow/app/workflow-app.h"

namespace browser::cef {
namespace {

// The API hash and version of the CEF headers this back end is built for.
constexpr char kCefApiHash[] = "608b182407f93c1b172c4aa4361b9713dbb23731";
// Used for the log line only; compatibility is judged by the hash.
constexpr char kCefVersion[] = "144.0.16+g4231b34+chromium-144.0.7559.231";
// cef_get_exit_code after cef_initialize found the user-data directory in
// use by another browser process.
constexpr int kCefExitProfileInUse = 24;

// Empty unless FillSettings chose an incognito directory; Remove erases the directory it names, so
// no lasting profile may be stored here.
std::string& TempRootCache() {
  static std::string path;
  return path;
}

bool IsSet(const char* name) { return CommandLine_IsFieldSet(nullptr, name); }
std::string Value(const char* name) { return CommandLine_GetFieldByName(nullptr, name, 0).value_or(""); }

// Joins the first three version entries with dots: 144, 0 and 16 give "144.0.16" for hostVersion
// and "144" for hostMajorVersion, while hostEngineVersion appends the fourth. Init calls it before
// FillSettings expands the configured strings.
void AddHostMacros(const CefLibraryApi& api) {
  const std::string version = std::to_string(api.version_info(0)) + "." + std::to_string(api.version_info(1)) +
                              "." + std::to_string(api.version_info(2));
  WorkflowApp_AddMacro("host", "CEF");
  WorkflowApp_AddMacro("hostVersion", version.c_str());
  WorkflowApp_AddMacro("hostMajorVersion", std::to_string(api.version_info(0)).c_str());
  WorkflowApp_AddMacro("hostEngineVersion", (version + "." + std::to_string(api.version_info(3))).c_str());
}

// The settings record with the strings it owns; the strings are cleared
// when it goes.
struct Settings {
  cef_settings_t record{};
  Settings() { record.size = sizeof(cef_settings_t); }
  // A string field that FillSettings starts to set must be added to this list, or its buffer
  // leaks.
  ~Settings() {
    for (cef_string_t* field : {&record.browser_subprocess_path, &record.cache_path, &record.root_cache_path,
                                &record.user_agent, &record.accept_language_list})
      CefString_Clear(field);
  }
};

// Fields not set here keep the zero of the record, which CEF reads as its default. The profile
// location is settled last: an explicit cache path or user-data switch wins, then a directory
// derived from the configured name, else CEF's default.
void FillSettings(Settings& settings) {
  cef_settings_t& record = settings.record;
  record.no_sandbox = IsSet(switches::kNoSandbox) ? 1 : 0;
  if (!IsSet(kLogSeverity)) record.log_severity = LOGSEVERITY_DISABLE;
  CefString_Set(&record.accept_language_list, "zz");
  // Every child runs from the helper executable beside the host.
  CefString_Set(&record.browser_subprocess_path,
                Platform_GetModuleFilename(nullptr) + kHelperSuffix);
  // Off-screen browsers need this set before CEF is initialised; it cannot be turned on for a
  // single browser later.
  if (IsSet(kCefWindowless) || WorkflowApp_GetConfigBoolean("cef.offscreenRender").value_or(false))
    record.windowless_rendering_enabled = 1;
  const std::string user_agent = WorkflowApp_ExpandString(WorkflowApp_GetConfig("cef.userAgent"));
  if (!user_agent.empty()) {
    LOG_DEBUG("CEF UserAgent: %s", user_agent.c_str());
    CefString_Set(&record.user_agent, user_agent);
  }
  const std::string cache_path_config = WorkflowApp_GetConfig("cef.cachePath");
  const std::string cache_path = WorkflowApp_ExpandString(cache_path_config);
  if (!cache_path.empty()) {
    LOG_INFO("Running with user data directory '%s'", cache_path_config.c_str());
    if (WorkflowApp_GetConfigBoolean("allowMultipleInstances").value_or(false))
      LOG_WARNING("Manually setting cache path is incompatible with multiple instances");
    CefString_Set(&record.cache_path, cache_path);
  }
  if (WorkflowApp_GetConfigBoolean("cef.persistSessionCookies").value_or(false)) {
    // Session cookies are kept on disk, so without a cache path the option is reported and left
    // off.
    if (cache_path.empty()) {
      LOG_ERROR("cef.cachePath must be specified to enable cef.persistSessionCookies");
    } else {
      record.persist_session_cookies = 1;
    }
  }
  if (!cache_path.empty() || !Value(kUserDataDir).empty()) return;
  const std::string name = WorkflowApp_ExpandString(WorkflowApp_GetConfig("name"));
  if (name.empty()) return;
  std::string directory = GetUserDataDirectory(name);
  // A new GUID per run gives each instance its own directory, so it cannot collide with the
  // profile another process holds. The path is noted for Remove before CEF creates anything in it.
  if (IsSet(kCefIncognito)) {
    directory += "-incognito-" + String_Guid(false);
    TempRootCache() = directory;
    LOG_WARNING("Unable to run multiple CEF instances, CEF runs with temporary user data directory '%s'",
                directory.c_str());
  }
  CefString_Set(&record.root_cache_path, directory);
  LOG_INFO("Running incognito mode with user data directory '%s'", directory.c_str());
}

// Hands one more reference of the application object to CEF.
cef_app_t* Share(const ScopedRefPtr<cef_app_t>& app) { return ScopedRefPtr<cef_app_t>::Share(app.get()).release(); }

}  // namespace

// True only when CEF is initialised in the browser process. False covers a failed start, a child
// process that has finished its work and a requested restart; the exit code and the restart flag
// tell the last two apart.
bool CEFWebBrowser::Init() {
  if (!CefLibrary_Loader().Load()) {
    LOG_ERROR("Failed to load CEF library");
    return false;
  }
  const CefLibraryApi& api = CefLibrary_Api();
  const char* hash = api.api_hash(999999, 0);
  // A mismatch is logged and the start goes on; a null hash is tested first because strcasecmp
  // cannot take it.
  if (hash == nullptr || strcasecmp(hash, kCefApiHash) != 0)
    LOG_ERROR("CEF library is incompatible with required one");
  LOG_INFO("CEF %s", kCefVersion);
  const bool child = IsSet(switches::kType);
  if (!child) AddHostMacros(api);

  Settings settings;
  FillSettings(settings);
  const auto [argc, argv] = core::Arguments::Get();
  const cef_main_args_t args{argc, const_cast<char**>(argv)};
  // This reference lasts for the whole of Init. CEF takes over one reference with each object
  // passed to it, so both calls below get their own through Share.
  const ScopedRefPtr<cef_app_t> app(CEFApp::Get());

  // In the browser process this returns -1 at once. In a child it runs the child's whole work and
  // returns its exit code, so the caller must not go on to open windows.
  const int result = api.execute_process(&args, Share(app), nullptr);
  if (result != -1) {
    Debug_SetExitCode(result);
    if (result == 0) {
      LOG_INFO("Exit Code - %d (CEF)", result);
    } else {
      LOG_ERROR("Exit Code - %d (CEF)", result);
    }
    return false;
  }
  // Nonzero is success here, unlike the exit codes above.
  if (api.initialize(&args, &settings.record, Share(app), nullptr) != 0) {
    // Stays null when there is no configuration or no "cef" section, and is passed on as such. A
    // failed registration is logged, but CEF is running by then, so Init still succeeds.
    void* cef_config = nullptr;
    if (void* config = WorkflowApp_GetConfigHandle()) Dictionary_GetDictionaryByKey(config, "cef", &cef_config);
    if (!SchemeHandlerFactory::Register(cef_config)) LOG_ERROR("Failed to register the CEF content handler");
    return true;
  }
  const int code = api.get_exit_code();
  // The profile is held by another process: asks for a restart with the incognito switch, which
  // makes FillSettings pick a private directory. If the switch is already set, the error is
  // reported instead, so the process cannot restart forever.
  if (code == kCefExitProfileInUse && !IsSet(kCefIncognito)) {
    WorkflowApp_AppendRestartArguments(kCefIncognito, true);
    WorkflowApp_SetRestart(true);
    return false;
  }
  LOG_ERROR("Failed to initialize CEF (%d)", code);
  return false;
}

bool CEFWebBrowser::Remove() {
  // CEF must be shut down on the thread that initialised it, so on any other thread the call is
  // skipped.
  if (CefLibrary_Loader() && CefLibrary_Api().currently_on(TID_UI)) CefLibrary_Api().shutdown();
  std::string& temp = TempRootCache();
  if (!temp.empty()) {
    int error = 0;
    // Erased after the shutdown, since CEF keeps files open in its profile while running. A
    // failure is ignored, and clearing the path makes a second call do nothing here.
    Path_EraseDirectory(temp.c_str(), 1, &error);
    temp.clear();
  }
  return true;
}

// Blocks in CEF's loop until it is told to quit; false means that no library is loaded and nothing
// was run.
bool CEFWebBrowser::RunMessagePump() {
  if (!CefLibrary_Loader()) return false;
  CefLibrary_Api().run_message_loop();
  return true;
}

// Asks the loop to end and returns without waiting for it; without a library there is no loop,
// which also counts as success.
bool CEFWebBrowser::QuitMessagePump() {
  if (CefLibrary_Loader()) CefLibrary_Api().quit_message_loop();
  return true;
}

// Refers to the live static string, so the text becomes empty once Remove has run.
const std::string& CEFWebBrowser::TempRootCachePath() { return TempRootCache(); }

}  // namespace browser::cef
