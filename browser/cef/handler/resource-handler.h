// Adapter of cef_resource_handler_t (96 bytes): the answer to one request
// on CEF's I/O thread. Fills open, get_response_headers, skip, read and
// cancel; the other members stay null.
//
// Each callback argument arrives with one reference held by the smart
// reference; an operation that answers later keeps it (moves it away).
#pragma once

#include <cstdint>

#include "browser/cef/capi/cef-resource.h"
#include "browser/cef/handler/handler.h"
#include "browser/cef/scoped-ref.h"

namespace browser::cef::handler {

class ResourceHandler : public Handler<cef_resource_handler_t> {
 public:
  // handle_request true: answered now; false with a true result: CEF waits
  // for the callback. False: the request fails.
  virtual bool Open(ScopedRefPtr<cef_request_t> request, bool& handle_request,
                    ScopedRefPtr<cef_callback_t> callback) = 0;
  // response_length -1 when unknown; redirect_url is left empty for none.
  virtual void GetResponseHeaders(ScopedRefPtr<cef_response_t> response, int64_t& response_length,
                                  cef_string_t* redirect_url) = 0;
  virtual bool Skip(int64_t bytes_to_skip, int64_t& bytes_skipped,
                    ScopedRefPtr<cef_resource_skip_callback_t> callback) = 0;
  // True with bytes_read > 0: data; true with 0: CEF waits for the
  // callback; false: the body ended.
  virtual bool Read(void* data_out, int bytes_to_read, int& bytes_read,
                    ScopedRefPtr<cef_resource_read_callback_t> callback) = 0;
  virtual void Cancel() {}

 protected:
  ResourceHandler();

 private:
  static ResourceHandler* Self(cef_resource_handler_t* c) { return static_cast<ResourceHandler*>(FromStruct(c)); }
};

}  // namespace browser::cef::handler
