/*
 * Lets a ResourceHandler answer a request through CEF's C callbacks. Each lambda finds the object
 * through Self and turns its bool result, where it has one, into 1 or 0.
 */
#include "browser/cef/handler/resource-handler.h"

namespace browser::cef::handler {

ResourceHandler::ResourceHandler() {
  cef_resource_handler_t* c = GetStruct();
  c->open = [](cef_resource_handler_t* self, cef_request_t* request, int* handle_request, cef_callback_t* callback) {
    // A bool& cannot bind to CEF's int, so the flag goes through a local that must be written back
    // after Open returns.
    bool handle = *handle_request != 0;
    const bool result = Self(self)->Open(ScopedRefPtr<cef_request_t>(request), handle,
                                         ScopedRefPtr<cef_callback_t>(callback));
    *handle_request = handle ? 1 : 0;
    return result ? 1 : 0;
  };
  c->get_response_headers = [](cef_resource_handler_t* self, cef_response_t* response, int64_t* length,
                               cef_string_t* redirect_url) {
    // *length binds straight to CEF's variable, as *skipped and *bytes_read do below, so
    // assignments in the override reach CEF without a copy back.
    Self(self)->GetResponseHeaders(ScopedRefPtr<cef_response_t>(response), *length, redirect_url);
  };
  c->skip = [](cef_resource_handler_t* self, int64_t count, int64_t* skipped,
               cef_resource_skip_callback_t* callback) {
    return Self(self)->Skip(count, *skipped, ScopedRefPtr<cef_resource_skip_callback_t>(callback)) ? 1 : 0;
  };
  c->read = [](cef_resource_handler_t* self, void* data, int size, int* bytes_read,
               cef_resource_read_callback_t* callback) {
    return Self(self)->Read(data, size, *bytes_read, ScopedRefPtr<cef_resource_read_callback_t>(callback)) ? 1 : 0;
  };
  c->cancel = [](cef_resource_handler_t* self) { Self(self)->Cancel(); };
}

}  // namespace browser::cef::handler
