// Adapter of cef_drag_handler_t (56 bytes): a drag entering the browser,
// on CEF's UI thread. Fills on_drag_enter.
#pragma once

#include "browser/cef/capi/cef-drag-handler.h"
#include "browser/cef/handler/handler.h"
#include "browser/cef/scoped-ref.h"

namespace browser::cef::handler {

class DragAdapter : public Handler<cef_drag_handler_t> {
 public:
  // True refuses the drag; false lets CEF go on with it.
  virtual bool OnDragEnter(ScopedRefPtr<cef_browser_t> /*browser*/, ScopedRefPtr<cef_drag_data_t> /*data*/,
                           cef_drag_operations_mask_t /*allowed*/) {
    return false;
  }

 protected:
  DragAdapter();

 private:
  static DragAdapter* Self(cef_drag_handler_t* c) { return static_cast<DragAdapter*>(FromStruct(c)); }
};

}  // namespace browser::cef::handler
