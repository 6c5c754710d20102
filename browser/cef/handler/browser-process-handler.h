// Adapter of cef_browser_process_handler_t (96 bytes): the browser
// process's own callbacks. Fills on_context_initialized and
// on_before_child_process_launch; the other members stay null.
#pragma once

#include "browser/cef/capi/cef-app.h"
#include "browser/cef/handler/handler.h"
#include "browser/cef/scoped-ref.h"

namespace browser::cef::handler {

class BrowserProcessHandler : public Handler<cef_browser_process_handler_t> {
 public:
  virtual void OnContextInitialized() = 0;
  // On a CEF thread of the browser process, before each child starts.
  virtual void OnBeforeChildProcessLaunch(ScopedRefPtr<cef_command_line_t> command_line) = 0;

 protected:
  BrowserProcessHandler();

 private:
  static BrowserProcessHandler* Self(cef_browser_process_handler_t* c) {
    return static_cast<BrowserProcessHandler*>(FromStruct(c));
  }
};

}  // namespace browser::cef::handler
