// Adapter of cef_load_handler_t (72 bytes): a browser's loading state and
// its frames' loads, on CEF's UI thread. Fills on_loading_state_change,
// on_load_start and on_load_error; on_load_end stays null.
#pragma once

#include "browser/cef/capi/cef-load-handler.h"
#include "browser/cef/handler/handler.h"
#include "browser/cef/scoped-ref.h"

namespace browser::cef::handler {

class LoadAdapter : public Handler<cef_load_handler_t> {
 public:
  virtual void OnLoadingStateChange(ScopedRefPtr<cef_browser_t> browser, bool is_loading, bool can_go_back,
                                    bool can_go_forward) = 0;
  virtual void OnLoadStart(ScopedRefPtr<cef_browser_t> browser, ScopedRefPtr<cef_frame_t> frame,
                           cef_transition_type_t transition) = 0;
  virtual void OnLoadError(ScopedRefPtr<cef_browser_t> browser, ScopedRefPtr<cef_frame_t> frame,
                           cef_errorcode_t error_code, const cef_string_t* error_text,
                           const cef_string_t* failed_url) = 0;

 protected:
  LoadAdapter();

 private:
  static LoadAdapter* Self(cef_load_handler_t* c) { return static_cast<LoadAdapter*>(FromStruct(c)); }
};

}  // namespace browser::cef::handler
