/*
 * Turns a web request into one entry of a HAR log, in two steps. HarEntry_FromRequest copies what
 * the request knows into a plain HarEntry; HarEntry_Text then renders that entry as JSON without
 * needing the request. The rendering goes through Writer, which tracks open brackets, commas and
 * line breaks, so members must be written in output order and each Open needs its Close. Masking
 * of secret headers, URL parts, cookies and form values happens only while rendering: the HarEntry
 * itself still holds them in the clear.
 */
#include "core/web/har-entry.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdio>
#include <optional>
#include <string_view>

#include "core/formats/mime.h"
#include "core/runtime/time.h"
#include "core/text/str.h"
#include "core/text/utf8-codec.h"
#include "core/web/url.h"
#include "core/web/webcache.h"
#include "core/web/webget-errors.h"
#include "core/web/webget-headers.h"
#include "core/web/webrequest.h"

namespace core {

namespace {

constexpr const char* kMask = "***";

// A time of zero or below counts as unknown and gives an empty string, which callers either write
// as it is or use to leave the member out.
std::string IsoTime(double time) {
  std::string text;
  if (time <= 0 || !Time_EncodedString(time, kTimeIso8601Utc, text)) return "";
  return text;
}

const char* MethodName(int method) {
  switch (method) {
    case kWebGetRequestGet: return "GET";
    case kWebGetRequestPost: return "POST";
    case kWebGetRequestPut: return "PUT";
    case kWebGetRequestDelete: return "DELETE";
    case kWebGetRequestHead: return "HEAD";
    case kWebGetRequestOptions: return "OPTIONS";
    default: return "UNKNOWN";
  }
}

// HarEntry_Text relies on this numbering: its `<= 2` tests pick out the HTTP/1 versions. A number
// not listed gives an empty name.
const char* VersionName(long version) {
  switch (version) {
    case 1: return "HTTP/1.0";
    case 2: return "HTTP/1.1";
    case 3: return "http/2";
    case 30: return "http/3";
    default: return "";
  }
}

// A JSON writer that breaks lines by depth when asked to.
class Writer {
 public:
  // `depth` is the nesting level at which the outermost bracket stands in the surrounding text; a
  // negative `indent` puts everything on one line.
  Writer(std::string* out, int indent, int depth) : out_(*out), indent_(indent), depth_(depth) {}

  void Open(char bracket) {
    out_ += bracket;
    // One flag per open bracket: true until its first member or element is written.
    first_.push_back(true);
  }
  void Close(char bracket) {
    // An empty container closes on the same line, as "[]". The break must come before the pop,
    // because Break takes the bracket's own depth from the flags still on the stack.
    if (!first_.back()) Break(0);
    first_.pop_back();
    out_ += bracket;
  }
  // A member name (`blank`: a blank after the colon).
  void Key(const char* name, bool blank = false) {
    // The name goes out without escaping, so it has to be a plain literal; text from outside
    // belongs in String.
    Next();
    out_ += '"';
    out_ += name;
    out_ += blank ? "\": " : "\":";
  }
  void Element() { Next(); }
  void String(std::string_view text) { HarEntry_AppendString(&out_, text); }
  void Int(int64_t value) { out_ += std::to_string(value); }
  void Number(double value) {
    // What "%g" writes in the "C" locale, whatever the process's locale.
    char text[32];
    // General format with six digits needs far fewer than 32 characters, so the result's error
    // code is not looked at. For example 12.3456789 becomes "12.3457".
    out_.append(text, std::to_chars(text, text + sizeof text, value, std::chars_format::general, 6).ptr);
  }
  void Bool(bool value) { out_ += value ? "true" : "false"; }
  void Null() { out_ += "null"; }
  void Pair(const char* name, std::string_view text) {
    Key(name);
    String(text);
  }
  // {"name": name, "value": value} as one array element.
  void NameValue(std::string_view name, std::string_view value) {
    Element();
    Open('{');
    Pair("name", name);
    Pair("value", value);
    Close('}');
  }

 private:
  // Runs before every member and element: it writes the comma for all but the first one and then
  // starts the line. It reads the innermost flag, so a bracket must be open.
  void Next() {
    if (!first_.back()) out_ += ',';
    first_.back() = false;
    Break(1);
  }
  void Break(int extra) {
    if (indent_ < 0) return;
    out_ += '\n';
    // The outermost bracket counts as level 0 here. With indent 2, depth 3 and only the entry's
    // brace open, a member gets 3 + 1 - 1 + 1 = 4 levels, or 8 blanks, and the closing brace gets
    // 3 levels, or 6 blanks.
    const int depth = depth_ + static_cast<int>(first_.size()) - 1 + extra;
    out_.append(static_cast<size_t>(indent_) * static_cast<size_t>(depth), ' ');
  }

  std::string& out_;
  int indent_;
  int depth_;
  std::vector<bool> first_;
};

// The header lines after the first (the request or status line).
template <typename Visit>
void ForEachHeader(std::string_view block, Visit visit) {
  bool first = true;
  for (std::string_view line = WebGet_HeaderEnum(block); !line.empty(); line = WebGet_HeaderEnum(block)) {
    block.remove_prefix(line.size());
    if (first) {
      first = false;
      if (line.find(':') == std::string_view::npos || line.compare(0, 5, "HTTP/") == 0 ||
          line.find(" HTTP/") != std::string_view::npos) {
        continue;
      }
    }
    std::string_view name;
    std::string_view value;
    if (webget::HeaderGet(line, &name, &value)) visit(name, value);
  }
}

// Headers whose value is a URL: masked as URLs are.
bool IsUrlHeaderName(std::string_view name) {
  for (const char* url_header : {"Location", "Content-Location", "Referer"}) {
    if (core::StringCaseEqualTo{}(name, url_header)) return true;
  }
  return false;
}

void WriteHeaders(Writer& writer, std::string_view block) {
  writer.Open('[');
  ForEachHeader(block, [&writer](std::string_view name, std::string_view value) {
    // The secret test comes first, so a name that is both secret and a URL header is masked whole.
    // The header's name stays visible in each case.
    if (webget::IsSecretHeaderName(name)) {
      writer.NameValue(name, kMask);
    } else if (IsUrlHeaderName(name)) {
      writer.NameValue(name, webget::MaskUrl(std::string(value)));
    } else {
      writer.NameValue(name, value);
    }
  });
  writer.Close(']');
}

// The media type of a Content-Type value as RFC 9110 reads it: type and
// subtype without parameters or surrounding blanks, in lower case.
std::string MediaTypeEssence(std::string_view value) {
  // Without a semicolon the whole value is taken. "Text/HTML ; charset=utf-8" becomes "text/html",
  // which lets the caller compare with plain equality.
  std::string_view essence = value.substr(0, value.find(';'));
  while (!essence.empty() && (essence.front() == ' ' || essence.front() == '\t')) essence.remove_prefix(1);
  while (!essence.empty() && (essence.back() == ' ' || essence.back() == '\t')) essence.remove_suffix(1);
  std::string lower(essence);
  // The cast to unsigned char is required: std::tolower is undefined for the negative values that
  // a plain char may hold.
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lower;
}

// The "&"-separated "name=value" parts of a form body, not decoded; values
// of secret names masked.
void WriteFormParams(Writer& writer, std::string_view text) {
  writer.Open('[');
  std::string_view rest = text;
  // Each turn cuts off one part together with its "&". An empty part in the middle still gives an
  // element: "a=1&&b" yields a with "1", an empty name with an empty value, and b with an empty
  // value. A trailing "&" adds nothing.
  while (!rest.empty()) {
    const size_t end = rest.find('&');
    const std::string_view part = rest.substr(0, end);
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
    const size_t equals = part.find('=');
    const std::string_view name = part.substr(0, equals);
    const std::string_view value = equals == std::string_view::npos ? std::string_view() : part.substr(equals + 1);
    // The name is still in its encoded form here, hence the check for encoded names where
    // QueryPair uses the plain one.
    writer.NameValue(name, webget::IsSecretEncodedParamName(name) ? kMask : value);
  }
  writer.Close(']');
}

// Callback for URL_SplitQuery: `user` must be the Writer, with the array that takes the pairs
// already open.
bool QueryPair(void* user, int, const std::string& key, const std::string& value) {
  static_cast<Writer*>(user)->NameValue(key, webget::IsSecretParamName(key) ? kMask : std::string_view(value));
  return true;
}

// Writes one Set-Cookie value as one object. "id=7; Path=/; Secure" gives the name "id", the
// masked value, the path "/" and secure true. Attribute names match in any case, and the first
// part that is none of the known attributes is taken as the cookie's pair.
void WriteSetCookie(Writer& writer, std::string_view value) {
  writer.Element();
  writer.Open('{');
  bool pair_written = false;
  std::string_view rest = value;
  while (!rest.empty()) {
    const size_t end = rest.find(';');
    std::string_view part = rest.substr(0, end);
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
    while (!part.empty() && (part.front() == ' ' || part.front() == '\t')) part.remove_prefix(1);
    while (!part.empty() && (part.back() == ' ' || part.back() == '\t')) part.remove_suffix(1);
    // A doubled or trailing semicolon leaves an empty part, which would otherwise be taken for the
    // cookie's pair if it came first.
    if (part.empty()) continue;
    const size_t equals = part.find('=');
    const std::string_view key = part.substr(0, equals);
    const std::string_view text = equals == std::string_view::npos ? std::string_view() : part.substr(equals + 1);
    const auto is = [key](const char* name) { return core::StringCaseEqualTo{}(key, name); };
    if (is("path")) {
      writer.Pair("path", text);
    } else if (is("domain")) {
      writer.Pair("domain", text);
    } else if (is("expires")) {
      // The view is not null-terminated, so it is copied into a string for the C-style parser. A
      // date that yields no usable time leaves the member out.
      const std::string date = IsoTime(Time_ParseStringEncoded(std::string(text).c_str()));
      if (!date.empty()) writer.Pair("expires", date);
    } else if (is("httpOnly")) {
      writer.Key("httpOnly", true);
      writer.Bool(true);
    } else if (is("secure")) {
      writer.Key("secure", true);
      writer.Bool(true);
    } else if (!pair_written) {
      // Only the cookie's own pair: other attributes (Max-Age, SameSite)
      // would add a second "name" to the object.
      writer.Pair("name", key);
      writer.Pair("value", kMask);
      pair_written = true;
    }
  }
  writer.Close('}');
}

void WriteCache(Writer& writer, const char* name, const HarCache& cache) {
  writer.Key(name);
  // A negative hit count stands for "no cache record" and is written as null, not as an object
  // with empty members.
  if (cache.hit_count < 0) {
    writer.Null();
    return;
  }
  writer.Open('{');
  writer.Pair("expires", IsoTime(cache.expires));
  writer.Pair("lastAccess", cache.last_access > 0 ? IsoTime(cache.last_access) : "");
  writer.Pair("eTag", cache.etag);
  writer.Key("hitCount");
  writer.Int(cache.hit_count);
  writer.Close('}');
}

HarCache CacheFrom(const WebCacheHit& hit) { return {hit.hit_count, hit.expiry_time, hit.last_hit_time, hit.etag}; }

}  // namespace

void HarEntry_AppendString(std::string* out, std::string_view text) {
  *out += '"';
  while (!text.empty()) {
    const unsigned char c = static_cast<unsigned char>(text[0]);
    const size_t length = utf8::WellFormedLength(text);
    // Quote and backslash have to be tested before the copying branch, since they are printable,
    // well-formed characters and would go through unescaped.
    if (c == '"' || c == '\\') {
      *out += '\\';
      *out += static_cast<char>(c);
    } else if (c >= 0x20 && length > 0) {
      out->append(text.substr(0, length));
      text.remove_prefix(length);
      continue;
    } else if (c == '\n') {
      *out += "\\n";
    } else if (c == '\r') {
      *out += "\\r";
    } else if (c == '\t') {
      *out += "\\t";
    } else {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
      *out += escaped;
    }
    // Every escaping branch uses up exactly one byte, so a broken sequence is examined again from
    // its next byte.
    text.remove_prefix(1);
  }
  *out += '"';
}

HarEntry HarEntry_FromRequest(const WebRequest& request, double now) {
  HarEntry entry;
  entry.initiator = request.printable().GetName();
  entry.connection = request.GetConnId();
  entry.method = request.GetType();
  entry.url = request.GetUrl();
  entry.request_version = request.GetHttpVersion();
  // The request reports a single HTTP version, so both sides of the entry get the same one.
  entry.response_version = entry.request_version;
  entry.request_headers = request.GetRequestHeaders();
  entry.post_data = request.GetPostData();
  entry.status = request.GetHttpCode();
  entry.status_text = std::string(WebGet_HeaderGetHTTPStatus(request.GetStatusLine()));
  entry.response_headers = request.GetResponseHeaders();
  entry.content_size = request.GetBytesReceived();
  const int64_t length = request.GetContentLength();
  // With a content size of 1000 and a Content-Length of 400, compression is 600 and the body size
  // 400. A negative length counts as unknown: compression is then 0, and the body size passes the
  // negative number on.
  entry.compression = length >= 0 ? entry.content_size - length : 0;
  entry.mime_type = request.GetContentType();
  // A 304 answer carries no body, although it may state the Content-Length of the document it
  // stands for.
  entry.body_size = entry.status == 304 ? 0 : length;
  entry.redirect_url = request.GetRedirectUrl();
  if (const WebCacheHit* hit = request.GetCacheHit()) {
    entry.has_cache = true;
    entry.before = CacheFrom(*hit);
    const std::shared_ptr<WebCacheItem>& item = hit->item;
    // The state after the request is read afresh from the cache item, and only while that item is
    // valid, committed and allowed to be stored. Otherwise `after` keeps the value it was
    // constructed with.
    if (item != nullptr && item->IsValid() && item->IsCommitted() &&
        item->GetDirective() != WebCacheItem::Directive::kNoStore) {
      entry.after = CacheFrom(WebCacheHit::From(item));
    }
  }
  entry.server_address = request.GetPrimaryIP();
  const WebRequest::Timings timings = request.GetTimings();
  // A request without a start time is dated with the caller's `now`.
  entry.start = timings.start > 0 ? timings.start : now;
  // These four are copied unchanged, so a negative value survives into the "timings" object; the
  // total in HarEntry_Text passes over it.
  entry.blocked = timings.blocked;
  entry.dns = timings.dns;
  entry.connect = timings.connect;
  entry.ssl = timings.ssl;
  // HAR requires these three: a phase that did not happen took no time.
  entry.send = std::max(timings.send, 0.0);
  entry.wait = std::max(timings.wait, 0.0);
  entry.receive = std::max(timings.receive, 0.0);
  return entry;
}

// Renders one entry without a trailing comma or line break. A negative `indent` gives compact
// text; zero still breaks lines, but without blanks.
std::string HarEntry_Text(const HarEntry& entry, int indent) {
  std::string out;
  Writer writer(&out, indent, 3);
  // An entry stands at level 3 of a HAR file, inside the root object, "log" and "entries". Writer
  // does not break before the first bracket, so that line start is written here.
  if (indent >= 0) out.append("\n").append(static_cast<size_t>(indent) * 3, ' ');
  writer.Open('{');
  writer.Key("_initiator");
  writer.Open('{');
  writer.Pair("type", entry.initiator);
  writer.Close('}');

  writer.Key("cache");
  writer.Open('{');
  // Without a cache hit "cache" stays an empty object; with one, each side is written as an object
  // or null.
  if (entry.has_cache) {
    WriteCache(writer, "beforeRequest", entry.before);
    WriteCache(writer, "afterRequest", entry.after);
  }
  writer.Close('}');
  // The test is for the presence of an id, so a connection numbered 0 is still written.
  if (entry.connection) writer.Pair("connection", std::to_string(*entry.connection));

  writer.Key("request");
  writer.Open('{');
  writer.Pair("method", MethodName(entry.method));
  writer.Pair("url", webget::MaskUrl(entry.url));
  writer.Pair("httpVersion", VersionName(entry.request_version));
  writer.Key("headers");
  WriteHeaders(writer, entry.request_headers);
  writer.Key("queryString");
  writer.Open('[');
  // The pairs come from the raw URL, not from the masked one above; QueryPair masks them one by
  // one.
  URL_SplitQuery(URL_ParseQuery(entry.url.c_str()), &writer, QueryPair);
  writer.Close(']');
  writer.Key("cookies");
  writer.Open('[');
  ForEachHeader(entry.request_headers, [&writer](std::string_view name, std::string_view value) {
    if (!core::StringCaseEqualTo{}(name, "Cookie")) return;
    std::string_view rest = value;
    while (!rest.empty()) {
      // Each call moves `rest` past the parameter it returns; the break ends the loop when nothing
      // more can be read. Cookie values are always masked, whatever the name.
      const std::optional<webget::HeaderParam> param = webget::HeaderParamGet(rest, &rest, ';');
      if (!param) break;
      if (!param->key.empty()) writer.NameValue(param->key, kMask);
    }
  });
  writer.Close(']');
  writer.Key("headersSize");
  // HTTP/2 and HTTP/3 send headers in a compressed binary form, so the length of this text would
  // not be their size on the wire; -1 is HAR's mark for an unknown size.
  writer.Int(entry.request_version <= 2 ? static_cast<int64_t>(entry.request_headers.size()) : -1);
  // For other methods any stored data is ignored: "bodySize" is 0 and "postData" is left out.
  const bool has_body = (entry.method == kWebGetRequestPost || entry.method == kWebGetRequestPut) &&
                        entry.post_data != nullptr;
  writer.Key("bodySize");
  writer.Int(has_body ? static_cast<int64_t>(entry.post_data->size()) : 0);
  if (has_body) {
    const std::string_view body(reinterpret_cast<const char*>(entry.post_data->data()), entry.post_data->size());
    std::optional<std::string> type;
    ForEachHeader(entry.request_headers, [&type](std::string_view name, std::string_view value) {
      // The first Content-Type wins if the block repeats it. The value is copied so that it
      // outlives the visit.
      if (!type && core::StringCaseEqualTo{}(name, "Content-Type")) type = std::string(value);
    });
    writer.Key("postData");
    writer.Open('{');
    // The type decides how much of the body appears: form bodies as a list of parameters, other
    // textual types as text, and the rest with the type alone. Without a Content-Type "postData"
    // is an empty object.
    if (type) {
      writer.Pair("mimeType", *type);
      const std::string essence = MediaTypeEssence(*type);
      if (essence == "application/x-www-form-urlencoded") {
        writer.Key("params");
        WriteFormParams(writer, body);
      } else if (!essence.empty() && Mime::ContainsText(essence)) {
        writer.Pair("text", body);
      }
    }
    writer.Close('}');
  }
  writer.Close('}');

  writer.Key("response");
  writer.Open('{');
  writer.Key("status");
  writer.Int(entry.status);
  writer.Pair("statusText", entry.status_text);
  writer.Pair("httpVersion", VersionName(entry.response_version));
  writer.Key("headers");
  WriteHeaders(writer, entry.response_headers);
  writer.Key("cookies");
  writer.Open('[');
  ForEachHeader(entry.response_headers, [&writer](std::string_view name, std::string_view value) {
    // Each Set-Cookie header becomes its own element, as one header carries one cookie.
    if (core::StringCaseEqualTo{}(name, "Set-Cookie") && !value.empty()) WriteSetCookie(writer, value);
  });
  writer.Close(']');
  writer.Key("content");
  writer.Open('{');
  writer.Key("size");
  writer.Int(entry.content_size);
  writer.Key("compression");
  writer.Int(entry.compression);
  writer.Pair("mimeType", entry.mime_type);
  writer.Close('}');
  writer.Pair("redirectURL", webget::MaskUrl(entry.redirect_url));
  writer.Key("headersSize");
  writer.Int(entry.response_version <= 2 ? static_cast<int64_t>(entry.response_headers.size()) : -1);
  writer.Key("bodySize");
  writer.Int(entry.body_size);
  writer.Close('}');

  if (!entry.server_address.empty()) writer.Pair("serverIPAddress", entry.server_address);
  writer.Pair("startedDateTime", IsoTime(entry.start));
  // The sum of the phases that happened ("ssl" is part of "connect").
  double time = 0;
  // With blocked 1, dns -1, connect 20, ssl 15, send 0, wait 50 and receive 5 the total is 76: the
  // negative phase is skipped and ssl is not counted a second time.
  for (const double phase : {entry.blocked, entry.dns, entry.connect, entry.send, entry.wait, entry.receive}) {
    if (phase > 0) time += phase;
  }
  writer.Key("time");
  writer.Number(time);
  writer.Key("timings");
  writer.Open('{');
  const std::pair<const char*, double> phases[] = {{"blocked", entry.blocked}, {"dns", entry.dns},
                                                   {"connect", entry.connect}, {"ssl", entry.ssl},
                                                   {"send", entry.send},       {"wait", entry.wait},
                                                   {"receive", entry.receive}};
  // Phases are written as stored, negative ones included; HAR uses -1 for a phase that does not
  // apply.
  for (const auto& [name, value] : phases) {
    writer.Key(name);
    writer.Number(value);
  }
  writer.Close('}');
  writer.Close('}');
  return out;
}

}  // namespace core
