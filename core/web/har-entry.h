// One entry of the HTTP Archive (HAR 1.2) network log: a snapshot of a
// finished request, and its JSON text. The texts come from servers and
// pages: every string is written as valid JSON (bytes that are not UTF-8 as
// \u00XX), and secrets never reach the text: the values of Authorization,
// Proxy-Authorization, Cookie, Set-Cookie and X-Api-Key headers, cookie
// values, URL passwords and the values of secret query and form parameters
// (webget::IsSecretEncodedParamName: names judged percent-decoded) are
// written as "***", also inside the URL-valued headers Location,
// Content-Location and Referer. A form body is told by its media type read
// as RFC 9110 does (case ignored, parameters apart).
//
// Pure functions, any thread.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace core {

class WebRequest;

struct HarCache {
  int64_t hit_count = -1;  // below 0: no cache object
  double expires = -1;
  double last_access = -1;
  std::string etag;
};

struct HarEntry {
  std::string initiator;
  std::optional<int64_t> connection;
  int method = 0;  // kWebGetRequest*
  std::string url;
  long request_version = 0;  // libcurl's HTTP version code
  std::string request_headers;
  std::shared_ptr<const std::vector<uint8_t>> post_data;
  int status = 0;
  std::string status_text;
  long response_version = 0;
  std::string response_headers;
  int64_t content_size = 0;
  int64_t compression = 0;
  std::string mime_type;
  int64_t body_size = 0;
  std::string redirect_url;
  bool has_cache = false;  // the request asked a response cache
  HarCache before;
  HarCache after;
  std::string server_address;
  // Seconds since 1970, then milliseconds (-1: not applicable).
  double start = 0, blocked = -1, dns = -1, connect = -1, ssl = -1, send = 0, wait = 0, receive = 0;
};

// The snapshot of a finished request; `now` (seconds since 1970) stands in
// for a start time the request does not have.
HarEntry HarEntry_FromRequest(const WebRequest& request, double now);
// The entry as a JSON object. With `indent` 0 or more every member and
// closing brace starts a line indented by `indent` per depth (the entry
// object at depth 3); with -1 the entry is one line.
std::string HarEntry_Text(const HarEntry& entry, int indent);
// `text` as a JSON string literal.
void HarEntry_AppendString(std::string* out, std::string_view text);

}  // namespace core
