/*
 * Routes callbacks of CEF's renderer process to RenderProcessHandler. Each lambda finds the object
 * through Self; browser, frame, dictionary and message references become ScopedRefPtrs, so they
 * are released after the call unless the override moves them away.
 */
#include "browser/cef/handler/render-process-handler.h"

namespace browser::cef::handler {

RenderProcessHandler::RenderProcessHandler() {
  cef_render_process_handler_t* c = GetStruct();
  c->on_web_kit_initialized = [](cef_render_process_handler_t* self) { Self(self)->OnWebKitInitialized(); };
  c->on_browser_created = [](cef_render_process_handler_t* self, _cef_browser_t* browser,
                             _cef_dictionary_value_t* extra_info) {
    Self(self)->OnBrowserCreated(ScopedRefPtr<_cef_browser_t>(browser),
                                 ScopedRefPtr<_cef_dictionary_value_t>(extra_info));
  };
  c->on_process_message_received = [](cef_render_process_handler_t* self, _cef_browser_t* browser,
                                      _cef_frame_t* frame, cef_process_id_t source_process,
                                      _cef_process_message_t* message) {
    // The override owns the message reference and can keep the message past the call. Its bool
    // becomes the 1 or 0 that the C signature expects.
    return Self(self)->OnProcessMessageReceived(ScopedRefPtr<_cef_browser_t>(browser),
                                                ScopedRefPtr<_cef_frame_t>(frame), source_process,
                                                ScopedRefPtr<_cef_process_message_t>(message))
               ? 1
               : 0;
  };
}

}  // namespace browser::cef::handler
