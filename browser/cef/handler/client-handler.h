// Adapter of cef_client_t (192 bytes): the per-browser client CEF calls for
// its handlers. Fills get_context_menu_handler, get_display_handler,
// get_drag_handler, get_jsdialog_handler, get_keyboard_handler,
// get_life_span_handler, get_load_handler, get_render_handler and
// get_request_handler; the other getters stay null (CEF's default
// behaviour). Also fills on_process_message_received.
#pragma once

#include "browser/cef/capi/cef-browser.h"
#include "browser/cef/capi/cef-context-menu-handler.h"
#include "browser/cef/capi/cef-display-handler.h"
#include "browser/cef/capi/cef-drag-handler.h"
#include "browser/cef/capi/cef-keyboard-handler.h"
#include "browser/cef/capi/cef-jsdialog-handler.h"
#include "browser/cef/capi/cef-load-handler.h"
#include "browser/cef/capi/cef-request-handler.h"
#include "browser/cef/handler/handler.h"
#include "browser/cef/scoped-ref.h"

namespace browser::cef::handler {

class ClientAdapter : public Handler<cef_client_t> {
 public:
  // A handler without a reference for CEF (the thunk adds it); null: none.
  virtual cef_jsdialog_handler_t* GetJsDialogHandler() = 0;
  virtual cef_life_span_handler_t* GetLifeSpanHandler() = 0;
  virtual cef_load_handler_t* GetLoadHandler() = 0;
  virtual cef_render_handler_t* GetRenderHandler() = 0;
  virtual cef_request_handler_t* GetRequestHandler() = 0;
  // A message from one of the browser's renderers; true when handled (by
  // default none is).
  virtual bool OnProcessMessageReceived(ScopedRefPtr<cef_browser_t> browser, ScopedRefPtr<cef_frame_t> frame,
                                        cef_process_id_t source_process, ScopedRefPtr<cef_process_message_t> message) {
    return false;
  }
  virtual cef_context_menu_handler_t* GetContextMenuHandler() { return nullptr; }
  virtual cef_display_handler_t* GetDisplayHandler() { return nullptr; }
  virtual cef_drag_handler_t* GetDragHandler() { return nullptr; }
  virtual cef_keyboard_handler_t* GetKeyboardHandler() { return nullptr; }

 protected:
  ClientAdapter();

 private:
  static ClientAdapter* Self(cef_client_t* c) { return static_cast<ClientAdapter*>(FromStruct(c)); }
};

}  // namespace browser::cef::handler
