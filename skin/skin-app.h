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
// Stand-in until the skin subsystem exists:
// - windows are headless: SkinApp_OpenWindow reads the window configuration
//   and gives an instance id, but nothing is shown and no browser embeds, so
//   a window ends at its "loadTimeout" (seconds from opening, default 30, on
//   Time_GetCurrent; 0 or less: never) with an INFO line saying so (no
//   message box: it is the headless window's way to end), or when it is
//   closed;
// - an app config that is missing or does not parse is an ERROR line
//   ("Unable to open app config", "Unable to parse app config (app.json)");
// - there is no local web server: SkinApp_StartWebServer answers true at
//   once, SkinApp_ProcessWebServer does nothing, and the content address is
//   the virtual content host "https://" + 32 lower-case Base32 characters +
//   ".skin/", fixed on first use for the life of the process;
// - no data store ("requiresDataStore" is not read), no "webServer"
//   settings, no killing of other instances ("killOtherInstances" is not
//   read), no window lookup, no script class "QVR.SkinApp", no developer
//   server, no analytics flush when the app finishes, and the log file is
//   not moved out of the local storage before that is erased.
//
// Every call runs on the main thread.
#pragma once

#include <cstdint>
#include <string>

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
  // "requiresElevated"). False when neither file opens or the one found does
  // not parse (a DEBUG line), and when "requiresElevated" asks for an
  // elevated restart (the restart is then requested).
  bool LoadConfig(void* config);
};

// Returns whether the single-instance hand-off succeeded.
using SkinAppInformFunc = bool (*)();
// Told the parsed application configuration document.
using SkinAppConfigLoadedFunc = bool (*)(void* user, void* config);
// Told the local web server's new address (4 IPv4 bytes) and port.
using SkinAppListenChangedFunc = bool (*)(void* user, void* server, const uint8_t* address, int port);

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
bool SkinApp_ProcessWebServer();
// State 2 (stand-in: a pass moves on to 3 at once); true.
bool SkinApp_StartWebServer(bool wait);
std::string SkinApp_GetContentUrl();
const char* SkinApp_GetInstanceId();

// The single-instance guard over the application's "name" + "-EXCLUSIVE"
// channel: true when this is the first instance, when the check is off
// (SkinApp_SetAllowMultipleInstances false, or "allowMultipleInstances"
// true). Otherwise the box "Host_SingleInstance" is shown, `inform` (may be
// null) hands this instance's command line over, and the answer is false.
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
// Queues the close of every window on the main queue. True.
bool SkinApp_CloseAllWindows();
// Asks the next pass to close all windows. True.
bool SkinApp_SetShutdown(bool shutdown);

// Expands "{localStorage}" and creates that directory. True.
bool SkinApp_CreateLocalStorage();
// Erases the local storage when a forced shutdown asked for it; true when
// there was nothing to do or the erase succeeded.
bool SkinApp_RemoveLocalStorage();

bool SkinApp_GetCEFEnabled();
bool SkinApp_GetCEFNativeFallback();

bool SkinApp_SetConfigLoadedCallback(void* user, skin::SkinAppConfigLoadedFunc callback);
bool SkinApp_WebServerSetListenChangedCallback(void* user, skin::SkinAppListenChangedFunc callback);
bool SkinApp_WebServerSetEnableChildAccess(uint8_t steps);
