// Stand-in for the self-update progress window and the minimum OS version
// check, until they are built: the window is opened through the native UI
// layer and kept until Remove (it does not follow task progress), and every
// system passes the version check.
#pragma once

namespace host {

class ProgressDialog {
 public:
  // Localises both keys and opens a progress window with them; true when
  // it opened (a window held already is closed first).
  static bool Start(const char* title, const char* text);
  // Whether a window is held.
  static bool IsOpen();
  // Closes the window held; true.
  static bool Remove();
};

// True.
bool CheckOsMinVersion();

}  // namespace host
