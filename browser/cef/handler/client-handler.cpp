#include "browser/cef/handler/client-handler.h"

namespace browser::cef::handler {

ClientAdapter::ClientAdapter() {
  GetStruct()->get_life_span_handler = [](cef_client_t* self) { return HandOver(Self(self)->GetLifeSpanHandler()); };
}

}  // namespace browser::cef::handler
