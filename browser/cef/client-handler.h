// The CEF client of one skin window's browser: what CEF calls back for that
// browser, and what the browser operations ask of it (the CEF browser once
// created, the device scale, the cursor and developer-tools flags, script
// notifications for the page).
//
// Made by the browser operations' Embed with one reference for the maker;
// CEF holds further references through the client structure. The owner
// learns of the browser's end through ClientHandlerDelegate::OnUnembed and
// drops its reference there. UI thread (the main thread), except the
// reference count (atomic).
#pragma once

#include <string>

#include "browser/cef/capi/cef-browser.h"
#include "browser/cef/capi/cef-request-handler.h"
#include "browser/cef/handler/life-span-handler.h"
#include "browser/cef/scoped-ref.h"

class WebBrowserHost;

namespace browser::cef {

class ClientHandler;
class PopupClientHandler;

// The owner's side, in slot order.
class ClientHandlerDelegate {
 public:
  // The browser is gone: the owner drops its client reference.
  virtual void OnUnembed() = 0;
  // A new frame of a windowless browser.
  virtual void OnViewChange(ClientHandler* client, const unsigned char* pixels, int byte_count, int width,
                            int height) = 0;

 protected:
  ~ClientHandlerDelegate() = default;
};

class ClientHandler {
 public:
  // A client for `window`'s browser, reporting to `delegate` (both outlive
  // it); one reference for the caller.
  static ClientHandler* Create(ClientHandlerDelegate* delegate, WebBrowserHost* window);

  virtual void AddReference() = 0;
  // Gives the caller's reference back; true when that destroyed the client.
  virtual bool ReleaseReference() = 0;
  // The structure handed to CEF, with one reference added for CEF.
  virtual cef_client_t* ShareClient() = 0;

  // The owner goes away before the browser closed: nothing reaches it from
  // then on.
  virtual void DetachDelegate() = 0;
  // The browser CEF made for this client (a reference is kept).
  virtual void SetBrowser(cef_browser_t* browser) = 0;
  // New references; empty before SetBrowser and after the browser closed.
  virtual ScopedRefPtr<cef_browser_t> GetBrowser() = 0;
  virtual ScopedRefPtr<cef_browser_host_t> GetBrowserHost() = 0;

  virtual void SetDeviceScaleFactor(double factor) = 0;
  // Device pixels to logical ones by the device scale, truncated toward zero.
  virtual int DeviceToLogical(int device) = 0;
  virtual void SetCursorChangeDisabled(bool disabled) = 0;
  virtual bool IsCursorChangeDisabled() = 0;
  virtual void SetShowDeveloperTools(bool show) = 0;
  // The size of the window's view, which a windowless browser paints (at
  // least 1 × 1 is reported to CEF).
  virtual void SetViewSize(int width, int height) = 0;
  // Hands the page one native notification; false when it cannot reach it.
  virtual bool ExecuteScript(const char* name, const char* data) = 0;

  // --- What the window's popups ask of it (popup-client-handler.h) ---
  // The window the browser is embedded in; null once the owner went away.
  virtual WebBrowserHost* GetWindow() = 0;
  // Logical pixels to device ones by the device scale, truncated toward
  // zero.
  virtual int LogicalToDevice(int logical) = 0;
  // A popup of this window was created / is closing (its browser).
  virtual void PopupCreated(cef_browser_t* browser) = 0;
  virtual void PopupClosed(cef_browser_t* browser) = 0;
  // The resource hook shared with the popups (`popup` null for the window's
  // own requests). CEF's I/O thread.
  virtual cef_return_value_t BeforeResourceLoad(PopupClientHandler* popup, ScopedRefPtr<cef_browser_t> browser,
                                                ScopedRefPtr<cef_frame_t> frame, ScopedRefPtr<cef_request_t> request,
                                                ScopedRefPtr<cef_callback_t> callback) = 0;
  // A redirect's new URL after the rewrite rules. CEF's I/O thread.
  virtual void ResourceRedirect(std::string* new_url) = 0;
  // The client for a popup that a page of this window or of its popups
  // opens, with its reference for CEF; null refuses the popup.
  virtual cef_client_t* BeforePopup(handler::PopupRequest& request) = 0;

 protected:
  virtual ~ClientHandler() = default;
};

}  // namespace browser::cef
