/*
 * Routes CEF's request and render-process callbacks to RequestAdapter. The lambdas forward just
 * the arguments that the virtual methods take; a browser reference that is not forwarded is still
 * wrapped in a local, because CEF hands over one reference with it that must be released on
 * return.
 */
#include "browser/cef/handler/request-handler.h"

namespace browser::cef::handler {

RequestAdapter::RequestAdapter() {
  cef_request_handler_t* c = GetStruct();
  c->get_resource_request_handler = [](cef_request_handler_t* self, cef_browser_t* browser, cef_frame_t* frame,
                                       cef_request_t* request, int, int, const cef_string_t*, int*) {
    // The parameters' references are only borrowed for this call.
    const ScopedRefPtr<cef_browser_t> held_browser(browser);
    const ScopedRefPtr<cef_frame_t> held_frame(frame);
    const ScopedRefPtr<cef_request_t> held_request(request);
    // HandOver adds the reference that CEF will release later; handing out the bare pointer would
    // use up one the adapter's side still counts on.
    return HandOver(Self(self)->GetResourceRequestHandler());
  };
  c->get_auth_credentials = [](cef_request_handler_t* self, cef_browser_t* browser, const cef_string_t*,
                               int is_proxy, const cef_string_t* host, int port, const cef_string_t* realm,
                               const cef_string_t*, cef_auth_callback_t* callback) {
    const ScopedRefPtr<cef_browser_t> held_browser(browser);
    // Unlike the browser, the callback goes on as a raw pointer: no wrapper here releases it, so
    // its reference becomes the override's responsibility.
    return Self(self)->GetAuthCredentials(is_proxy != 0, host, port, realm, callback) ? 1 : 0;
  };
  c->on_certificate_error = [](cef_request_handler_t* self, cef_browser_t* browser, int, const cef_string_t*,
                               void*, cef_callback_t* callback) {
    const ScopedRefPtr<cef_browser_t> held_browser(browser);
    const ScopedRefPtr<cef_callback_t> held_callback(callback);
    return Self(self)->OnCertificateError() ? 1 : 0;
  };
  c->on_render_process_terminated = [](cef_request_handler_t* self, cef_browser_t* browser,
                                       cef_termination_status_t status, int code, const cef_string_t* text) {
    Self(self)->OnRenderProcessTerminated(ScopedRefPtr<cef_browser_t>(browser), status, code, text);
  };
}

}  // namespace browser::cef::handler
