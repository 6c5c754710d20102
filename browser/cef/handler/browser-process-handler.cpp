/*
 * Routes two callbacks of CEF's browser process to the virtual methods of the object that embeds
 * the structure.
 */
#include "browser/cef/handler/browser-process-handler.h"

namespace browser::cef::handler {

BrowserProcessHandler::BrowserProcessHandler() {
  cef_browser_process_handler_t* c = GetStruct();
  c->on_context_initialized = [](cef_browser_process_handler_t* self) { Self(self)->OnContextInitialized(); };
  c->on_before_child_process_launch = [](cef_browser_process_handler_t* self, cef_command_line_t* command_line) {
    // The wrapper takes over the command line's reference and releases it when dropped.
    Self(self)->OnBeforeChildProcessLaunch(ScopedRefPtr<cef_command_line_t>(command_line));
  };
}

}  // namespace browser::cef::handler
