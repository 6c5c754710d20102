// Adapter of cef_urlrequest_client_t (80 bytes): the progress of a request
// CEF makes for the client, on the thread that created it. Fills
// on_request_complete, on_upload_progress, on_download_progress,
// on_download_data and get_auth_credentials.
#pragma once

#include <cstddef>
#include <cstdint>

#include "browser/cef/capi/cef-resource.h"
#include "browser/cef/handler/handler.h"
#include "browser/cef/scoped-ref.h"

namespace browser::cef::handler {

class UrlRequestClient : public Handler<cef_urlrequest_client_t> {
 public:
  virtual void OnRequestComplete(ScopedRefPtr<cef_urlrequest_t> request) = 0;
  virtual void OnUploadProgress(ScopedRefPtr<cef_urlrequest_t> request, int64_t current, int64_t total) {}
  virtual void OnDownloadProgress(ScopedRefPtr<cef_urlrequest_t> request, int64_t current, int64_t total) {}
  virtual void OnDownloadData(ScopedRefPtr<cef_urlrequest_t> request, const void* data, size_t length) = 0;
  // True: CEF waits for the callback (whose reference the operation took).
  virtual bool GetAuthCredentials(bool is_proxy, const cef_string_t* host, int port, const cef_string_t* realm,
                                  const cef_string_t* scheme, cef_auth_callback_t* callback) = 0;

 protected:
  UrlRequestClient();

 private:
  static UrlRequestClient* Self(cef_urlrequest_client_t* c) { return static_cast<UrlRequestClient*>(FromStruct(c)); }
};

}  // namespace browser::cef::handler
