/*
 * Routes the callbacks of a CEF URL request to UrlRequestClient. Self recovers the client from the
 * struct pointer, and the request reference, where CEF passes one, is owned by the pointer given
 * to the override and released after the call unless kept.
 */
#include "browser/cef/handler/urlrequest-client.h"

namespace browser::cef::handler {

UrlRequestClient::UrlRequestClient() {
  cef_urlrequest_client_t* c = GetStruct();
  c->on_request_complete = [](cef_urlrequest_client_t* self, cef_urlrequest_t* request) {
    Self(self)->OnRequestComplete(ScopedRefPtr<cef_urlrequest_t>(request));
  };
  c->on_upload_progress = [](cef_urlrequest_client_t* self, cef_urlrequest_t* request, int64_t current,
                             int64_t total) {
    Self(self)->OnUploadProgress(ScopedRefPtr<cef_urlrequest_t>(request), current, total);
  };
  c->on_download_progress = [](cef_urlrequest_client_t* self, cef_urlrequest_t* request, int64_t current,
                               int64_t total) {
    Self(self)->OnDownloadProgress(ScopedRefPtr<cef_urlrequest_t>(request), current, total);
  };
  c->on_download_data = [](cef_urlrequest_client_t* self, cef_urlrequest_t* request, const void* data,
                           size_t length) {
    // data is CEF's buffer, passed without a copy; an override that wants the bytes later must
    // copy length bytes during the call.
    Self(self)->OnDownloadData(ScopedRefPtr<cef_urlrequest_t>(request), data, length);
  };
  c->get_auth_credentials = [](cef_urlrequest_client_t* self, int is_proxy, const cef_string_t* host, int port,
                               const cef_string_t* realm, const cef_string_t* scheme, cef_auth_callback_t* callback) {
    // The callback is passed raw, so nothing here releases its reference.
    return Self(self)->GetAuthCredentials(is_proxy != 0, host, port, realm, scheme, callback) ? 1 : 0;
  };
}

}  // namespace browser::cef::handler
