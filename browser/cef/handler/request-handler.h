// Adapter of cef_request_handler_t (128 bytes): a browser's requests and its
// render process. get_resource_request_handler, get_auth_credentials and
// on_certificate_error are called on CEF's I/O thread,
// on_render_process_terminated on its UI thread; the other members stay
// null.
#pragma once

#include "browser/cef/capi/cef-request-handler.h"
#include "browser/cef/handler/handler.h"
#include "browser/cef/scoped-ref.h"

namespace browser::cef::handler {

class RequestAdapter : public Handler<cef_request_handler_t> {
 public:
  // A handler without a reference for CEF (the thunk adds it); null: CEF's
  // default handling.
  virtual cef_resource_request_handler_t* GetResourceRequestHandler() = 0;
  // True when the callback will be answered (a reference to it is kept).
  virtual bool GetAuthCredentials(bool is_proxy, const cef_string_t* host, int port, const cef_string_t* realm,
                                  cef_auth_callback_t* callback) = 0;
  // True when the callback will be answered; false cancels the request.
  virtual bool OnCertificateError() = 0;
  virtual void OnRenderProcessTerminated(ScopedRefPtr<cef_browser_t> browser, cef_termination_status_t status,
                                         int error_code, const cef_string_t* error_text) = 0;

 protected:
  RequestAdapter();

 private:
  static RequestAdapter* Self(cef_request_handler_t* c) { return static_cast<RequestAdapter*>(FromStruct(c)); }
};

}  // namespace browser::cef::handler
