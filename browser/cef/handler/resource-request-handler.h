// Adapter of cef_resource_request_handler_t (104 bytes): one browser's
// resource loads, on CEF's I/O thread. Fills on_before_resource_load,
// on_resource_redirect and on_resource_load_complete; the other members
// stay null.
#pragma once

#include <string>

#include "browser/cef/capi/cef-request-handler.h"
#include "browser/cef/handler/handler.h"
#include "browser/cef/scoped-ref.h"

namespace browser::cef::handler {

class ResourceRequestAdapter : public Handler<cef_resource_request_handler_t> {
 public:
  // RV_CANCEL, RV_CONTINUE, or RV_CONTINUE_ASYNC with the callback kept.
  virtual cef_return_value_t OnBeforeResourceLoad(ScopedRefPtr<cef_browser_t> browser,
                                                  ScopedRefPtr<cef_frame_t> frame,
                                                  ScopedRefPtr<cef_request_t> request,
                                                  ScopedRefPtr<cef_callback_t> callback) = 0;
  // `new_url` in UTF-8, in and out: the thunk writes a changed URL back.
  virtual void OnResourceRedirect(std::string* new_url) = 0;
  virtual void OnResourceLoadComplete(ScopedRefPtr<cef_request_t> request, cef_urlrequest_status_t status,
                                      int64_t received_content_length) = 0;

 protected:
  ResourceRequestAdapter();

 private:
  static ResourceRequestAdapter* Self(cef_resource_request_handler_t* c) {
    return static_cast<ResourceRequestAdapter*>(FromStruct(c));
  }
};

}  // namespace browser::cef::handler
