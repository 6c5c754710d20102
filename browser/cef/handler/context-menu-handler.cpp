/*
 * Passes CEF's request to show a context menu, and the command chosen from it, to the virtual
 * methods of ContextMenuAdapter. Each thunk wraps the reference-counted arguments and turns the
 * bool result into the int that CEF's C interface expects.
 */
#include "browser/cef/handler/context-menu-handler.h"

namespace browser::cef::handler {

ContextMenuAdapter::ContextMenuAdapter() {
  cef_context_menu_handler_t* c = GetStruct();
  c->run_context_menu = [](cef_context_menu_handler_t* self, cef_browser_t* browser, cef_frame_t* frame,
                           cef_context_menu_params_t* params, cef_menu_model_t* model,
                           cef_run_context_menu_callback_t* callback) {
    // The callback's reference moves to the client, which can keep it after this call returns and
    // answer once the user has chosen.
    return Self(self)->RunContextMenu(ScopedRefPtr<cef_browser_t>(browser), ScopedRefPtr<cef_frame_t>(frame),
                                      ScopedRefPtr<cef_context_menu_params_t>(params),
                                      ScopedRefPtr<cef_menu_model_t>(model),
                                      ScopedRefPtr<cef_run_context_menu_callback_t>(callback))
               ? 1
               : 0;
  };
  c->on_context_menu_command = [](cef_context_menu_handler_t* self, cef_browser_t* browser, cef_frame_t* frame,
                                  cef_context_menu_params_t* params, int command_id, uint32_t event_flags) {
    // The command id and event flags are plain values, so only the three objects need wrappers.
    return Self(self)->OnContextMenuCommand(ScopedRefPtr<cef_browser_t>(browser), ScopedRefPtr<cef_frame_t>(frame),
                                            ScopedRefPtr<cef_context_menu_params_t>(params), command_id, event_flags)
               ? 1
               : 0;
  };
}

}  // namespace browser::cef::handler
