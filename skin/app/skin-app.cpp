/*
 * Drives the skin application's life through one process-wide state object: configuration, content
 * web server, windows and shutdown. SkinApp_Init creates the server, LoadConfig then reads the
 * settings, and SkinApp_StartWebServer and SkinApp_Start move the state on in that order.
 * SkinApp_Process, called again and again, serves the server and does one step for the present
 * state until the last window is gone. Requests to close arrive as a queued event, a notification
 * or a flag and act on the same window list. SkinApp_Remove unhooks the callbacks and puts the
 * state back.
 */
#include "skin/app/skin-app.h"
#include "skin/app/skin-instances.h"
#include "skin/app/skin-log-move.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <limits>
#include <memory>
#include <sstream>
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
#include "core/files/path.h"
#include "core/platform/platform-dirs.h"
#include "core/text/base64.h"
#include "core/threads/thread.h"
#include "core/trust/cert-store.h"
#include "core/trust/authenticate.h"
#include "core/trust/data-store.h"
#include "core/trust/jws.h"
#include "core/expand/str-expand.h"
#include "core/web/url.h"
#include "skin/content/skin-handler.h"
#include "skin/files/skin-file.h"
#include "skin/l10n/l10n.h"
#include "core/web/network-log.h"
#include "core/ui/native-ui.h"
#include "skin/server/skin-web-server.h"
#include "skin/window/skin-window.h"
#include "workflow/app/workflow-app.h"

namespace {

// The order carries meaning: SkinApp_StartWebServer takes any value above kWebServerStarting as a
// sign that the wait is over.
enum State : uint8_t { kNone = 0, kInitialised, kWebServerStarting, kWebServerListening, kRunning, kFinished };

// The address of the single object is the user pointer of the shutdown observer, the queued close
// event and the server's listen callback, so whatever is registered with it has to be withdrawn in
// SkinApp_Remove.
struct SkinAppState : core::AppTrack::Observer {
  void OnData(std::string_view data) override;

  core::Trackable id;
  // Borrowed from the caller of LoadConfig: it is cleared here but never released, so it must stay
  // valid until SkinApp_Remove.
  void* config = nullptr;
  State state = kNone;
  std::string local_storage;
  // Kept from the first SkinApp_GetContentUrl on, so that later calls give the same address even
  // when its host was made up at random.
  std::string content_url;
  // Window handles, one reference each; the first is the main window.
  std::vector<void*> windows;
  bool cef_enabled = false;
  bool cef_native_fallback = false;
  bool processing = false;
  bool single_instance_check = true;
  bool remove_local_storage = false;
  bool shutdown_requested = false;
  void* config_loaded_user = nullptr;
  skin::SkinAppConfigLoadedFunc config_loaded = nullptr;
  std::unique_ptr<core::AppTrack> tracker;
  SkinWebServer* web_server = nullptr;
  void* listen_user = nullptr;
  skin::SkinAppListenChangedFunc listen_changed = nullptr;
  // Kept beside the server so that a value set before SkinApp_Init still reaches the server
  // created there.
  int8_t child_steps = 0;
};

// How long SkinApp_StartWebServer(true) waits for the server to listen.
constexpr double kWebServerStartWait = 30;

// Never destroyed: nothing of it may run after the core is gone at exit.
SkinAppState& App() {
  static SkinAppState* app = new SkinAppState();
  return *app;
}

// A null dictionary, a missing path and a value that cannot be read as a boolean all give false,
// so an absent setting counts as off.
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
  // The type is found from the name, not from the text, so a document whose name maps to neither
  // type fails even though it could be read.
  const core::Mime::MediaType& type = core::Mime::Find(name);
  if (std::string_view(type.subtype) == "json") return core::JSON(document).Load(std::string_view(text));
  if (std::string_view(type.subtype) == "x-yaml") return core::YAML(document).Load(std::string_view(text));
  return false;
}

// Runs inside SkinApp_Process, through the tracker's ReadData, when another instance has sent its
// command line. The text must parse as JSON; it is then passed on as a notification that carries
// this application's instance id.
void SkinAppState::OnData(std::string_view data) {
  void* arguments = Dictionary_Create();
  if (core::JSON(arguments).Load(data)) {
    NotificationCenter_FireAfterDelay("SkinApp", "NewCommandLine", id.GetId(), 0, arguments);
  } else {
    LOG_WARNING("Ignoring a command line from another instance that is not a JSON object");
  }
  Dictionary_Release(&arguments);
}

// Only asks the windows to close. Their handles stay in the list until SkinApp_Process finds each
// one finished and releases it.
bool CloseAllWindowsEvent(void* user, void*) {
  for (void* window : static_cast<SkinAppState*>(user)->windows) SkinWindow_Close(window);
  return true;
}

// "WorkflowApp"/"Shutdown": a forced shutdown takes over the restart
// settings and closes every window.
bool OnShutdown(void* user, const char*, const char*, const char*, void* arguments) {
  SkinAppState& app = *static_cast<SkinAppState*>(user);
  // Without "force" the notification changes nothing here and is still answered with true.
  if (arguments == nullptr || !GetConfigBoolean(arguments, "force")) return true;
  // This flag and the two restart flags are overwritten even when their keys are absent, so a
  // forced shutdown without "restart" cancels a restart requested earlier. The path and the
  // arguments, by contrast, are replaced only when given.
  app.remove_local_storage = GetConfigBoolean(arguments, "removeLocalStorage");
  WorkflowApp_SetRestart(GetConfigBoolean(arguments, "restart"));
  WorkflowApp_SetRestartElevated(GetConfigBoolean(arguments, "restartElevated"));
  const auto& path = Dictionary_GetStringByKey(arguments, "restartPath");
  if (path) WorkflowApp_SetRestartPath(path->c_str());
  const auto& restart_arguments = Dictionary_GetStringByKey(arguments, "restartArguments");
  if (restart_arguments) WorkflowApp_SetRestartArguments(restart_arguments->c_str());
  if (GetConfigBoolean(arguments, "selfUpdate")) {
    const std::string file_id = WorkflowApp_GetCommandFieldByName("debugfileid");
    // Must follow SetRestartArguments, so that it adds to the arguments just set. An id of "a1"
    // gives "--debugfileid=a1.selfupdate --wfselfupdate"; without an id the dot is left out and
    // the value is just "selfupdate".
    WorkflowApp_AppendRestartArguments(
        "--debugfileid=" + file_id + (file_id.empty() ? "" : ".") + "selfupdate --wfselfupdate", false);
  }
  SkinApp_CloseAllWindows();
  return true;
}


// Reads "app.json", else "app.yaml", into `document`. A missing, empty or
// broken configuration ends the host: say why at the default level.
bool LoadAppConfig(void* document) {
  std::string text;
  const char* format = nullptr;
  // The YAML file is tried only when app.json cannot be read. An app.json that is there but broken
  // fails and does not fall through to app.yaml.
  if (SkinFile_ReadText("app.json", &text)) {
    format = "json";
  } else if (SkinFile_ReadText("app.yaml", &text)) {
    format = "yaml";
  } else {
    LOG_ERROR("Unable to open app config (app.json or app.yaml in %s)", SkinFile_GetAttachedPath());
    return false;
  }
  if (std::string_view(format) == "json") {
    core::JSON reader(document);
    if (reader.Load(std::string_view(text)) && !Dictionary_IsEmpty(document)) return true;
    LOG_ERROR("Unable to parse app config (app.json: error %d at line %d, column %d)", reader.GetLastError(),
              reader.GetLine() + 1, reader.GetColumn() + 1);
    return false;
  }
  core::YAML reader(document);
  if (reader.Load(std::string_view(text)) && !Dictionary_IsEmpty(document)) return true;
  LOG_ERROR("Unable to parse app config (app.yaml: error %d)", reader.GetLastError());
  return false;
}

// The data store's trust store by the configuration: "dataStorePublicKey"
// names one of the table, "certificateStores.datastore" takes the workflow
// application's. Null when neither is configured; `*configured` tells.
CertStoreInterface* DataStoreCertStore(void* config, bool* configured) {
  *configured = false;
  if (config == nullptr) return nullptr;
  const auto& name = Dictionary_GetStringByKey(config, "dataStorePublicKey");
  if (name) {
    *configured = true;
    return core::Authenticate::Get()->GetTableCertStore(*name);
  }
  void* container = nullptr;
  void* item = nullptr;
  // Only the presence of the entry counts; its value is not looked at.
  if (Dictionary_ItemFindByPath(config, "certificateStores.datastore", &container, &item)) {
    *configured = true;
    return WorkflowApp_DataStoreGetCertStore();
  }
  return nullptr;
}

// Decodes the data store into `document` when a trust store is configured;
// accepts the bytes as they are otherwise (`*configured` false).
bool AuthenticateDataStore(void* config, const std::string& bytes, void* document, bool* configured) {
  CertStoreInterface* store = DataStoreCertStore(config, configured);
  if (!*configured) return true;
  // A trust store that is configured but not found is a failure. Treating it like the unconfigured
  // case would accept bytes that nobody has verified.
  if (store == nullptr) return false;
  core::JWSClaims claims;
  // Exp and Nbf are the token's expiry and not-before times, both handed to the decoder as claims
  // to handle.
  claims.Add(core::JWSClaim::Exp, true);
  claims.Add(core::JWSClaim::Nbf, true);
  core::JSON json(document);
  const bool ok = JWS_Decode(&json, &claims, store, bytes.data(), bytes.size(), Authenticate_Enabled());
  // Whichever source the trust store came from, its reference is given back here, after success
  // and failure alike.
  CertStoreInterface_Release(&store);
  return ok;
}

bool CheckRequiredDataStore() {
  const std::string bytes = core::DataStore::Get(nullptr);
  if (bytes.empty()) {
    LOG_ERROR("Required embedded datastore is %s", "missing");
    NativeWindow_MessageBox(nullptr, "Host_DataStoreMissing", "Host", 16);
    return false;
  }
  // Only the verdict matters, so the decoded document is dropped; SkinApp_GetDataStore decodes
  // again when the content is wanted. With no trust store configured, a store that is not empty is
  // enough to pass.
  void* document = Dictionary_Create();
  bool configured = false;
  const bool ok = AuthenticateDataStore(App().config, bytes, document, &configured);
  Dictionary_Release(&document);
  if (!ok) {
    LOG_ERROR("Required embedded datastore is %s", "expired and no longer valid");
    NativeWindow_MessageBox(nullptr, "Host_DataStoreExpired", "Host", 16);
  }
  return ok;
}

// Locale files come from the attached skin.
class SkinL10NDelegate : public skin::L10NDelegate {
 public:
  // Without an attached skin or a readable file this returns false before the table is touched.
  bool Load(const char* path, skin::L10NTable& table) override {
    std::string text;
    return SkinFile_IsAttached() && SkinFile_ReadText(path, &text) && AddTranslations(text, table);
  }
};

SkinL10NDelegate& L10NDelegate() {
  // Kept for the life of the process, because SkinApp_Init hands its address to the localization
  // object.
  static SkinL10NDelegate* delegate = new SkinL10NDelegate();
  return *delegate;
}

// Stands between the server and the client's callback, so the client can set or replace its
// callback at any time, even before a server exists. With none set the answer is true.
bool ListenChanged(void* server, void* user, const uint8_t* address, int port) {
  SkinAppState& app = *static_cast<SkinAppState*>(user);
  return app.listen_changed == nullptr || app.listen_changed(server, app.listen_user, address, port);
}

// Answers "contentUrl" itself only when a dev server is set. Every other key, and "contentUrl"
// without a dev server, goes to the workflow application.
bool ExpandKey(void* user, const char* key, const char* argument, std::ostream& out) {
  if (key != nullptr && String_CompareWithoutCase(key, "contentUrl")) {
    const std::string dev = SkinApp_GetDevServer();
    if (!dev.empty()) {
      out << dev;
      // Gives the address exactly one separator at its end: "host:3000" is written as
      // "host:3000/", so a relative path can follow directly.
      if (!dev.ends_with('/')) out << '/';
      return true;
    }
  }
  return WorkflowApp_ExpandKey(user, key, argument, out);
}

// Directories whose erasure would take more than the application's own
// data: the file system root, the home directory and the XDG bases.
bool IsProtectedDirectory(const std::string& path) {
  // Trailing slashes go, so that "/home/user/" and "/home/user" compare as equal. The size test
  // keeps "/" itself from turning into an empty string.
  const auto trimmed = [](std::string text) {
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    return text;
  };
  const std::string target = trimmed(path);
  if (target == "/" || target.empty()) return true;
  const std::string home = trimmed(Platform_GetUserHome());
  std::vector<std::string> bases = {home, home + "/.local", home + "/.local/share", home + "/.config",
                                    home + "/.cache", home + "/.local/state"};
  for (const char* name : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME", "TMPDIR"}) {
    // An unset or empty variable names no directory and adds nothing to the list.
    const char* value = std::getenv(name);
    if (value != nullptr && *value != '\0') bases.push_back(trimmed(value));
  }
  bases.push_back(trimmed(Platform_GetTempDirectory()));
  // Only an exact match is refused. "/home/user/.local/share" is protected, while
  // "/home/user/.local/share/app" is not, unless a variable names that very directory.
  return std::find(bases.begin(), bases.end(), target) != bases.end();
}

// Whether any existing part of the path is a symbolic link.
bool PassesThroughLink(const std::string& path) {
  std::string prefix;
  size_t start = 1;
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    if (end > start) {
      prefix = path.substr(0, end);
      if (Path_IsSymLink(prefix.c_str())) return true;
    }
    start = end + 1;
  }
  return false;
}

}  // namespace

namespace skin {

SkinApp& SkinApp::Get() {
  static SkinApp app;
  App();
  return app;
}

// False stops the start for one of three reasons: the configuration is unusable, a restart with
// elevated rights was requested instead, or the required data store is missing or refused.
// SkinApp_Init has to come first, because the port and path settings are skipped while there is no
// web server.
bool SkinApp::LoadConfig(void* config) {
  CHECK_POINTER(config);
  SkinAppState& app = App();
  app.config = config;
  // The defaults are written before the callback below runs, so that values it brings in from the
  // document can replace them.
  Dictionary_SetBooleanByKey(config, "allowMultipleInstances", false);
  Dictionary_SetStringByKey(config, "name", "Korvane Host");
  Dictionary_SetStringByKey(config, "startupWindowConfig", "main.json");
  Interop_SetConfigHandle(config);

  void* document = Dictionary_Create();
  // Keys are matched without regard to case, so "webserver" in the file is found as "webServer";
  // duplicates are turned off as well.
  Dictionary_SetCaseSensitive(document, false);
  Dictionary_SetAllowDuplicates(document, false);
  if (!LoadAppConfig(document)) {
    Dictionary_Release(&document);
    return false;
  }
  // The document is not merged here. The callback is the one step that can carry its values into
  // `config`, and everything below reads `config`. The document is released right afterwards, so
  // the callback must not keep the bare handle.
  if (app.config_loaded != nullptr) app.config_loaded(app.config_loaded_user, document);
  Dictionary_Release(&document);

  app.cef_enabled = GetConfigBoolean(config, "cef.enabled");
  app.cef_native_fallback = GetConfigBoolean(config, "cef.nativeFallback");
  // The switches count only while authentication is off. When the configuration enables CEF,
  // "native" turns it off and "cef" is not consulted; otherwise "cef" turns it on. "ie" is tested
  // last and wins, so "cef" together with "ie" leaves it off.
  if (!Authenticate_Enabled()) {
    if (app.cef_enabled) {
      if (IsSwitchSet("native")) app.cef_enabled = false;
    } else if (IsSwitchSet("cef")) {
      app.cef_enabled = true;
    }
    if (IsSwitchSet("ie")) app.cef_enabled = false;
  }
  // Here false goes along with a restart request: both restart flags are set before loading stops,
  // and neither the data store nor the web server settings are looked at in this run.
  if (GetConfigBoolean(config, "requiresElevated") && !Platform_IsElevated()) {
    WorkflowApp_SetRestartElevated(true);
    WorkflowApp_SetRestart(true);
    return false;
  }
  if (GetConfigBoolean(config, "requiresDataStore") && !CheckRequiredDataStore()) return false;
  void* web_server = nullptr;
  if (Dictionary_GetDictionaryByPath(config, "webServer", &web_server)) {
    void* ports = nullptr;
    // Without a "listenPort" list the server keeps its default (any port):
    // an emptied list would never listen.
    if (app.web_server != nullptr && Dictionary_GetListByKey(web_server, "listenPort", &ports) &&
        !Dictionary_IsEmpty(ports)) {
      SkinWebServer_ResetListenPort(app.web_server);
      void* port = nullptr;
      {
        for (bool more = Dictionary_ItemGetFirst(ports, &port); more; more = Dictionary_ItemGetNext(ports, port, &port)) {
          int64_t number = 0;
          // Entries that are not integers or lie outside the range of a port are skipped: 8080 and
          // 0 are added, 70000 is not.
          if (Dictionary_ItemGetInt64(ports, port, &number) && number >= 0 && number <= 65535)
            SkinWebServer_AddListenPort(app.web_server, int(number));
        }
      }
    }
    // The handle is a part of `config`, which is why SkinApp_Remove takes it back when it lets go
    // of `config`.
    SkinHandler::SetSkinWebServerConfigHandle(web_server);
    void* paths = nullptr;
    // The paths may be written as a list or as a dictionary; the list is tried first.
    if (app.web_server != nullptr && (Dictionary_GetListByPath(config, "webServer.externalPaths", &paths) ||
                                      Dictionary_GetDictionaryByPath(config, "webServer.externalPaths", &paths))) {
      SkinWebServer_SetExternallyAccessiblePaths(app.web_server, paths);
    }
  }
  return true;
}

}  // namespace skin

bool SkinApp_Init() {
  SkinAppState& app = App();
  app.state = kInitialised;
  // A second call replaces the server instead of leaking the earlier one. Ports and external paths
  // belong to the server object, so LoadConfig has to run again after this.
  SkinWebServer_Delete(&app.web_server);
  app.web_server = SkinWebServer_Create();
  SkinWebServer_SetListenChangedCallback(app.web_server, &app, ListenChanged);
  SkinWebServer_SetEnableChildAccess(app.web_server, app.child_steps);
  skin::L10N::Get().SetDelegate(&L10NDelegate());
  // Removing before adding keeps a repeated call from registering the observer twice, which would
  // handle each shutdown twice.
  NotificationCenter_RemoveObserver("WorkflowApp", "Shutdown", &app, OnShutdown);
  NotificationCenter_AddObserver("WorkflowApp", "Shutdown", &app, OnShutdown);
  return true;
}

bool SkinApp_Remove() {
  SkinAppState& app = App();
  Interop_SetConfigHandle(nullptr);
  // Drops a close event that is still queued, so that it cannot run on the state after the windows
  // below have been released.
  EventQueue_RemoveInstance(nullptr, &app);
  NotificationCenter_RemoveObserver("WorkflowApp", "Shutdown", &app, OnShutdown);
  // Gives back the one reference per window that SkinApp_OpenWindowWithConfig put into the list.
  for (void*& window : app.windows) SkinWindow_Release(&window);
  app.windows.clear();
  app.tracker.reset();
  SkinWebServer_Delete(&app.web_server);
  skin::SkinHandler::SetSkinWebServerConfigHandle(nullptr);
  skin::L10N::Get().SetDelegate(nullptr);
  app.listen_user = nullptr;
  app.listen_changed = nullptr;
  app.child_steps = 0;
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
  // Neither this callback nor the listen callback survives, so a client that starts the
  // application again has to set both anew.
  app.config_loaded_user = nullptr;
  app.config_loaded = nullptr;
  return true;
}

bool SkinApp_IsInit() { return App().state != kNone; }

// True from SkinApp_Init until the last window is gone, and so also while the web server is still
// starting, not just in kRunning.
bool SkinApp_IsRunning() { return App().state != kNone && App().state != kFinished; }

bool SkinApp_Start(const char* version) {
  SkinAppState& app = App();
  if (app.state == kFinished) return false;
  core::NetworkLog::Get().SetCreatorVersion(version);
  // From here on SkinApp_Process looks after the windows and finishes as soon as the list is
  // empty. The first window must therefore be open before the next pass.
  app.state = kRunning;
  return true;
}

bool SkinApp_Process() {
  SkinAppState& app = App();
  if (app.state == kNone) return false;
  // Comes before the test for a nested call, so data from other instances is read even when this
  // is entered from within another pass.
  if (app.tracker != nullptr) app.tracker->ReadData();
  // Handling a window or a server request may lead back here. The nested call reports true and
  // leaves the window list alone, which the outer pass may be walking through.
  if (app.processing) return true;
  app.processing = true;
  // The server is served in every state after SkinApp_Init, since windows need their content while
  // they run.
  SkinApp_ProcessWebServer();
  bool result = true;
  switch (app.state) {
    case kWebServerStarting:
      if (app.web_server != nullptr && SkinWebServer_IsRunning(app.web_server)) app.state = kWebServerListening;
      break;
    case kWebServerListening:
      break;
    case kRunning: {
      // The first window that finished leaves; the rest are pumped next pass.
      for (auto window = app.windows.begin(); window != app.windows.end(); ++window) {
        if (!SkinWindow_Process(*window)) {
          SkinWindow_Release(&*window);
          app.windows.erase(window);
          // Erasing has made the iterator invalid, so the loop must not go on.
          break;
        }
      }
      if (app.windows.empty()) {
        // This pass still returns true; the next one finds kFinished and returns false, which
        // tells the caller to stop.
        app.state = kFinished;
      } else if (app.shutdown_requested) {
        // Cleared first, so that one request queues one close event rather than another in every
        // pass until the windows are gone.
        app.shutdown_requested = false;
        SkinApp_CloseAllWindows();
      }
      break;
    }
    case kFinished:
      result = false;
      break;
    // kInitialised also lands here when the application is pumped before the server or the
    // application was started; the result stays true.
    default:
      LOG_DEBUG("Unknown state in app (%d)", static_cast<int>(app.state));
      break;
  }
  app.processing = false;
  return result;
}

// Gives the time at which SkinApp_Process should run next, on the same clock as `now`. Returning
// `now` itself means at once.
double SkinApp_GetNextProcessTime(double now) {
  const SkinAppState& app = App();
  if (app.state != kRunning && app.state != kWebServerListening) return now;
  // An empty list and a pending shutdown are both dealt with by the next pass, so sleeping would
  // only delay the end.
  if (app.state == kRunning && (app.windows.empty() || app.shutdown_requested)) return now;
  // Without a server, infinity leaves the choice to the windows. With the server due at 12.5 and
  // windows at 12.2 and 13.0, the result is 12.2.
  double next = app.web_server != nullptr ? SkinWebServer_GetNextProcessTime(app.web_server)
                                          : std::numeric_limits<double>::infinity();
  if (app.state == kRunning)
    for (void* window : app.windows) next = std::min(next, SkinWindow_GetNextProcessTime(window, now));
  return next;
}

// Can be called on its own to serve requests without stepping the state or the windows.
bool SkinApp_ProcessWebServer() {
  if (App().web_server != nullptr) SkinWebServer_Process(App().web_server);
  return true;
}

bool SkinApp_StartWebServer(bool wait) {
  SkinAppState& app = App();
  if (app.web_server == nullptr) return false;
  // Overwrites whatever state was set, so SkinApp_Start has to come after this call; the other way
  // round kRunning would be lost.
  app.state = kWebServerStarting;
  SkinWebServer_Start(app.web_server);
  if (!wait) return true;
  const double start = Time_GetCurrent();
  // Pumps the application itself, since the state moves on only in SkinApp_Process. Waiting from
  // inside a running pass cannot succeed: the nested calls return before they reach the state.
  while (SkinApp_Process()) {
    if (app.state > kWebServerStarting) return app.state != kFinished;
    if (Time_GetCurrent() - start > kWebServerStartWait) break;
    Thread_Wait(1);
  }
  if (app.state <= kWebServerStarting) {
    LOG_ERROR("Timeout waiting for webserver to start");
    NativeWindow_MessageBox(nullptr, "Host_WebServerTimeout", "Host", 16);
  }
  return false;
}

// The first call settles the address for good: the server's own when it has one, else a made-up
// host. Asking before the server knows its address therefore fixes the made-up one.
std::string SkinApp_GetContentUrl() {
  SkinAppState& app = App();
  if (app.content_url.empty() && app.web_server != nullptr) app.content_url = SkinWebServer_GetAddressPath(app.web_server);
  if (app.content_url.empty()) {
    const std::string random = String_Random(20);
    // Twenty bytes are 160 bits, which Base32 writes as exactly 32 characters. That needs no
    // padding and stays below the 63 characters a host label may have.
    std::string host = core::Base32::Encode(reinterpret_cast<const uint8_t*>(random.data()), random.size(),
                                            "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567");
    // Host names are compared without case and usually normalised to lower case. The unsigned
    // parameter matters because tolower is undefined for negative values other than EOF.
    std::transform(host.begin(), host.end(), host.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    app.content_url = "https://" + host + ".skin/";
  }
  return app.content_url;
}

std::string SkinApp_GetWindowUrl(const char* window_id, void* window_config) {
  CHECK_POINTER(window_id);
  const std::optional<std::string>& url = Dictionary_GetStringByPath(window_config, "url");
  std::string start = URL_JoinQuery(SkinApp_ExpandString(url ? *url : ""), std::string("window=") + window_id);
  // Tells the page where the skin's own server is, which it could not know when loaded from a dev
  // server. WorkflowApp_ExpandString is used on purpose here: SkinApp_ExpandString would put the
  // dev server in place of "contentUrl".
  if (!Authenticate_Enabled())
    start = URL_JoinQuery(start, WorkflowApp_ExpandString("skinserver={urlQueryEncode:{contentUrl}}"));
  return start;
}

// Unlike SkinApp_GetContentUrl this settles nothing: it is empty until that function has run.
std::string SkinApp_GetKnownContentUrl() { return App().content_url; }

// Compares only the hosts, so path and query play no part. As it calls SkinApp_GetContentUrl, it
// can be the call that settles the address.
bool SkinApp_IsContentUrl(const char* url) {
  CHECK_POINTER(url);
  return URL_CompareHosts(url, SkinApp_GetContentUrl().c_str());
}

// Worked out once, at the first call, and kept for the process. A later change of the command line
// or of authentication has no effect, so both must be settled by then.
std::string SkinApp_GetDevServer() {
  static const std::string* dev = [] {
    std::string value;
    if (!Authenticate_Enabled()) {
      value = CommandLine_GetFieldByName(nullptr, "devserver", 0).value_or("");
      if (value.ends_with('/')) value.pop_back();
    }
    return new std::string(value);
  }();
  return *dev;
}

std::string SkinApp_ExpandString(std::string_view text) { return String_Expand(text, &App(), ExpandKey); }

// The result has three forms: empty when the store is missing or refused, the stored bytes as they
// are when no trust store is configured, and otherwise JSON text made from the verified content.
std::string SkinApp_GetDataStore(const char* name) {
  const std::string bytes = core::DataStore::Get(name);
  if (bytes.empty()) return {};
  void* document = Dictionary_Create();
  bool configured = false;
  std::string result = bytes;
  if (!AuthenticateDataStore(App().config, bytes, document, &configured)) {
    LOG_ERROR("Failed to authenticate datastore (it is either not a JWS or has expired)");
    result.clear();
  } else if (configured) {
    void* data = nullptr;
    // `data` is either a part of the document or the document itself, so it is not released
    // separately, and the document must live until the text is written.
    if (!Dictionary_GetDictionaryByKey(document, "data", &data)) data = document;
    std::ostringstream text;
    text << core::JSON(data, true);
    result = text.str();
  }
  Dictionary_Release(&document);
  return result;
}

const char* SkinApp_GetInstanceId() { return App().id.GetId(); }

std::string SkinApp_LocalizeString(const char* key) { return skin::L10N::Get().LocalizeString(key); }
std::string SkinApp_GetLanguage() { return skin::L10N::Get().GetLanguage(); }
// Returns true for any code and does not report whether a locale file exists for it.
bool SkinApp_SetLanguage(const char* code) {
  skin::L10N::Get().SetLanguage(code);
  return true;
}
std::string SkinApp_GetCountry() { return skin::L10N::Get().GetCountry(); }
bool SkinApp_SetCountry(const char* code) {
  skin::L10N::Get().SetCountry(code);
  return true;
}

bool SkinApp_CheckForSingleInstance(skin::SkinAppInformFunc inform) {
  SkinAppState& app = App();
  const std::string name = GetConfigString(app.config, "name");
  // Set before the early return, so the network log gets the name even when several instances are
  // allowed.
  core::NetworkLog::Get().SetCreatorName(name.c_str());
  if (!app.single_instance_check || GetConfigBoolean(app.config, "allowMultipleInstances")) return true;
  int timeout = 0;
  // The setting is in seconds, one by default, and is multiplied for the tracker: 5 becomes 5000.
  if (app.config == nullptr || !Dictionary_GetInt32ByPath(app.config, "singleInstanceTimeout", &timeout)) timeout = 1;
  if (app.tracker == nullptr) {
    // The configured name alone tells applications apart, so two that share it exclude each other.
    // The tracker is kept for later calls, and its observer receives what other instances send.
    app.tracker = core::AppTrack::Create(name + "-EXCLUSIVE");
    app.tracker->SetObserver(&app);
  }
  if (app.tracker->AcquireWithTimeout(timeout * 1000)) return true;
  LOG_INFO("Another instance of this application is open (%s)", name.c_str());
  if (GetConfigBoolean(app.config, "killOtherInstances")) {
    LOG_INFO("Killing other open instances of this application");
    skin::SkinApp_KillOtherInstances();
    // A fresh tracker: the one that lost stays mapped and would answer
    // true to any later acquire, killed owner or not.
    app.tracker = core::AppTrack::Create(name + "-EXCLUSIVE");
    app.tracker->SetObserver(&app);
    if (app.tracker->AcquireWithTimeout(timeout * 1000)) return true;
    LOG_INFO("Please close all instances of this application and rerun");
    NativeWindow_MessageBox(nullptr, "Host_SingleInstance", "Host", 0);
    return false;
  }
  // No other instance's window can be located on this platform.
  LOG_DEBUG("Locating window of opened instance of this application");
  LOG_INFO("Please close all instances of this application and rerun");
  NativeWindow_MessageBox(nullptr, "Host_SingleInstance", "Host", 0);
  // The tracker that lost is still in place, so `inform` can use SkinApp_SingletonSendData to
  // reach the other instance. Its answer affects only the log; this instance gets false either
  // way.
  if (inform != nullptr && !inform()) LOG_ERROR("Unable to inform another open instance");
  return false;
}

bool SkinApp_SetAllowMultipleInstances(bool check) {
  App().single_instance_check = check;
  return true;
}

bool SkinApp_SingletonSendData(const void* data, int length) {
  SkinAppState& app = App();
  // A negative length has to be refused before the cast, which would turn -1 into the largest
  // size_t. A length of zero passes.
  if (app.tracker == nullptr || data == nullptr || length < 0) return false;
  return app.tracker->WriteData(std::string_view(static_cast<const char*>(data), static_cast<size_t>(length)));
}

// An empty id means failure; the log tells whether the file was missing or could not be parsed.
std::string SkinApp_OpenWindow(const char* path) {
  CHECK_POINTER(path);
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
  std::string id = SkinApp_OpenWindowWithConfig(config);
  Dictionary_Release(&config);
  return id;
}

std::string SkinApp_OpenWindowWithConfig(void* config) {
  CHECK_POINTER(config);
  void* window = SkinWindow_Create();
  // Listed before its configuration is loaded, so SkinApp_FindWindow and SkinApp_IsMainWindow
  // already know the window during loading. The list takes over the reference from
  // SkinWindow_Create.
  App().windows.push_back(window);
  SkinWindow_LoadConfig(window, config);
  return SkinWindow_GetInstanceId(window);
}

// The role follows the order of the list: once the first window has finished and left, the next
// one becomes the main window. With no window open nothing matches.
bool SkinApp_IsMainWindow(const char* window_id) {
  CHECK_POINTER(window_id);
  const SkinAppState& app = App();
  return !app.windows.empty() && std::string_view(SkinWindow_GetInstanceId(app.windows.front())) == window_id;
}

// The handle is borrowed from the list. It brings no reference of its own and may be released in a
// later SkinApp_Process.
void* SkinApp_FindWindow(const char* window_id) {
  if (window_id == nullptr) return nullptr;
  for (void* window : App().windows) {
    if (std::string_view(SkinWindow_GetInstanceId(window)) == window_id) return window;
  }
  return nullptr;
}

bool SkinApp_CloseAllWindows() {
  // Queued rather than done at once, since the request may come from a page of one of these
  // windows. The event walks the list as it is when it runs, so windows opened in the meantime are
  // closed too.
  EventQueue_Add(nullptr, &App(), nullptr, 0, CloseAllWindowsEvent);
  return true;
}

// Only sets a flag that SkinApp_Process looks at in kRunning; passing false withdraws a request
// that has not been handled yet.
bool SkinApp_SetShutdown(bool shutdown) {
  App().shutdown_requested = shutdown;
  return true;
}

bool SkinApp_CreateLocalStorage() {
  SkinAppState& app = App();
  // The expanded path is remembered, and SkinApp_RemoveLocalStorage erases exactly this one. If
  // this function never ran, there is nothing to erase.
  app.local_storage = WorkflowApp_ExpandString("{localStorage}");
  int error = 0;
  if (!app.local_storage.empty() && !Path_CreateDirectory(app.local_storage.c_str(), true, &error)) {
    LOG_ERROR("Unable to create the local storage (%s)", app.local_storage.c_str());
  }
  // A directory that could not be created is logged but does not stop the start.
  return true;
}

bool SkinApp_RemoveLocalStorage() {
  SkinAppState& app = App();
  // Having nothing to erase counts as success; false is left for a refusal or a failed erase.
  if (!app.remove_local_storage || app.local_storage.empty()) return true;
  const std::string& path = app.local_storage;
  // The list of protected directories is compared as text, so forms that hide the real target are
  // refused first: "/data/app/.." would name "/data" without matching it, and a symbolic link
  // could lead anywhere.
  if (path.front() != '/' || path.find("/../") != std::string::npos || path.ends_with("/..") ||
      IsProtectedDirectory(path) || PassesThroughLink(path)) {
    LOG_ERROR("Refusing to erase the local storage (%s)", path.c_str());
    return false;
  }
  // Has to come before the erase, while a log kept inside the directory is still there to be
  // moved.
  skin::MoveLogOutOf(path, nullptr);
  int error = 0;
  return Path_EraseDirectory(path.c_str(), 4, &error);
}

// Records the wish only. A forced shutdown overwrites it with its own "removeLocalStorage" value.
bool SkinApp_SetRemoveLocalStorage(bool remove) {
  App().remove_local_storage = remove;
  return true;
}

bool SkinApp_GetRemoveLocalStorage() { return App().remove_local_storage; }

// Meaningful after LoadConfig, which combines the configured value with the command-line switches.
bool SkinApp_GetCEFEnabled() { return App().cef_enabled; }

bool SkinApp_GetCEFNativeFallback() { return App().cef_native_fallback; }

// Must be set before LoadConfig, which calls it once after parsing and hands `user` back
// unchanged.
bool SkinApp_SetConfigLoadedCallback(void* user, skin::SkinAppConfigLoadedFunc callback) {
  App().config_loaded_user = user;
  App().config_loaded = callback;
  return true;
}

bool SkinApp_WebServerSetListenChangedCallback(void* user, skin::SkinAppListenChangedFunc callback) {
  App().listen_user = user;
  App().listen_changed = callback;
  return true;
}

// Works with or without a server: the value is kept for the one SkinApp_Init creates and also
// passed to a server that already exists.
bool SkinApp_WebServerSetEnableChildAccess(uint8_t steps) {
  SkinAppState& app = App();
  app.child_steps = int8_t(steps);
  if (app.web_server != nullptr) SkinWebServer_SetEnableChildAccess(app.web_server, app.child_steps);
  return true;
}
