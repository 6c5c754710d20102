/*
 * Answers a request with a second request of its own. ResourceLoaderStart copies CEF's request and
 * starts the copy on the frame; the loader then serves CEF as handler and the URL request as
 * client. Open waits for the first data or the completion, GetResponseHeaders passes the response
 * on with filtered headers, and body bytes collect in unread_ until a Read, possibly one already
 * waiting, takes them.
 */
#include "browser/cef/resource-loader.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "browser/cef/cef-library.h"
#include "browser/cef/cef-string.h"
#include "browser/cef/credential-prompt.h"
#include "browser/cef/handler/resource-handler.h"
#include "browser/cef/handler/urlrequest-client.h"
#include "browser/cef/header-filter.h"
#include "browser/cef/scoped-ref.h"
#include "core/core.h"

namespace browser::cef {
namespace {

std::u16string Wide(const std::string& utf8) {
  const ScopedCefString text(utf8);
  // An empty text can have a null str, which must not reach the u16string constructor.
  return text.get()->str != nullptr ? std::u16string(text.get()->str, text.get()->length) : std::u16string();
}

class ResourceLoader final : public handler::Counted<handler::ResourceHandler, handler::UrlRequestClient> {
 public:
  cef_resource_handler_t* Handler() { return ResourceHandler::GetStruct(); }
  cef_urlrequest_client_t* Client() { return UrlRequestClient::GetStruct(); }

  void Start(cef_frame_t* frame, ScopedRefPtr<cef_request_t> request) {
    // The URL request holds the client's reference.
    url_request_.reset(frame->create_urlrequest(frame, request.release(), handler::HandOver(Client())));
  }

  // --- resource handler ---
  bool Open(ScopedRefPtr<cef_request_t>, bool& handle_request, ScopedRefPtr<cef_callback_t> callback) override {
    // True at once when the response is already here; otherwise CEF waits until OnDownloadData or
    // OnRequestComplete continues the callback.
    handle_request = received_;
    if (!received_) open_callback_ = std::move(callback);
    return true;
  }

  void GetResponseHeaders(ScopedRefPtr<cef_response_t> response, int64_t& response_length, cef_string_t*) override {
    CHECK_POINTER(response_.get());
    response->set_status(response.get(), response_->get_status(response_.get()));
    const std::string mime = CefString_TakeUserFree(response_->get_mime_type(response_.get()));
    response->set_mime_type(response.get(), ScopedCefString(mime).get());
    const std::string url = CefString_TakeUserFree(response_->get_url(response_.get()));
    cef_string_multimap_t headers = CefLibrary_Api().string_multimap_alloc();
    response_->get_header_map(response_.get(), headers);
    // Null from Filter means the received headers are passed on as they are; a map it does return
    // is freed here, like the one allocated above.
    cef_string_multimap_t rewritten = RegexHeaderFilter::Filter(Wide(url), headers);
    response->set_header_map(response.get(), rewritten != nullptr ? rewritten : headers);
    if (rewritten != nullptr) CefLibrary_Api().string_multimap_free(rewritten);
    CefLibrary_Api().string_multimap_free(headers);
    response_.reset();
    // -1 tells CEF that the length is unknown, so it reads until Read returns false.
    response_length = -1;
  }

  bool Skip(int64_t count, int64_t& skipped, ScopedRefPtr<cef_resource_skip_callback_t>) override {
    skipped = count;
    return true;
  }

  bool Read(void* data, int size, int& bytes_read, ScopedRefPtr<cef_resource_read_callback_t> callback) override {
    // Clamped before the cast, since more than INT_MAX unread bytes would not fit an int. With
    // 10000 bytes unread and a size of 4096, this read takes 4096 and 5904 stay.
    bytes_read = int(std::min<size_t>(unread_.size(), size_t(INT_MAX)));
    if (bytes_read > 0) {
      bytes_read = std::min(bytes_read, size);
      Consume(static_cast<char*>(data), size_t(bytes_read));
      return true;
    }
    if (complete_) return false;
    CHECK_ASSERT(!read_callback_, "callback already assigned");
    // Nothing to give yet: true with zero bytes makes CEF wait, and its buffer stays usable until
    // the callback is continued.
    read_callback_ = std::move(callback);
    pending_data_ = static_cast<char*>(data);
    pending_size_ = size;
    return true;
  }

  void Cancel() override {
    if (url_request_) url_request_->cancel(url_request_.get());
    url_request_.reset();
    open_callback_.reset();
    read_callback_.reset();
    response_.reset();
    unread_.clear();
    pending_data_ = nullptr;
    pending_size_ = 0;
    complete_ = false;
  }

  // --- URL request client ---
  void OnDownloadData(ScopedRefPtr<cef_urlrequest_t> request, const void* data, size_t length) override {
    if (!received_) {
      // The response must be stored before the open is continued, since CEF may then ask for the
      // headers and GetResponseHeaders requires it.
      received_ = true;
      response_.reset(request->get_response(request.get()));
      Continue(&open_callback_);
    }
    unread_.append(static_cast<const char*>(data), length);
    if (read_callback_ && !unread_.empty()) {
      const size_t count = std::min(unread_.size(), size_t(pending_size_));
      Consume(pending_data_, count);
      // The waiting read is cleared before it is continued, because CEF may answer with another
      // Read that fills the same members.
      pending_data_ = nullptr;
      pending_size_ = 0;
      ScopedRefPtr<cef_resource_read_callback_t> callback = std::move(read_callback_);
      callback->cont(callback.get(), int(count));
    }
  }

  void OnRequestComplete(ScopedRefPtr<cef_urlrequest_t> request) override {
    // For a response without a body this is the first sight of it, so a waiting open is continued
    // from here.
    response_.reset(request->get_response(request.get()));
    received_ = true;
    Continue(&open_callback_);
    // A read still waiting means unread_ is empty, as Read waits only then and OnDownloadData
    // serves it on arrival; 0 bytes end the body.
    if (read_callback_) {
      pending_data_ = nullptr;
      pending_size_ = 0;
      ScopedRefPtr<cef_resource_read_callback_t> callback = std::move(read_callback_);
      callback->cont(callback.get(), 0);
    }
    complete_ = true;
    // Loader and URL request refer to each other; dropping this reference breaks the cycle so that
    // both can be freed.
    url_request_.reset();
  }

  bool GetAuthCredentials(bool is_proxy, const cef_string_t* host, int port, const cef_string_t* realm,
                          const cef_string_t*, cef_auth_callback_t* callback) override {
    // The qualified name reaches the namespace's function; the plain one would find this method.
    return browser::cef::GetAuthCredentials(this, is_proxy, host, port, realm, callback);
  }

 private:
  // Takes the callback out before running it, so it is continued at most once; does nothing when
  // no open is waiting.
  static void Continue(ScopedRefPtr<cef_callback_t>* callback) {
    if (!*callback) return;
    ScopedRefPtr<cef_callback_t> taken = std::move(*callback);
    taken->cont(taken.get());
  }

  // Hands the first `count` unread bytes over and forgets them.
  void Consume(char* destination, size_t count) {
    std::memcpy(destination, unread_.data(), count);
    unread_.erase(0, count);
  }

  ScopedRefPtr<cef_urlrequest_t> url_request_;
  ScopedRefPtr<cef_callback_t> open_callback_;
  ScopedRefPtr<cef_resource_read_callback_t> read_callback_;
  ScopedRefPtr<cef_response_t> response_;
  std::string unread_;
  // CEF's buffer for the waiting read; meaningful only while read_callback_ is set.
  char* pending_data_ = nullptr;
  int pending_size_ = 0;
  bool received_ = false;
  bool complete_ = false;
};

}  // namespace

cef_resource_handler_t* ResourceLoaderStart(const std::string& url, cef_frame_t* frame, cef_request_t* request) {
  const cef_resource_type_t type = request->get_resource_type(request);
  if ((type != RT_MAIN_FRAME && type != RT_SUB_FRAME && type != RT_XHR) || !RegexHeaderFilter::ShouldFilter(Wide(url)))
    return nullptr;
  const auto& api = CefLibrary_Api();
  ScopedRefPtr<cef_request_t> copy(api.request_create());
  const ScopedCefString url_text(url);
  const ScopedCefString method(CefString_TakeUserFree(request->get_method(request)));
  cef_string_multimap_t headers = api.string_multimap_alloc();
  request->get_header_map(request, headers);
  copy->set(copy.get(), url_text.get(), method.get(), request->get_post_data(request), headers);
  api.string_multimap_free(headers);
  copy->set_first_party_for_cookies(copy.get(), url_text.get());
  const std::string referrer = CefString_TakeUserFree(request->get_referrer_url(request));
  if (!referrer.empty())
    copy->set_referrer(copy.get(), ScopedCefString(referrer).get(), request->get_referrer_policy(request));
  const std::string first_party = CefString_TakeUserFree(request->get_first_party_for_cookies(request));
  if (!first_party.empty()) copy->set_first_party_for_cookies(copy.get(), ScopedCefString(first_party).get());
  // Stopping on a redirect hands the 3xx response itself back to CEF instead of following it here.
  copy->set_flags(copy.get(), request->get_flags(request) | UR_FLAG_ALLOW_STORED_CREDENTIALS | UR_FLAG_STOP_ON_REDIRECT);
  auto* loader = new ResourceLoader;
  loader->Start(frame, std::move(copy));
  return loader->Handler();
}

}  // namespace browser::cef
