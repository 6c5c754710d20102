/*
 * Connects cef_app_t's function pointers to the virtual methods of AppHandler through lambdas
 * without captures, which recover the object with Self.
 */
#include "browser/cef/handler/app-handler.h"

namespace browser::cef::handler {

AppHandler::AppHandler() {
  cef_app_t* c = GetStruct();
  c->on_before_command_line_processing = [](cef_app_t* self, const cef_string_t* process_type,
                                            cef_command_line_t* command_line) {
    Self(self)->OnBeforeCommandLineProcessing(process_type, ScopedRefPtr<cef_command_line_t>(command_line));
  };
  // HandOver adds the reference CEF will later release; a null handler stays null.
  c->get_browser_process_handler = [](cef_app_t* self) { return HandOver(Self(self)->GetBrowserProcessHandler()); };
  c->get_render_process_handler = [](cef_app_t* self) { return HandOver(Self(self)->GetRenderProcessHandler()); };
}

}  // namespace browser::cef::handler
