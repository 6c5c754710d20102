// What a browser back end asks of the window it is embedded in: the `parent`
// handed to WebBrowser_Embed is one of these.
#pragma once

#include <string>
#include <vector>

// A window's size facts for sizing it to its page's content (pixels).
struct WebBrowserHostGeometry {
  int width = 0;  // the window's current content size
  int height = 0;
  int min_width = 0;  // limits; 0: none
  int min_height = 0;
  int max_width = 0;
  int max_height = 0;
  int screen_width = 0;  // the window's screen
  int screen_height = 0;
};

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

  // Sizing to the page's content, which a window the user cannot resize
  // takes once its first page has loaded. By default a window keeps its
  // own size.
  virtual bool SizesToContent() { return false; }
  // False when the window has no screen (nothing is sized then).
  virtual bool GetGeometry(WebBrowserHostGeometry* /*geometry*/) { return false; }
  virtual void SetSize(int /*width*/, int /*height*/) {}

 protected:
  ~WebBrowserHost() = default;
};
