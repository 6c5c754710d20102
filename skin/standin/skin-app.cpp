/*
 * Runs the skin from one process-wide state object that the functions below share. SkinApp_Init
 * comes first, LoadConfig then fills the caller's configuration, and SkinApp_Start lets the passes
 * of SkinApp_Process pump the windows that SkinApp_OpenWindow added. A window leaves the list only
 * in such a pass or in SkinApp_Remove, while closing is queued as an event. The single-instance
 * tracker works both ways: the first instance reads command lines from it during its passes, and a
 * later one writes its own to it.
 */
#include "skin/skin-app.h"

#include <algorithm>
#include <cctype>
#include <memory>
#include <string>
#include <vector>

#include "core/core.h"
#include "core/data/dictionary.h"
#include "core/desktop/apptrack.h"
#include "core/files/path-fs.h"
#include "core/formats/json.h"
#include "core/formats/mime.h"
#include "core/formats/yaml.h"
#include "core/interop/interop.h"
#include "core/notify/notification.h"
#include "core/platform/platform-info.h"
#include "core/runtime/cmdline.h"
#include "core/runtime/log.h"
#include "core/runtime/printable.h"
#include "core/runtime/time.h"
#include "core/text/base32.h"
#include "core/text/str.h"
#include "core/threads/eventqueue.h"
#include "core/trust/authenticate-switch.h"
#include "skin/native-ui.h"
#include "skin/skin-file.h"
#include "skin/standin/skin-file-internal.h"
#include "skin/standin/skin-window.h"
#include "workflow/app/workflow-app.h"

namespace {

enum State : uint8_t { kNone = 0, kInitialised, kWebServerStarting, kWebServerListening, kRunning, kFinished };

// Holds the whole state of the application. It is also the tracker's observer, so data from other
// instances arrives in OnData.
struct SkinAppState : core::AppTrack::Observer {
  void OnData(std::string_view data) override;

  core::Trackable id;
  // Borrowed from the caller of LoadConfig, who has to keep it alive until SkinApp_Remove clears
  // this pointer.
  void* config = nullptr;
  State state = kNone;
  std::string local_storage;
  std::string content_url;
  std::vector<std::unique_ptr<skin::SkinWindow>> windows;
  bool cef_enabled = false;
  bool cef_native_fallback = false;
  // Set while a pass runs, so that a nested SkinApp_Process does not pump the windows again.
  bool processing = false;
  bool single_instance_check = true;
  bool remove_local_storage = false;
  bool shutdown_requested = false;
  void* config_loaded_user = nullptr;
  skin::SkinAppConfigLoadedFunc config_loaded = nullptr;
  std::unique_ptr<core::AppTrack> tracker;
};

// Never destroyed: nothing of it may run after the core is gone at exit.
SkinAppState& App() {
  static SkinAppState* app = new SkinAppState();
  return *app;
}

// A null dictionary, a missing key and a stored false all read as false, so each option read this
// way is off unless set.
bool GetConfigBoolean(void* dictionary, const char* path) {
  bool value = false;
  return dictionary != nullptr && Dictionary_GetBooleanByPath(dictionary, path, &value) && value;
}

std::string GetConfigString(void* dictionary, const char* path) {
  if (dictionary == nullptr) return {};
  return Dictionary_GetStringByPath(dictionary, path).value_or("");
}

bool IsSwitchSet(const char* name) {
  const char* line = CommandLine_Get();
  return line != nullptr && CommandLine_IsFieldSet(line, name);
}

// Parses a skin document by its media type (JSON, or YAML) into `document`.
bool LoadDocument(const char* name, void* document) {
  std::string text;
  if (!SkinFile_ReadText(name, &text)) return false;
  const core::Mime::MediaType& type = core::Mime::Find(name);
  if (std::string_view(type.subtype) == "json") return core::JSON(document).Load(std::string_view(text));
  if (std::string_view(type.subtype) == "x-yaml") return core::YAML(document).Load(std::string_view(text));
  // A name of any other media type fails here, although its text was read.
  return false;
}

// Only text that parses is announced; anything else is dropped with a warning and the sender is
// not told.
void SkinAppState::OnData(std::string_view data) {
  void* arguments = Dictionary_Create();
  if (core::JSON(arguments).Load(data)) {
    NotificationCenter_FireAfterDelay("SkinApp", "NewCommandLine", id.GetId(), 0, arguments);
  } else {
    LOG_WARNING("Ignoring a command line from another instance that is not a JSON object");
  }
  Dictionary_Release(&arguments);
}

bool CloseAllWindowsEvent(void* user, void*) {
  // The list itself is not changed here: SkinApp_Process erases a window once its Process answers
  // false.
  for (auto& window : static_cast<SkinAppState*>(user)->windows) window->Close();
  return true;
}

// "WorkflowApp"/"Shutdown": a forced shutdown takes over the restart
// settings and closes every window.
bool OnShutdown(void* user, const char*, const char*, const char*, void* arguments) {
  SkinAppState& app = *static_cast<SkinAppState*>(user);
  if (arguments == nullptr || !GetConfigBoolean(arguments, "force")) return true;
  // Only noted here; SkinApp_RemoveLocalStorage does the erasing when it is called later.
  app.remove_local_storage = GetConfigBoolean(arguments, "removeLocalStorage");
  WorkflowApp_SetRestart(GetConfigBoolean(arguments, "restart"));
  WorkflowApp_SetRestartElevated(GetConfigBoolean(arguments, "restartElevated"));
  const auto& path = Dictionary_GetStringByKey(arguments, "restartPath");
  if (path) WorkflowApp_SetRestartPath(path->c_str());
  const auto& restart_arguments = Dictionary_GetStringByKey(arguments, "restartArguments");
  if (restart_arguments) WorkflowApp_SetRestartArguments(restart_arguments->c_str());
  if (GetConfigBoolean(arguments, "selfUpdate")) {
    // Follows the setting of "restartArguments" so that it adds to them. A file id "abc" gives
    // "--debugfileid=abc.selfupdate --wfselfupdate"; an empty id drops the dot and gives
    // "--debugfileid=selfupdate --wfselfupdate".
    const std::string file_id = WorkflowApp_GetCommandFieldByName("debugfileid");
    WorkflowApp_AppendRestartArguments(
        "--debugfileid=" + file_id + (file_id.empty() ? "" : ".") + "selfupdate --wfselfupdate", false);
  }
  SkinApp_CloseAllWindows();
  return true;
}

}  // namespace

namespace skin {

SkinApp& SkinApp::Get() {
  static SkinApp app;
  App();
  return app;
}

bool SkinApp::LoadConfig(void* config) {
  CHECK_POINTER(config);
  SkinAppState& app = App();
  app.config = config;
  // The defaults go in before the config-loaded callback runs, so that values it writes into
  // `config` replace them.
  Dictionary_SetBooleanByKey(config, "allowMultipleInstances", false);
  Dictionary_SetStringByKey(config, "name", "Korvane Host");
  Dictionary_SetStringByKey(config, "startupWindowConfig", "main.json");
  Interop_SetConfigHandle(config);

  void* document = Dictionary_Create();
  Dictionary_SetCaseSensitive(document, false);
  Dictionary_SetAllowDuplicates(document, false);
  const char* format = nullptr;
  std::string text;
  bool parsed = false;
  // "app.yaml" is tried only when "app.json" cannot be read. An "app.json" that is read but does
  // not parse fails the load without a second try.
  if (SkinFile_ReadText("app.json", &text)) {
    format = "json";
    parsed = core::JSON(document).Load(std::string_view(text));
  } else if (SkinFile_ReadText("app.yaml", &text)) {
    format = "yaml";
    parsed = core::YAML(document).Load(std::string_view(text));
  }
  if (format == nullptr || !parsed) {
    // The host ends with exit code 1 here: say why at the default level.
    if (format == nullptr) {
      LOG_ERROR("Unable to open app config (app.json or app.yaml in %s)", SkinFile_GetAttachedPath());
    } else {
      LOG_ERROR("Unable to parse app config (app.%s)", format);
    }
    Dictionary_Release(&document);
    return false;
  }
  // The file was parsed into `document`, but the keys below are read from `config`. The callback
  // has to carry the values over; without that, `config` has just the defaults and what the caller
  // put there. Its answer is ignored.
  if (app.config_loaded != nullptr) app.config_loaded(app.config_loaded_user, document);
  Dictionary_Release(&document);

  app.cef_enabled = GetConfigBoolean(config, "cef.enabled");
  app.cef_native_fallback = GetConfigBoolean(config, "cef.nativeFallback");
  // The order decides between switches: "native" counts only when the config enables CEF, "cef"
  // only when it does not, and "ie" comes last and wins. With "cef.enabled" false and both "cef"
  // and "ie" given, the flag turns true and then false again.
  if (!Authenticate_Enabled()) {
    if (app.cef_enabled) {
      if (IsSwitchSet("native")) app.cef_enabled = false;
    } else if (IsSwitchSet("cef")) {
      app.cef_enabled = true;
    }
    if (IsSwitchSet("ie")) app.cef_enabled = false;
  }
  // An already elevated process skips this, so the restarted one goes on instead of asking again.
  if (GetConfigBoolean(config, "requiresElevated") && !Platform_IsElevated()) {
    WorkflowApp_SetRestartElevated(true);
    WorkflowApp_SetRestart(true);
    return false;
  }
  return true;
}

}  // namespace skin

bool SkinApp_Init() {
  SkinAppState& app = App();
  app.state = kInitialised;
  // Removing first keeps a repeated SkinApp_Init from registering the handler twice, which would
  // append the self-update arguments twice.
  NotificationCenter_RemoveObserver("WorkflowApp", "Shutdown", &app, OnShutdown);
  NotificationCenter_AddObserver("WorkflowApp", "Shutdown", &app, OnShutdown);
  return true;
}

bool SkinApp_Remove() {
  SkinAppState& app = App();
  Interop_SetConfigHandle(nullptr);
  // Withdraws a close event still queued for this object, so it does not run after the reset. The
  // object itself lives on, and SkinApp_Init can be called again.
  EventQueue_RemoveInstance(nullptr, &app);
  NotificationCenter_RemoveObserver("WorkflowApp", "Shutdown", &app, OnShutdown);
  app.windows.clear();
  app.tracker.reset();
  app.config = nullptr;
  app.state = kNone;
  app.local_storage.clear();
  app.content_url.clear();
  app.cef_enabled = false;
  app.cef_native_fallback = false;
  app.processing = false;
  app.single_instance_check = true;
  app.remove_local_storage = false;
  app.shutdown_requested = false;
  app.config_loaded_user = nullptr;
  app.config_loaded = nullptr;
  return true;
}

bool SkinApp_IsInit() { return App().state != kNone; }

bool SkinApp_IsRunning() { return App().state != kNone && App().state != kFinished; }

bool SkinApp_Start(const char* version) {
  SkinAppState& app = App();
  if (app.state == kFinished) return false;
  // Open the first window before the next pass: a pass in the running state that finds no window
  // finishes the application, and only SkinApp_Remove or SkinApp_Init leads out of that.
  app.state = kRunning;
  return true;
}

bool SkinApp_Process() {
  SkinAppState& app = App();
  if (app.state == kNone) return false;
  // Comes before the nesting guard, so command lines from other instances are read even in a
  // nested pass.
  if (app.tracker != nullptr) app.tracker->ReadData();
  // A nested call answers true because the application is still alive; false would tell the host
  // to end.
  if (app.processing) return true;
  app.processing = true;
  SkinApp_ProcessWebServer();
  bool result = true;
  switch (app.state) {
    case kWebServerStarting:
      app.state = kWebServerListening;  // no server to wait for
      break;
    // Waits here until SkinApp_Start sets the running state.
    case kWebServerListening:
      break;
    case kRunning: {
      // The first window that finished leaves; the rest are pumped next pass.
      for (auto window = app.windows.begin(); window != app.windows.end(); ++window) {
        if (!(*window)->Process()) {
          app.windows.erase(window);
          // Erasing invalidates the iterator, so the loop has to end here.
          break;
        }
      }
      // When the last window ends, this pass still answers true and only the next one answers
      // false.
      if (app.windows.empty()) {
        app.state = kFinished;
      } else if (app.shutdown_requested) {
        // Cleared first, so one request queues one close. The flag is read only while running, so
        // a request made earlier waits until then.
        app.shutdown_requested = false;
        SkinApp_CloseAllWindows();
      }
      break;
    }
    case kFinished:
      result = false;
      break;
    // The initialised state lands here: passes made before the web server or the application
    // starts do no work and answer true.
    default:
      LOG_DEBUG("Unknown state in app (%d)", static_cast<int>(app.state));
      break;
  }
  app.processing = false;
  return result;
}

bool SkinApp_ProcessWebServer() { return true; }

bool SkinApp_StartWebServer(bool wait) {
  // Sets the state whatever it was, so call this before SkinApp_Start; afterwards the passes would
  // stop pumping the windows.
  App().state = kWebServerStarting;
  return true;
}

std::string SkinApp_GetContentUrl() {
  SkinAppState& app = App();
  if (app.content_url.empty()) {
    // 20 bytes are 160 bits, which Base32 splits into groups of 5 for exactly 32 characters
    // without padding.
    const std::string random = String_Random(20);
    std::string host = core::Base32::Encode(reinterpret_cast<const uint8_t*>(random.data()), random.size(),
                                            "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567");
    // Host names in URLs are normalised to lower case, so the address is built that way to compare
    // equal later.
    std::transform(host.begin(), host.end(), host.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    // Kept so that each caller sees the same host; SkinApp_Remove clears it, and the next call
    // then makes a new one.
    app.content_url = "https://" + host + ".skin/";
  }
  return app.content_url;
}

const char* SkinApp_GetInstanceId() { return App().id.GetId(); }

bool SkinApp_CheckForSingleInstance(skin::SkinAppInformFunc inform) {
  SkinAppState& app = App();
  const std::string name = GetConfigString(app.config, "name");
  // Leaves before a tracker exists, so with the guard off no command lines are received and
  // SkinApp_SingletonSendData answers false.
  if (!app.single_instance_check || GetConfigBoolean(app.config, "allowMultipleInstances")) return true;
  int timeout = 0;
  // The setting is in seconds and defaults to 1; a value of 3 waits up to 3000 milliseconds below.
  if (app.config == nullptr || !Dictionary_GetInt32ByPath(app.config, "singleInstanceTimeout", &timeout)) timeout = 1;
  // The tracker is kept even when acquiring fails, because `inform` needs it to send through
  // SkinApp_SingletonSendData. Its name is fixed by the first check.
  if (app.tracker == nullptr) {
    app.tracker = core::AppTrack::Create(name + "-EXCLUSIVE");
    app.tracker->SetObserver(&app);
  }
  if (app.tracker->AcquireWithTimeout(timeout * 1000)) return true;
  LOG_INFO("Another instance of this application is open (%s)", name.c_str());
  LOG_DEBUG("Locating window of opened instance of this application");
  LOG_INFO("Please close all instances of this application and rerun");
  NativeWindow_MessageBox(nullptr, "Host_SingleInstance", "Host", 0);
  // A failed hand-over is only logged; this instance is refused either way.
  if (inform != nullptr && !inform()) LOG_ERROR("Unable to inform another open instance");
  return false;
}

bool SkinApp_SetAllowMultipleInstances(bool check) {
  // The argument is the check itself: true guards against a second instance, false lets several
  // run.
  App().single_instance_check = check;
  return true;
}

bool SkinApp_SingletonSendData(const void* data, int length) {
  SkinAppState& app = App();
  // A negative length has to be refused before the cast to size_t, which would make it a huge
  // size.
  if (app.tracker == nullptr || data == nullptr || length < 0) return false;
  return app.tracker->WriteData(std::string_view(static_cast<const char*>(data), static_cast<size_t>(length)));
}

std::string SkinApp_OpenWindow(const char* path) {
  CHECK_POINTER(path);
  // Tested apart from the parse so that the error line can tell a missing file from a malformed
  // one.
  if (!SkinFile_ContentExists(path)) {
    LOG_ERROR("Unable to %s window config (%s)", "open", path);
    return {};
  }
  void* config = Dictionary_Create();
  if (!LoadDocument(path, config)) {
    LOG_ERROR("Unable to %s window config (%s)", "parse", path);
    Dictionary_Release(&config);
    return {};
  }
  auto window = std::make_unique<skin::SkinWindow>(config);
  Dictionary_Release(&config);
  // Read before the move below, which leaves `window` null.
  std::string id = window->GetId();
  App().windows.push_back(std::move(window));
  return id;
}

bool SkinApp_CloseAllWindows() {
  // Queued under the address of the state object, so the windows close outside the caller's pass
  // or notification and SkinApp_Remove can withdraw the event.
  EventQueue_Add(nullptr, &App(), nullptr, 0, CloseAllWindowsEvent);
  return true;
}

bool SkinApp_SetShutdown(bool shutdown) {
  App().shutdown_requested = shutdown;
  return true;
}

bool SkinApp_CreateLocalStorage() {
  SkinAppState& app = App();
  app.local_storage = WorkflowApp_ExpandString("{localStorage}");
  int error = 0;
  // A failure is logged but does not stop the start. An empty expansion creates nothing.
  if (!app.local_storage.empty() && !Path_CreateDirectory(app.local_storage.c_str(), true, &error)) {
    LOG_ERROR("Unable to create the local storage (%s)", app.local_storage.c_str());
  }
  return true;
}

bool SkinApp_RemoveLocalStorage() {
  SkinAppState& app = App();
  // Call this before SkinApp_Remove, which clears both the flag and the path and so leaves nothing
  // to erase. The test for an empty path keeps the erase from running without a target.
  if (!app.remove_local_storage || app.local_storage.empty()) return true;
  int error = 0;
  return Path_EraseDirectory(app.local_storage.c_str(), 4, &error);
}

bool SkinApp_GetCEFEnabled() { return App().cef_enabled; }

bool SkinApp_GetCEFNativeFallback() { return App().cef_native_fallback; }

bool SkinApp_SetConfigLoadedCallback(void* user, skin::SkinAppConfigLoadedFunc callback) {
  // Set this before LoadConfig, which calls it once per successful parse.
  App().config_loaded_user = user;
  App().config_loaded = callback;
  return true;
}

bool SkinApp_WebServerSetListenChangedCallback(void* user, skin::SkinAppListenChangedFunc callback) { return true; }

bool SkinApp_WebServerSetEnableChildAccess(uint8_t steps) { return true; }
