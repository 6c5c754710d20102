// The CEF client of a popup window a skin window's page opens (window.open,
// a link with a target): it places and sizes the popup's own top-level
// window by the page's popup features, titles and frames it like the skin
// window, and routes the popup's requests and further popups through the
// client of the window that opened it, so a popup behaves like its opener.
//
// Made by the opener's client when CEF asks how to open a popup; CEF owns
// it through the client structure. It holds a reference to the opener's
// client until the popup closes. UI thread (CEF's), except the resource
// hooks, which run on CEF's I/O thread and call the opener's there.
#pragma once

#include "browser/cef/capi/cef-browser.h"

namespace browser::cef {

class ClientHandler;

class PopupClientHandler {
 public:
  // A client for a popup of `owner`'s page placed by `features`; the
  // structure for CEF, with its one reference.
  static cef_client_t* Create(ClientHandler* owner, const cef_popup_features_t& features);

  // Whether developer tools were still to open for this popup, cleared by
  // the call: the opener's resource hook opens them on the popup's first
  // request. Any thread.
  virtual bool TakeShowDeveloperTools() = 0;

 protected:
  ~PopupClientHandler() = default;
};

}  // namespace browser::cef
