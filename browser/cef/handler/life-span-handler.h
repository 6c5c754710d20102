// Adapter of cef_life_span_handler_t (88 bytes): a browser's popups,
// creation and close, on CEF's UI thread. Fills on_before_popup,
// on_after_created, do_close and on_before_close; the other popup members
// stay null.
#pragma once

#include "browser/cef/capi/cef-browser.h"
#include "browser/cef/handler/handler.h"
#include "browser/cef/scoped-ref.h"

namespace browser::cef::handler {

// What a popup's page asked for and what CEF proposes for its browser;
// OnBeforePopup may change window_info and settings in place.
struct PopupRequest {
  ScopedRefPtr<cef_frame_t> frame;
  int popup_id;
  const cef_string_t* target_url;
  const cef_string_t* target_frame_name;
  cef_window_open_disposition_t disposition;
  bool user_gesture;
  const cef_popup_features_t* features;
  cef_window_info_t* window_info;
  cef_browser_settings_t* settings;
};

class LifeSpanAdapter : public Handler<cef_life_span_handler_t> {
 public:
  // A page opens a popup: true cancels it. `client` holds the client CEF
  // proposes for the popup's browser (with its reference); the call may
  // replace it (CEF takes the held one over), and likewise `extra_info`.
  virtual bool OnBeforePopup(ScopedRefPtr<cef_browser_t> browser, PopupRequest& request,
                             ScopedRefPtr<cef_client_t>& client, ScopedRefPtr<_cef_dictionary_value_t>& extra_info,
                             bool& no_javascript_access) = 0;
  virtual void OnAfterCreated(ScopedRefPtr<cef_browser_t> browser) = 0;
  // True keeps CEF from closing the browser's window itself.
  virtual bool DoClose(ScopedRefPtr<cef_browser_t> browser) = 0;
  // The last call for the browser: references to it must be dropped.
  virtual void OnBeforeClose(ScopedRefPtr<cef_browser_t> browser) = 0;

 protected:
  LifeSpanAdapter();

 private:
  static LifeSpanAdapter* Self(cef_life_span_handler_t* c) { return static_cast<LifeSpanAdapter*>(FromStruct(c)); }
};

}  // namespace browser::cef::handler
