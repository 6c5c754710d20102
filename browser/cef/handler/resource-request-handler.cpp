/*
 * Routes CEF's resource-load callbacks to ResourceRequestAdapter. Self recovers the object,
 * references the override needs are passed on as owning pointers, and the others are held in
 * locals until the call ends. Redirect URLs are converted to UTF-8 for the override and back again
 * if it changed them.
 */
#include "browser/cef/handler/resource-request-handler.h"

#include "browser/cef/cef-string.h"

namespace browser::cef::handler {

ResourceRequestAdapter::ResourceRequestAdapter() {
  cef_resource_request_handler_t* c = GetStruct();
  c->on_before_resource_load = [](cef_resource_request_handler_t* self, cef_browser_t* browser, cef_frame_t* frame,
                                  cef_request_t* request, cef_callback_t* callback) {
    // The result goes back unconverted, since the override already returns CEF's own enum.
    return Self(self)->OnBeforeResourceLoad(ScopedRefPtr<cef_browser_t>(browser), ScopedRefPtr<cef_frame_t>(frame),
                                            ScopedRefPtr<cef_request_t>(request),
                                            ScopedRefPtr<cef_callback_t>(callback));
  };
  c->on_resource_redirect = [](cef_resource_request_handler_t* self, cef_browser_t* browser, cef_frame_t* frame,
                               cef_request_t* request, _cef_response_t* response, cef_string_t* new_url) {
    // Taken before the null check on new_url, so the early return releases these references too.
    const ScopedRefPtr<cef_browser_t> held_browser(browser);
    const ScopedRefPtr<cef_frame_t> held_frame(frame);
    const ScopedRefPtr<cef_request_t> held_request(request);
    const ScopedRefPtr<_cef_response_t> held_response(response);
    if (new_url == nullptr) return;
    // Kept for the comparison below: CEF's string is rewritten only when the override really
    // changed the text.
    const std::string before = CefString_ToUtf8(new_url);
    std::string url = before;
    Self(self)->OnResourceRedirect(&url);
    if (url != before) CefString_Set(new_url, url);
  };
  c->on_resource_load_complete = [](cef_resource_request_handler_t* self, cef_browser_t* browser,
                                    cef_frame_t* frame, cef_request_t* request, _cef_response_t* response,
                                    cef_urlrequest_status_t status, int64_t length) {
    const ScopedRefPtr<cef_browser_t> held_browser(browser);
    const ScopedRefPtr<cef_frame_t> held_frame(frame);
    const ScopedRefPtr<_cef_response_t> held_response(response);
    // Only the request is passed on; the three locals above release the other references on
    // return.
    Self(self)->OnResourceLoadComplete(ScopedRefPtr<cef_request_t>(request), status, length);
  };
}

}  // namespace browser::cef::handler
