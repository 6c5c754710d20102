// Adapter of cef_app_t (80 bytes): the application object handed to
// cef_execute_process and cef_initialize. Fills
// on_before_command_line_processing, get_browser_process_handler and
// get_render_process_handler; the other members stay null (CEF's own
// behaviour).
#pragma once

#include "browser/cef/capi/cef-app.h"
#include "browser/cef/handler/handler.h"
#include "browser/cef/scoped-ref.h"

namespace browser::cef::handler {

class AppHandler : public Handler<cef_app_t> {
 public:
  // The process type is null or empty in the browser process.
  virtual void OnBeforeCommandLineProcessing(const cef_string_t* process_type,
                                             ScopedRefPtr<cef_command_line_t> command_line) = 0;
  // Handlers without a reference for CEF (the thunk adds it); null for none.
  virtual cef_browser_process_handler_t* GetBrowserProcessHandler() = 0;
  virtual cef_render_process_handler_t* GetRenderProcessHandler() = 0;

 protected:
  AppHandler();

 private:
  static AppHandler* Self(cef_app_t* c) { return static_cast<AppHandler*>(FromStruct(c)); }
};

}  // namespace browser::cef::handler
