// Adapter of cef_render_handler_t (176 bytes): the pixels of a windowless
// browser, on CEF's UI thread. Fills get_view_rect, on_popup_show,
// on_popup_size and on_paint; the other members stay null.
#pragma once

#include "browser/cef/capi/cef-browser.h"
#include "browser/cef/handler/handler.h"
#include "browser/cef/scoped-ref.h"

namespace browser::cef::handler {

class RenderAdapter : public Handler<cef_render_handler_t> {
 public:
  virtual void GetViewRect(ScopedRefPtr<cef_browser_t> browser, cef_rect_t* rect) = 0;
  virtual void OnPopupShow(ScopedRefPtr<cef_browser_t> browser, bool show) = 0;
  virtual void OnPopupSize(ScopedRefPtr<cef_browser_t> browser, const cef_rect_t& rect) = 0;
  virtual void OnPaint(ScopedRefPtr<cef_browser_t> browser, cef_paint_element_type_t type, const cef_rect_t* dirty,
                       size_t dirty_count, const void* pixels, int width, int height) = 0;

 protected:
  RenderAdapter();

 private:
  static RenderAdapter* Self(cef_render_handler_t* c) { return static_cast<RenderAdapter*>(FromStruct(c)); }
};

}  // namespace browser::cef::handler
