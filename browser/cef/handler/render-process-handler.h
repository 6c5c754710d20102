// Adapter of cef_render_process_handler_t (112 bytes): the renderer
// process's callbacks. Fills on_web_kit_initialized, on_browser_created and
// on_process_message_received; the other members stay null.
#pragma once

#include "browser/cef/capi/cef-app.h"
#include "browser/cef/handler/handler.h"
#include "browser/cef/scoped-ref.h"

namespace browser::cef::handler {

class RenderProcessHandler : public Handler<cef_render_process_handler_t> {
 public:
  virtual void OnWebKitInitialized() = 0;
  virtual void OnBrowserCreated(ScopedRefPtr<_cef_browser_t> browser,
                                ScopedRefPtr<_cef_dictionary_value_t> extra_info) = 0;
  // True when the message was handled.
  virtual bool OnProcessMessageReceived(ScopedRefPtr<_cef_browser_t> browser, ScopedRefPtr<_cef_frame_t> frame,
                                        cef_process_id_t source_process,
                                        ScopedRefPtr<_cef_process_message_t> message) = 0;

 protected:
  RenderProcessHandler();

 private:
  static RenderProcessHandler* Self(cef_render_process_handler_t* c) {
    return static_cast<RenderProcessHandler*>(FromStruct(c));
  }
};

}  // namespace browser::cef::handler
