// Bringing CEF up and down for the whole process: the Init, Remove,
// RunMessagePump and QuitMessagePump entries of the CEF back end's table.
//
// Init runs once per process on the main thread (CEF's UI thread): in the
// host as CEF's browser process, in "tarnex --type=..." and in the helper
// executables as a CEF child, whose whole run it is.
#pragma once

#include <string>

namespace browser::cef {

class CEFWebBrowser {
 public:
  // True only in the browser process after a successful cef_initialize;
  // false after a CEF child's run (its exit code recorded with
  // Debug_SetExitCode) and on every failure (logged). A failure with CEF's
  // exit code 24 (the user-data directory is held by another browser
  // process) asks for one restart with "--cef-incognito".
  static bool Init();
  // Shuts CEF down when this process initialised it and is on CEF's UI
  // thread, then erases the temporary user-data directory. Always true.
  static bool Remove();
  // Runs CEF's message loop until QuitMessagePump; true.
  static bool RunMessagePump();
  static bool QuitMessagePump();

  // The temporary user-data directory of an incognito run ("" otherwise).
  static const std::string& TempRootCachePath();
};

}  // namespace browser::cef
