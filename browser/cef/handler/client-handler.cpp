/*
 * Fills cef_client_t so that CEF's requests for handlers, and messages from other processes, reach
 * the virtual methods of ClientAdapter. The lambdas capture nothing, as plain C function pointers
 * require, and find their object from the structure address CEF passes back.
 */
#include "browser/cef/handler/client-handler.h"

namespace browser::cef::handler {

ClientAdapter::ClientAdapter() {
  cef_client_t* c = GetStruct();
  // Each getter thunk adds one reference for CEF to own. Without it, CEF's release would use up a
  // reference held by someone else and could destroy the handler early.
  c->get_life_span_handler = [](cef_client_t* self) { return HandOver(Self(self)->GetLifeSpanHandler()); };
  c->get_jsdialog_handler = [](cef_client_t* self) { return HandOver(Self(self)->GetJsDialogHandler()); };
  c->get_load_handler = [](cef_client_t* self) { return HandOver(Self(self)->GetLoadHandler()); };
  c->get_render_handler = [](cef_client_t* self) { return HandOver(Self(self)->GetRenderHandler()); };
  c->get_request_handler = [](cef_client_t* self) { return HandOver(Self(self)->GetRequestHandler()); };
  c->on_process_message_received = [](cef_client_t* self, cef_browser_t* browser, cef_frame_t* frame,
                                      cef_process_id_t source_process, cef_process_message_t* message) {
    // Browser, frame and message each arrive with a reference that its wrapper takes over, whether
    // or not the message is handled.
    return Self(self)->OnProcessMessageReceived(ScopedRefPtr<cef_browser_t>(browser), ScopedRefPtr<cef_frame_t>(frame),
                                                source_process, ScopedRefPtr<cef_process_message_t>(message))
               ? 1
               : 0;
  };
  // This getter and the three below return null unless overridden, and HandOver passes that null
  // on unchanged.
  c->get_context_menu_handler = [](cef_client_t* self) { return HandOver(Self(self)->GetContextMenuHandler()); };
  c->get_display_handler = [](cef_client_t* self) { return HandOver(Self(self)->GetDisplayHandler()); };
  c->get_drag_handler = [](cef_client_t* self) { return HandOver(Self(self)->GetDragHandler()); };
  c->get_keyboard_handler = [](cef_client_t* self) { return HandOver(Self(self)->GetKeyboardHandler()); };
}

}  // namespace browser::cef::handler
