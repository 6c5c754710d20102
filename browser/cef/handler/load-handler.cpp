/*
 * Routes CEF's loading callbacks to the virtual methods of LoadAdapter. Each lambda recovers the
 * adapter through Self and passes the browser, and the frame where there is one, as owning
 * pointers that release their reference unless the override keeps it.
 */
#include "browser/cef/handler/load-handler.h"

namespace browser::cef::handler {

LoadAdapter::LoadAdapter() {
  cef_load_handler_t* c = GetStruct();
  c->on_loading_state_change = [](cef_load_handler_t* self, cef_browser_t* browser, int is_loading, int back,
                                  int forward) {
    Self(self)->OnLoadingStateChange(ScopedRefPtr<cef_browser_t>(browser), is_loading != 0, back != 0, forward != 0);
  };
  c->on_load_start = [](cef_load_handler_t* self, cef_browser_t* browser, cef_frame_t* frame,
                        cef_transition_type_t transition) {
    Self(self)->OnLoadStart(ScopedRefPtr<cef_browser_t>(browser), ScopedRefPtr<cef_frame_t>(frame), transition);
  };
  c->on_load_error = [](cef_load_handler_t* self, cef_browser_t* browser, cef_frame_t* frame, cef_errorcode_t code,
                        const cef_string_t* text, const cef_string_t* url) {
    // text and url stay CEF's strings; an override that needs them after the call must copy them.
    Self(self)->OnLoadError(ScopedRefPtr<cef_browser_t>(browser), ScopedRefPtr<cef_frame_t>(frame), code, text, url);
  };
}

}  // namespace browser::cef::handler
