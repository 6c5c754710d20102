// What a browser back end asks of the window it is embedded in: the `parent`
// handed to WebBrowser_Embed is one of these.
#pragma once

#include <string>
#include <vector>

class WebBrowserHost {
 public:
  // The native window (core/ui/native-ui.h) the browser's view fills.
  virtual void* GetNativeWindow() = 0;
  // Whether the page at `url` may receive script callbacks: only the
  // window's own content (or developer server) origin may, so ids and data
  // never reach a site the page navigated to.
  virtual bool IsScriptOrigin(const char* url) = 0;
  // The page failed to load: the window becomes closable by the user.
  virtual void OnPageLoadFailed() = 0;
  // A new page starts loading in the main frame: what the page before held
  // through script (its instances) is released.
  virtual void OnMainFrameLoadStart() = 0;
  // The window's title (for windows the browser opens on its behalf, such
  // as developer tools).
  virtual std::string GetWindowTitle() { return ""; }
  // The frame style of windows the page opens: "resizable" or "Normal".
  virtual std::string GetPopupFrame() { return "Normal"; }
  // Files are dragged over the page: their paths (empty when the drag holds
  // no files) become the window's dropped file paths.
  virtual void OnFilesDragged(std::vector<std::string> /*paths*/) {}

 protected:
  ~WebBrowserHost() = default;
};
