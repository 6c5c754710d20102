// A browser back end that records its calls, for tests of the browser
// facade and its callers: every entry appends "<Entry>(<arguments>) " to
// calls() and answers `answer`; CheckEmbed answers `embedded` (and is not
// recorded). Create hands out the address of the back end's one browser;
// SetViewChangeCallback also keeps its context and callback, through which
// a test hands out frames.
#pragma once

#include <string>

#include "browser/web-browser.h"

namespace test {

// One static instance holds all the state because the table's entries are lambdas without captures
// and have no other place to keep it. The log and the flags therefore carry over from one test to
// the next within a process until Reset is called.
struct RecordingBrowser {
  static RecordingBrowser& Get() {
    static RecordingBrowser browser;
    return browser;
  }
  static const WebBrowserInterface* Table();

  void Reset() {
    calls.clear();
    embedded = false;
    answer = true;
    view_context = nullptr;
    view_callback = nullptr;
  }
  // The object's own address serves as the opaque browser pointer, so B can tell it from any other
  // by comparing addresses.
  void* handle() { return this; }

  // Each entry ends in a space, the last one too: Hide followed by Show leaves "Hide Show ", which
  // is the exact text to compare with.
  std::string calls;
  bool embedded = false;
  // What every recorded entry that gives a bool returns; Create ignores it. Setting it to false
  // plays a back end that refuses, and the calls are still logged.
  bool answer = true;
  // Null until SetViewChangeCallback runs. Both pointers are borrowed, and a test that calls the
  // callback hands this context back itself.
  void* view_context = nullptr;
  WebBrowserViewChangeFunc view_callback = nullptr;
};

namespace recording_impl {

// Logs first and reads `answer` afterwards, so a call that fails by request still shows up in
// calls.
inline bool Note(const std::string& call) {
  RecordingBrowser::Get().calls += call + " ";
  return RecordingBrowser::Get().answer;
}
// Only the one browser's address reads as "b". Any other pointer reads as "null", even one that is
// not null, so "Navigate(null,...)" can also mean that a wrong handle came through.
inline std::string B(void* browser) { return browser == RecordingBrowser::Get().handle() ? "b" : "null"; }
// Bools pass through here too and become digits: WasHidden with true is logged as "WasHidden(1) ".
inline std::string I(int value) { return std::to_string(value); }

// The initialisers are matched to the interface's fields by position, so their order must follow
// the declaration of WebBrowserInterface. Neighbours such as Hide and Show have the same
// signature: swapping them would still compile and merely log the wrong name. The bare 0 holds the
// third position.
inline const WebBrowserInterface kTable = {
    [](void* b, void* parent, void* config) { return Note("Embed(" + B(b) + ")"); },
    [](void* b) { return RecordingBrowser::Get().embedded; },
    0,
    [](void* b) { return Note("Unembed(" + B(b) + ")"); },
    [](void* b, const char* url) { return Note("Navigate(" + B(b) + "," + url + ")"); },
    [](void* b) { return Note("NotifyMoveOrResizeStarted"); },
    [](void* b) { return Note("Hide"); },
    [](void* b) { return Note("Show"); },
    [](void* b, int w, int h) { return Note("SetSize(" + I(w) + "," + I(h) + ")"); },
    [](void* b, int x, int y) { return Note("SetDPI(" + I(x) + "," + I(y) + ")"); },
    [](void* b, bool hidden) { return Note("WasHidden(" + I(hidden) + ")"); },
    [](void* b) { return Note("Invalidate"); },
    [](void* b, bool enabled) { return Note("SetMouseCursorChangeEnabled(" + I(enabled) + ")"); },
    [](void* b) { return Note("IsMouseCursorChangeEnabled"); },
    [](void* b, const char* name) { return Note(std::string("SetCursor(") + name + ")"); },
    [](void* b, bool focus) { return Note("SimulateFocus(" + I(focus) + ")"); },
    [](void* b) { return Note("SimulateCaptureLost"); },
    [](void* b, int k, int c, bool e, int m) {
      // For example, k=65, c=30, e=false, m=2 gives "SimulateKeyDown(65,30,0,2) ".
      return Note("SimulateKeyDown(" + I(k) + "," + I(c) + "," + I(e) + "," + I(m) + ")");
    },
    [](void* b, int k, int c, bool e, int m) {
      return Note("SimulateKeyUp(" + I(k) + "," + I(c) + "," + I(e) + "," + I(m) + ")");
    },
    [](void* b, int k, int c, bool e, int m) {
      return Note("SimulateCharacter(" + I(k) + "," + I(c) + "," + I(e) + "," + I(m) + ")");
    },
    [](void* b, int x, int y, int m, bool leave) {
      return Note("SimulateMouseMove(" + I(x) + "," + I(y) + "," + I(m) + "," + I(leave) + ")");
    },
    [](void* b, int x, int y, int m) { return Note("SimulateMouseDown(" + I(x) + "," + I(y) + "," + I(m) + ")"); },
    [](void* b, int x, int y, int m) { return Note("SimulateMouseUp(" + I(x) + "," + I(y) + "," + I(m) + ")"); },
    [](void* b, int x, int y, int d) { return Note("SimulateMouseWheel(" + I(x) + "," + I(y) + "," + I(d) + ")"); },
    [](void* b) { return Note("SimulateUndo"); },
    [](void* b) { return Note("SimulateRedo"); },
    [](void* b) { return Note("SimulateCut"); },
    [](void* b) { return Note("SimulateCopy"); },
    [](void* b) { return Note("SimulatePaste"); },
    [](void* b) { return Note("SimulateSelectAll"); },
    [](void* b, const char* name, const char* data) {
      return Note(std::string("ExecuteScript(") + name + "," + data + ")");
    },
    [](void* b, void* context, WebBrowserViewChangeFunc callback) {
      // Stored whatever `answer` is, so a test that makes the registration fail still finds the
      // context and callback here.
      RecordingBrowser::Get().view_context = context;
      RecordingBrowser::Get().view_callback = callback;
      return Note("SetViewChangeCallback(" + B(b) + ")");
    },
    []() -> void* { return Note("Create"), RecordingBrowser::Get().handle(); },
    [](void** b) {
      *b = nullptr;
      // Only the caller's pointer is cleared. The browser is static, so nothing is freed and a
      // later Create hands out the same address.
      return Note("Release");
    },
    []() { return Note("RunMessagePump"); },
    []() { return Note("QuitMessagePump"); },
    []() { return Note("Init"); },
    []() { return Note("Remove"); },
};

}  // namespace recording_impl

// Defined down here because it needs kTable, whose lambdas in turn need the complete struct.
inline const WebBrowserInterface* RecordingBrowser::Table() { return &recording_impl::kTable; }

}  // namespace test
