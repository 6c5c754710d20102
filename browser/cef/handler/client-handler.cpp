#include "browser/cef/handler/client-handler.h"

namespace browser::cef::handler {

ClientAdapter::ClientAdapter() {
  cef_client_t* c = GetStruct();
  c->get_life_span_handler = [](cef_client_t* self) { return HandOver(Self(self)->GetLifeSpanHandler()); };
  c->get_render_handler = [](cef_client_t* self) { return HandOver(Self(self)->GetRenderHandler()); };
}

}  // namespace browser::cef::handler
