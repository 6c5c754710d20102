// core::WebRequest: the hand-off of a 401 or 407 answer to its
// authentication holder and the credentials set on the transfer.
#include "core/web/webauthenticate.h"
#include "core/web/webget-errors.h"
#include "core/web/webrequest.h"

namespace core {

namespace {

// RESPONSE_CODE, else the proxy's 407 to CONNECT. Any other refusal of the
// tunnel (some proxies answer wrong credentials with 401) is the proxy's,
// never a challenge of the server behind it.
long AnswerStatus(CURL* easy) {
  long status = 0;
  curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
  if (status != 0) return status;
  curl_easy_getinfo(easy, CURLINFO_HTTP_CONNECTCODE, &status);
  return status == 407 ? status : 0;
}

}  // namespace

WebAuthenticate* WebRequest::AuthenticateMaybe() {
  int code = 0;
  int sub_code = 0;
  GetErrorCode(&code, &sub_code);
  if (code != 0 && !(code == kWebGetErrorNetwork && sub_code == CURLE_RECV_ERROR)) return nullptr;
  const long status = AnswerStatus(easy_);
  if (status == 407) {
    if (!allow_proxy_) {
      SetErrorCode(kWebGetErrorAuthRequestCancel, 0);
      return nullptr;
    }
    return Authenticate(407);
  }
  return status == 401 ? Authenticate(401) : nullptr;
}

WebAuthenticate* WebRequest::Authenticate(int status) {
  std::unique_ptr<WebAuthenticate>& holder = status == 407 ? proxy_auth_ : server_auth_;
  if (!holder) holder = std::make_unique<WebAuthenticate>(status == 407);
  holder->SetHost(webget::AuthHostOf(status == 407 ? proxy_.c_str() : GetUrl().c_str()));
  return holder.get();
}

long WebRequest::AuthSchemeOffered(bool proxy) const {
  long offered = 0;
  curl_easy_getinfo(easy_, proxy ? CURLINFO_PROXYAUTH_AVAIL : CURLINFO_HTTPAUTH_AVAIL, &offered);
  return webget::AuthSchemeChoose(offered);
}

void WebRequest::SetCredentials(const std::string& user, const std::string& password) {
  const long status = AnswerStatus(easy_);
  if (status != 401 && status != 407) return;
  const bool proxy = status == 407;
  curl_easy_setopt(easy_, proxy ? CURLOPT_PROXYAUTH : CURLOPT_HTTPAUTH, AuthSchemeOffered(proxy));
  curl_easy_setopt(easy_, proxy ? CURLOPT_PROXYUSERNAME : CURLOPT_USERNAME, user.c_str());
  curl_easy_setopt(easy_, proxy ? CURLOPT_PROXYPASSWORD : CURLOPT_PASSWORD, password.c_str());
  // A refused tunnel ended the answered attempt with a receive error; the
  // attempt with credentials starts without it.
  error_code_.exchange(0);
  error_sub_code_.exchange(0);
}

WebAuthenticate* WebRequest::AuthHolder(const char* id) const {
  for (WebAuthenticate* holder : {server_auth_.get(), proxy_auth_.get()}) {
    if (holder != nullptr && id != nullptr && std::string_view(holder->GetId()) == id) return holder;
  }
  return nullptr;
}

const char* WebRequest::AuthHolderId(bool proxy) const {
  const WebAuthenticate* holder = proxy ? proxy_auth_.get() : server_auth_.get();
  return holder != nullptr ? holder->GetId() : nullptr;
}

}  // namespace core
