/*
 * Routes the callbacks of off-screen rendering to RenderAdapter, with the adapter found through
 * Self and the browser reference owned by the pointer passed on.
 */
#include "browser/cef/handler/render-handler.h"

namespace browser::cef::handler {

RenderAdapter::RenderAdapter() {
  cef_render_handler_t* c = GetStruct();
  c->get_view_rect = [](cef_render_handler_t* self, cef_browser_t* browser, cef_rect_t* rect) {
    Self(self)->GetViewRect(ScopedRefPtr<cef_browser_t>(browser), rect);
  };
  c->on_popup_show = [](cef_render_handler_t* self, cef_browser_t* browser, int show) {
    Self(self)->OnPopupShow(ScopedRefPtr<cef_browser_t>(browser), show != 0);
  };
  c->on_popup_size = [](cef_render_handler_t* self, cef_browser_t* browser, const cef_rect_t* rect) {
    // Dereferenced here, so CEF has to supply a rectangle; GetViewRect gets the pointer itself, to
    // fill in.
    Self(self)->OnPopupSize(ScopedRefPtr<cef_browser_t>(browser), *rect);
  };
  c->on_paint = [](cef_render_handler_t* self, cef_browser_t* browser, cef_paint_element_type_t type,
                   size_t dirty_count, const cef_rect_t* dirty, const void* pixels, int width, int height) {
    // The order changes: CEF passes the count before the array, OnPaint takes the array first.
    Self(self)->OnPaint(ScopedRefPtr<cef_browser_t>(browser), type, dirty, dirty_count, pixels, width, height);
  };
}

}  // namespace browser::cef::handler
