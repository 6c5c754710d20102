#include "browser/cef/handler/life-span-handler.h"

namespace browser::cef::handler {

LifeSpanAdapter::LifeSpanAdapter() {
  cef_life_span_handler_t* c = GetStruct();
  c->on_after_created = [](cef_life_span_handler_t* self, cef_browser_t* browser) {
    Self(self)->OnAfterCreated(ScopedRefPtr<cef_browser_t>(browser));
  };
  c->do_close = [](cef_life_span_handler_t* self, cef_browser_t* browser) {
    return Self(self)->DoClose(ScopedRefPtr<cef_browser_t>(browser)) ? 1 : 0;
  };
  c->on_before_close = [](cef_life_span_handler_t* self, cef_browser_t* browser) {
    Self(self)->OnBeforeClose(ScopedRefPtr<cef_browser_t>(browser));
  };
}

}  // namespace browser::cef::handler
