// Adapter of cef_life_span_handler_t (88 bytes): a browser's creation and
// close, on CEF's UI thread. Fills on_after_created, do_close and
// on_before_close; the popup members stay null.
#pragma once

#include "browser/cef/capi/cef-browser.h"
#include "browser/cef/handler/handler.h"
#include "browser/cef/scoped-ref.h"

namespace browser::cef::handler {

class LifeSpanAdapter : public Handler<cef_life_span_handler_t> {
 public:
  virtual void OnAfterCreated(ScopedRefPtr<cef_browser_t> browser) = 0;
  // True keeps CEF from closing the browser's window itself.
  virtual bool DoClose(ScopedRefPtr<cef_browser_t> browser) = 0;
  // The last call for the browser: references to it must be dropped.
  virtual void OnBeforeClose(ScopedRefPtr<cef_browser_t> browser) = 0;

 protected:
  LifeSpanAdapter();

 private:
  static LifeSpanAdapter* Self(cef_life_span_handler_t* c) { return static_cast<LifeSpanAdapter*>(FromStruct(c)); }
};

}  // namespace browser::cef::handler
