// core::WebAuthenticate: challenge reading and the credential requests.
#include "core/web/webauthenticate.h"

#include <curl/curl.h>

#include "core/data/dictionary.h"
#include "core/text/str.h"
#include "core/trust/challenge.h"
#include "core/web/url.h"
#include "core/web/webget-errors.h"
#include "core/web/webget-headers.h"

namespace core {

namespace {

// Turns a server or proxy challenge into a request to the credential broker. Authenticate takes
// scheme and realm from the header block, and RaiseAuthenticate then sends a record with the host,
// that realm and the stored credentials. SetHost has to come before Authenticate, since the record
// takes its host from the member and a change of host clears the realm. InvalidateCredentials
// sends the same record without user name and password.
bool StartsWithoutCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() &&
         String_CompareLengthWithoutCase(text.data(), std::string(prefix).c_str(), prefix.size());
}

// The "realm" parameter of a Basic or Digest challenge's parameter list.
std::string RealmOf(std::string_view parameters) {
  // Each round continues with the rest that HeaderParamGet left, until a realm is found or nothing
  // more can be read; without one the realm is empty.
  while (!parameters.empty()) {
    std::string_view rest;
    const auto parameter = webget::HeaderParamGet(parameters, &rest, ',');
    if (!parameter) break;
    if (parameter->key == "realm") return std::string(parameter->value);
    parameters = rest;
  }
  return {};
}

}  // namespace

WebAuthenticate::WebAuthenticate(bool proxy) : proxy_(proxy) { Track(); }

WebAuthenticate::~WebAuthenticate() { Untrack(); }

void WebAuthenticate::SetHost(const std::string& host) {
  // An unchanged host keeps the round-trip count; otherwise repeated calls for one host would
  // restart the limit.
  if (host.size() == host_.size() && String_CompareWithoutCase(host.c_str(), host_.c_str())) return;
  Reset();
  // Stored after Reset, which empties host_.
  host_ = host;
}

void WebAuthenticate::SetCredentials(const std::string& user, const std::string& password) {
  user_ = user;
  password_ = password;
}

void WebAuthenticate::Clear() {
  password_.clear();
  round_trips_ = 0;
}

void WebAuthenticate::Reset() {
  host_.clear();
  realm_.clear();
  password_.clear();
  round_trips_ = 0;
}

// Counts before comparing: with a limit of 3 the first three calls answer true and the fourth
// false.
bool WebAuthenticate::CountRoundTrip() { return ++round_trips_ <= kRoundTripLimit; }

int WebAuthenticate::Authenticate(std::string_view header_block) {
  const auto header = webget::HeaderGetValue(header_block, proxy_ ? "Proxy-Authenticate" : "WWW-Authenticate");
  if (!header) return kWebGetErrorAuthHeaderNotFound;
  const std::string_view value = *header;
  if (value.size() < 4) return kWebGetErrorAuthNotSupported;
  // A bare scheme name carries no parameters: the realm is empty.
  auto after = [&](size_t length) { return value.size() > length ? value.substr(length) : std::string_view(); };
  if (value.size() == 4) {
    if (!StartsWithoutCase(value, "NTLM")) return kWebGetErrorAuthNotSupported;
    realm_.clear();
  } else if (StartsWithoutCase(value, "Basic")) {
    // Skips the five letters and one separator, so "Basic realm=x" leaves "realm=x"; a bare
    // "Basic" leaves nothing.
    realm_ = RealmOf(after(6));
  } else if (value.size() >= 6 && StartsWithoutCase(value, "Digest")) {
    realm_ = RealmOf(after(7));
  } else if (StartsWithoutCase(value, "NTLM")) {
    realm_.clear();
  } else if (value.size() >= 9 && StartsWithoutCase(value, "Negotiate")) {
    realm_.clear();
  } else {
    // An unsupported scheme leaves the previous realm in place and raises no request.
    return kWebGetErrorAuthNotSupported;
  }
  RaiseAuthenticate();
  return 0;
}

void* WebAuthenticate::MakeRecord(bool with_credentials) const {
  void* record = Dictionary_Create();
  Dictionary_SetStringByKey(record, "filter", proxy_ ? "webgetproxy" : "webgetserver");
  Dictionary_SetIntByKey(record, "type", proxy_ ? 1 : 0);
  Dictionary_SetStringByKey(record, "host", host_.c_str());
  Dictionary_SetStringByKey(record, "realm", realm_.c_str());
  if (with_credentials) {
    Dictionary_SetStringByKey(record, "username", user_.c_str());
    Dictionary_SetStringByKey(record, "password", password_.c_str());
  }
  return record;
}

void WebAuthenticate::RaiseAuthenticate() {
  void* record = MakeRecord(true);
  Challenge_Request(record, GetId());
  // MakeRecord hands its caller a reference, which is released here once the request was made.
  Dictionary_Release(&record);
}

void WebAuthenticate::InvalidateCredentials() {
  void* record = MakeRecord(false);
  Challenge_ResponseInvalidate(record);
  Dictionary_Release(&record);
}

namespace webget {

long AuthSchemeChoose(long offered) {
  // The order of this list is the preference, and exactly one bit is returned: an offer of Digest
  // and Basic yields Digest.
  for (long scheme : {CURLAUTH_NTLM, CURLAUTH_NEGOTIATE, CURLAUTH_DIGEST, CURLAUTH_BASIC}) {
    if ((offered & scheme) != 0) return scheme;
  }
  return 0;
}

std::string AuthHostOf(const char* url) {
  int port = 0;
  if (!URL_ParseHostPort(url, &port)) port = URL_CompareProtocol(url, "https") ? 443 : 80;
  return std::string(URL_ParseHost(url, true)) + ":" + std::to_string(port);
}

}  // namespace webget

}  // namespace core
