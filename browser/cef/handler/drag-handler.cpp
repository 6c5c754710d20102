/*
 * Forwards a drag entering the browser to OnDragEnter, taking over the references of the browser
 * and the drag data.
 */
#include "browser/cef/handler/drag-handler.h"

namespace browser::cef::handler {

DragAdapter::DragAdapter() {
  GetStruct()->on_drag_enter = [](cef_drag_handler_t* self, cef_browser_t* browser, cef_drag_data_t* data,
                                  cef_drag_operations_mask_t allowed) {
    return Self(self)->OnDragEnter(ScopedRefPtr<cef_browser_t>(browser), ScopedRefPtr<cef_drag_data_t>(data), allowed)
               ? 1
               : 0;
  };
}

}  // namespace browser::cef::handler
