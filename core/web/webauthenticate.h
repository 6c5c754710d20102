// core::WebAuthenticate: the state of one server (401) or proxy (407)
// challenge of a request. The holder reads the challenge header, asks the
// credential broker (core/trust/challenge.h) for a user name and password
// for its host and realm, and keeps the answer for the request's later
// attempts. Its instance id is the sender of the broker's "Response".
//
// The host is "host:port" (the port the scheme implies when the URL names
// none), so that credentials given to https://a.example never answer a
// challenge of http://a.example. Secrets never reach the log.
//
// Threading: main thread only.
#pragma once

#include <string>
#include <string_view>

#include "core/runtime/printable.h"

namespace core {

class WebAuthenticate : public Trackable {
 public:
  // Round trips of one holder for one URL before a refusal stands.
  static constexpr int kRoundTripLimit = 3;

  explicit WebAuthenticate(bool proxy);
  ~WebAuthenticate();
  WebAuthenticate(const WebAuthenticate&) = delete;
  WebAuthenticate& operator=(const WebAuthenticate&) = delete;

  // A different host (letter case ignored) clears realm, password and the
  // round-trip count; the user name stays.
  void SetHost(const std::string& host);
  void SetCredentials(const std::string& user, const std::string& password);
  // Clears the password and the round-trip count (a new attempt).
  void Clear();
  // Clears host, realm, password and the round-trip count.
  void Reset();
  // Reads the challenge of a response header block ("Proxy-Authenticate"
  // for a proxy holder, else "WWW-Authenticate", its first line) and raises
  // the credential request: 0, 981 without the header, 982 for a scheme
  // other than Basic, Digest, NTLM and Negotiate.
  int Authenticate(std::string_view header_block);
  // Hands {"filter", "type", "host", "realm", "username", "password"} to the
  // broker with this holder's id as sender.
  void RaiseAuthenticate();
  // Tells the broker that the answer for this host and realm failed.
  void InvalidateCredentials();
  // Counts one round trip; false once kRoundTripLimit were made.
  bool CountRoundTrip();

  bool proxy() const { return proxy_; }
  const std::string& host() const { return host_; }
  const std::string& realm() const { return realm_; }
  const std::string& user() const { return user_; }
  const std::string& password() const { return password_; }

 private:
  void* MakeRecord(bool with_credentials) const;

  const bool proxy_;
  std::string host_;
  std::string realm_;
  std::string user_;
  std::string password_;
  int round_trips_ = 0;
};

namespace webget {

// The scheme a transfer answers with among those the server offered (the
// transfer library's CURLAUTH_* bits): NTLM, then Negotiate, Digest, Basic;
// 0 when it offered none of them.
long AuthSchemeChoose(long offered);

// "host:port" of a URL, the port implied by the scheme when none is given.
std::string AuthHostOf(const char* url);

}  // namespace webget

}  // namespace core
