// A skin window: one native top-level window hosting one embedded browser
// that shows one page of the skin.
//
// Creation merges the window configuration over the defaults ("title"
// "Host", "minWidth" 600, "minHeight" 400, "loadTimeout" 30, "windowFrame"
// {"style": "Normal", "resizable": false}, ...), and, when a browser back end
// makes a browser, creates the native window (content size minWidth ×
// minHeight, the frame style, the localised and expanded title), embeds the
// browser, centres the window and shows it when "visible" is true.
//
// The pump (Process, once per pass of the skin application) runs the states
// 0 embedding → 1 navigated (the page's address requested) → 2 unembedding →
// 3 finished. The load check ends a window whose browser never embedded, and
// a hidden main window whose page never called Loaded, after "loadTimeout"
// seconds (0 or less: never) with the ERROR and box "Timeout waiting for
// window to load". A window without a browser (no back end in this process)
// ends quietly at its load time-out: it was never meant to be seen.
//
// Closing (the user, Close, the skin application's shutdown) follows the
// close protocol: nothing while embedding or unembedding; a loaded window
// that may not close (SetCanClose false) fires "SkinWindow"/"Close" for its
// page instead; while the page's script objects live the close is retried
// every 250 ms for 30 s, then it goes on with the WARNING "%d native
// instance(s) leaked"; then the browser is unembedded and the pump finishes
// the window.
//
// Main thread.
#pragma once

#include <string>

#include "browser/web-browser-host.h"
#include "core/runtime/printable.h"
#include "core/ui/native-ui.h"

namespace skin {

class SkinWindow final : public WebBrowserHost, public core::NativeWindowEvents {
 public:
  // Takes a copy of `config` (a Dictionary; null: the defaults only).
  // `is_main`: the application's main window (the load check watches it
  // after navigation too).
  SkinWindow(void* config, bool is_main);
  ~SkinWindow();
  SkinWindow(const SkinWindow&) = delete;
  SkinWindow& operator=(const SkinWindow&) = delete;

  const char* GetId() const { return id_.GetId(); }
  // One pump step; false once the window has finished.
  bool Process();
  // The close protocol (see above).
  void Close();

  // The page declared itself loaded: load checks stop.
  void Loaded() { loaded_ = true; }
  void SetCanClose(bool can_close) { can_close_ = can_close; }
  bool GetCanClose() const { return can_close_; }
  bool IsLoaded() const { return loaded_; }
  // The value text at the dotted key path, else `fallback` ("" for null).
  std::string GetConfig(const char* key_path, const char* fallback) const;
  std::string GetTitle() const;
  void SetTitle(const char* title);
  // The window's native handle (core/ui/native-ui.h); null without a browser.
  void* GetNativeHandle() const { return native_; }
  int GetState() const { return state_; }
  // Hands one callback call to the page; a call of 1 s or more logs the
  // stall (its data masked and cut to 256 bytes).
  bool ExecuteScript(const char* name, const char* data);

  // WebBrowserHost
  void* GetNativeWindow() override { return native_; }
  bool IsScriptOrigin(const char* url) override;
  void OnPageLoadFailed() override;
  // core::NativeWindowEvents
  void OnCloseRequested() override { Close(); }

 private:
  enum State { kEmbedding = 0, kNavigated = 1, kUnembedding = 2, kFinished = 3 };

  void LoadConfig(void* config);
  // True while the window may still wait for its page.
  bool LoadCheckPasses() const;
  void TimeOut();
  static bool RetryClose(void* window, void*);

  core::Trackable id_;
  void* config_ = nullptr;
  void* browser_ = nullptr;
  void* native_ = nullptr;
  bool is_main_ = false;
  int min_width_ = 0;
  int min_height_ = 0;
  int max_width_ = 0;
  int max_height_ = 0;
  double aspect_ratio_ = 0;
  double load_start_ = 0;
  double close_attempt_start_ = 0;
  bool close_retry_queued_ = false;
  bool can_close_ = false;
  bool loaded_ = false;
  bool closed_ = false;
  State state_ = kEmbedding;
};

}  // namespace skin
