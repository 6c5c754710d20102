// Adapter of cef_context_menu_handler_t (96 bytes): a page's context menu,
// on CEF's UI thread. Fills run_context_menu and on_context_menu_command;
// the other members stay null (CEF's default handling).
#pragma once

#include "browser/cef/capi/cef-context-menu-handler.h"
#include "browser/cef/handler/handler.h"
#include "browser/cef/scoped-ref.h"

namespace browser::cef::handler {

class ContextMenuAdapter : public Handler<cef_context_menu_handler_t> {
 public:
  // True: the client shows the menu (or none) and answers `callback`;
  // false: CEF shows `model`, which the client may have changed.
  virtual bool RunContextMenu(ScopedRefPtr<cef_browser_t> browser, ScopedRefPtr<cef_frame_t> frame,
                              ScopedRefPtr<cef_context_menu_params_t> params, ScopedRefPtr<cef_menu_model_t> model,
                              ScopedRefPtr<cef_run_context_menu_callback_t> callback) = 0;
  // A command of the menu was chosen: true when handled here (CEF runs
  // none of its own).
  virtual bool OnContextMenuCommand(ScopedRefPtr<cef_browser_t> browser, ScopedRefPtr<cef_frame_t> frame,
                                    ScopedRefPtr<cef_context_menu_params_t> params, int command_id,
                                    uint32_t event_flags) = 0;

 protected:
  ContextMenuAdapter();

 private:
  static ContextMenuAdapter* Self(cef_context_menu_handler_t* c) {
    return static_cast<ContextMenuAdapter*>(FromStruct(c));
  }
};

}  // namespace browser::cef::handler
