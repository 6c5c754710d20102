// The skin application: the process-wide object that runs the skin. It reads
// the application configuration from the attached skin, decides the skin's
// content address, guards against a second interactive instance and hands
// that instance's command line to the first, opens and pumps the skin
// windows, keeps the local-storage directory and takes over the restart
// settings of a forced shutdown ("WorkflowApp"/"Shutdown" with "force" true).
//
// States: 0 none, 1 initialised (SkinApp_Init), 2 web server starting,
// 3 web server listening, 4 running (SkinApp_Start), 5 finished (a pass found
// no window left). The next pass in state 5 answers false: the host ends.
//
// It owns the local skin web server (skin/server/skin-web-server.h): the
// content address is that server's "http://127.0.0.1:<port>/" when it
// already listens when the address is first asked for, else the virtual host
// "https://" + 32 lower-case Base32 characters + ".skin/"; it never changes
// afterwards.
//
// Windows are skin/window/skin-window.h; the first one opened is the main
// window.
//
// Every call runs on the main thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace skin {

class SkinApp {
 public:
  // The singleton, constructed on first use.
  static SkinApp& Get();

  // Loads the skin's "app.json" (else "app.yaml") after writing the defaults
  // "allowMultipleInstances" false, "name" "Korvane Host" and
  // "startupWindowConfig" "main.json" into `config` (a Dictionary the caller
  // keeps), hands the parsed document to the config-loaded callback, then
  // reads the skin's own keys ("cef.enabled", "cef.nativeFallback" with the
  // switches cef, native and ie while the security switch is off;
  // "requiresElevated", "requiresDataStore", "webServer" with its
  // "listenPort" list and "externalPaths"). False when neither file opens, the
  // one found is empty or does not parse (one ERROR line naming the file and
  // the reader's error, with line and column for JSON), when
  // "requiresElevated" asks for an elevated restart (the restart is then
  // requested) and when a required data store is missing or does not
  // authenticate (an ERROR line and a message box).
  bool LoadConfig(void* config);
};

// Returns whether the single-instance hand-off succeeded.
using SkinAppInformFunc = bool (*)();
// Told the parsed application configuration document.
using SkinAppConfigLoadedFunc = bool (*)(void* user, void* config);
// Told the local web server's new address (4 IPv4 bytes) and port.
using SkinAppListenChangedFunc = bool (*)(void* server, void* user, const uint8_t* address, int port);

}  // namespace skin

// State 1; observes "WorkflowApp"/"Shutdown". True.
bool SkinApp_Init();
// Closes the windows and the single-instance channel, stops observing and
// resets the singleton to state 0. True.
bool SkinApp_Remove();
bool SkinApp_IsInit();     // state is not 0
bool SkinApp_IsRunning();  // state is neither 0 nor 5
// State 4; false (and no change) once finished.
bool SkinApp_Start(const char* version);
// One pass: the single-instance channel, then the state machine. False in
// state 0 and in state 5 (the process should end).
bool SkinApp_Process();
// When the next pass has work for the skin application (Time_GetCurrent's
// clock; at or before `now`: the next tick; infinity: none): every tick
// outside the running state and while a window's pump moves or a shutdown
// waits; the web server's time. The single-instance channel asks for its
// pass itself (a later instance pokes the owner: core/desktop/apptrack.h).
double SkinApp_GetNextProcessTime(double now);
// One pass of the web server; true.
bool SkinApp_ProcessWebServer();
// State 2 and starts the web server. With `wait` the passes run until the
// server listens (true) or the application finished (false), at most 30 s
// (then an ERROR line and the box "Host_WebServerTimeout", false).
bool SkinApp_StartWebServer(bool wait);
std::string SkinApp_GetContentUrl();
// The start address of the window `window_id` with configuration
// `window_config` (a Dictionary): its "url" expanded (SkinApp_ExpandString),
// with "window=<id>" joined to the query and, while the security switch is
// off, "skinserver=" the content address as the workflow application's
// macros give it (the real one even while a developer server serves the
// pages).
std::string SkinApp_GetWindowUrl(const char* window_id, void* window_config);
// The content address once it was asked for; empty before (asking does not
// fix it).
std::string SkinApp_GetKnownContentUrl();
// Whether the URL's host and port are the content address's.
bool SkinApp_IsContentUrl(const char* url);
// The developer server (switch devserver without a trailing "/"), fixed on
// first use; empty while the security switch is on.
std::string SkinApp_GetDevServer();
// Brace macros: "contentUrl" is the developer server while one is set;
// every other key is the workflow application's.
std::string SkinApp_ExpandString(std::string_view text);
// The embedded data store of `name` (null: this program) as JSON bytes:
// unchanged without "dataStorePublicKey" and "certificateStores.datastore";
// otherwise decoded as a JSON Web Signature with that trust store ("exp",
// "nbf"; verified while the security switch is on) and its "data" (or the
// whole payload) written as compact JSON. Empty when missing or refused.
std::string SkinApp_GetDataStore(const char* name);
const char* SkinApp_GetInstanceId();
// Forwards to skin::L10N (skin/l10n/l10n.h); the setters answer true.
std::string SkinApp_LocalizeString(const char* key);
std::string SkinApp_GetLanguage();
bool SkinApp_SetLanguage(const char* code);
std::string SkinApp_GetCountry();
bool SkinApp_SetCountry(const char* code);

// The single-instance guard over the application's "name" + "-EXCLUSIVE"
// channel, which the instances of one user share (core/desktop/apptrack.h;
// another user's instances are not seen, and a block another user left at
// the channel's place is logged and ignored: this instance runs as the
// first). True when this is the first instance, when the check is off
// (SkinApp_SetAllowMultipleInstances false, or "allowMultipleInstances"
// true). Otherwise, with "killOtherInstances" true, the other instances are
// killed (skin/app/skin-instances.h) and the channel taken over (true), or,
// when it stays held, the box "Host_SingleInstance" is shown (false); without
// it the box is shown, `inform` (may be null) hands this instance's command
// line over, and the answer is false.
// The first instance's passes deliver what later ones send as
// "SkinApp"/"NewCommandLine" (the text parsed as JSON).
bool SkinApp_CheckForSingleInstance(skin::SkinAppInformFunc inform);
// True: whether the single-instance guard checks at all.
bool SkinApp_SetAllowMultipleInstances(bool check);
// Sends bytes to the first instance; false without a channel.
bool SkinApp_SingletonSendData(const void* data, int length);

// Opens a headless window from the skin's window configuration (".json" or
// ".yaml"/".yml"); its instance id, or "" when the file does not open or
// parse (an ERROR line). A null path is fatal.
std::string SkinApp_OpenWindow(const char* path);
// Opens a window of this configuration (a Dictionary, copied), appended to
// the window list (the first one is the main window); its instance id. A
// null configuration is fatal.
std::string SkinApp_OpenWindowWithConfig(void* config);
// Whether a window is open and the first one has this id. Null is fatal.
bool SkinApp_IsMainWindow(const char* window_id);
// The open window handle of this id (borrowed), or null (also for null).
void* SkinApp_FindWindow(const char* window_id);
// Queues the close of every window on the main queue. True.
bool SkinApp_CloseAllWindows();
// Asks the next pass to close all windows. True.
bool SkinApp_SetShutdown(bool shutdown);

// Expands "{localStorage}" and creates that directory. True.
bool SkinApp_CreateLocalStorage();
// Erases the local storage when a forced shutdown asked for it; true when
// there was nothing to do or the erase succeeded. A relative path, "/", the
// home directory, an XDG base directory itself or a path through a link is
// never erased (an ERROR line, false). A log file inside it moves first to a
// fresh 0700 temporary directory.
bool SkinApp_RemoveLocalStorage();
bool SkinApp_SetRemoveLocalStorage(bool remove);
bool SkinApp_GetRemoveLocalStorage();

bool SkinApp_GetCEFEnabled();
bool SkinApp_GetCEFNativeFallback();

// The binding of the script class "QVR.SkinApp" (InteropInvokeFunc; the
// object is unused): getDataStore (Base64), openWindow, localizeString,
// expandString, closeAllWindows, isMainWindow, setRemoveLocalStorage,
// getRemoveLocalStorage, getLanguage, setLanguage, getCountry, setCountry,
// contentExists and isAttached, answering under "returnValue". Every named
// argument is required; a missing or mistyped one, or another method, fails
// the call (false, nothing written).
bool SkinApp_Invoke(void* object, void* arguments, void* result);

bool SkinApp_SetConfigLoadedCallback(void* user, skin::SkinAppConfigLoadedFunc callback);
bool SkinApp_WebServerSetListenChangedCallback(void* user, skin::SkinAppListenChangedFunc callback);
bool SkinApp_WebServerSetEnableChildAccess(uint8_t steps);
