// core::WebRequest: creation, settings and the preparation of the easy
// handle for each attempt.
#include "core/web/webrequest.h"

#include <algorithm>
#include <cstring>
#include <sstream>

#include "core/core.h"
#include "core/expand/str-expand.h"
#include "core/files/path-fs.h"
#include "core/runtime/cmdline.h"
#include "core/runtime/time.h"
#include "core/text/str.h"
#include "core/web/url.h"
#include "core/web/webauthenticate.h"
#include "core/web/webget-errors.h"
#include "core/web/webget-headers.h"
#include "core/web/webget-proxy.h"
#include "core/web/webget.h"
#include "core/web/webpool.h"
#include "core/web/webrequest-share.h"

namespace core {

namespace {

// Holds a request's settings and turns them into options of its easy handle. Setters store into
// members; Enqueue clears the last run and hands the request to the pool; ShouldWaitForProxy
// settles the proxy; AddToMulti goes through PrepareAttempt, which calls Init if the handle is not
// set up yet and clears what belongs to a single attempt. Init wipes the handle first, so it has
// to run before the proxy is set, and initialized_ makes it run once until a full Reset. The proxy
// members form a small state machine shared by GetProxy, ProxyListTake and ProxyChoiceClear.
constexpr const char* kUserLocale = "Accept-Language: en-us, en;q=0.9";

using webget::HasLineBreak;

// Declared ahead of its definition because g_creator is initialized with it.
WebRequest* DefaultCreator(const char* name, WebRequest::Observer* observer, const Printable* parent);

WebRequest::Creator g_creator = DefaultCreator;

bool HasHttpsProxySupport() {
  // The features are fixed when the library is built, so they are asked for once and kept.
  static const bool supported = (curl_version_info(CURLVERSION_NOW)->features & CURL_VERSION_HTTPS_PROXY) != 0;
  return supported;
}

// Each entry of the list whose name is `name` followed by ":".
bool IsHeaderOf(const char* entry, std::string_view name) {
  return std::strlen(entry) > name.size() && entry[name.size()] == ':' &&
         String_CompareLengthWithoutCase(entry, std::string(name).c_str(), name.size());
}

}  // namespace

// The request header list without the lines `drop` picks.
curl_slist* WebRequestHeadersWithout(curl_slist* headers, bool (*drop)(const char* line, const void* context),
                                     const void* context) {
  // Builds a new list and frees the one passed in, so the caller must replace its pointer with the
  // result. The result is null when no line is kept.
  curl_slist* kept = nullptr;
  for (curl_slist* entry = headers; entry != nullptr; entry = entry->next) {
    if (!drop(entry->data, context)) kept = curl_slist_append(kept, entry->data);
  }
  curl_slist_free_all(headers);
  return kept;
}

namespace {

bool Http1Only() {
  // The command line is read on the first call; a later change to it has no effect.
  static const bool http1 = [] {
    const char* command_line = CommandLine_Get();
    return command_line != nullptr && CommandLine_IsFieldSet(command_line, "http1");
  }();
  return http1;
}

}  // namespace

class DefaultWebRequest : public WebRequest {
 public:
  DefaultWebRequest(const char* name, Observer* observer, const Printable* parent)
      : WebRequest(name, observer, parent) {}
};

namespace {

WebRequest* DefaultCreator(const char* name, WebRequest::Observer* observer, const Printable* parent) {
  return new DefaultWebRequest(name, observer, parent);
}

// The macro keys a URL may carry: {header:Name,value} and {cookie:name,value}
// set a header or a cookie and expand to nothing.
bool ExpandKey(void* user, const char* key, const char* argument, std::ostream& out) {
  (void)out;
  CHECK_POINTER(key);
  auto* request = static_cast<WebRequest*>(user);
  const bool header = String_CompareWithoutCase(key, "header");
  if (argument == nullptr || (!header && !String_CompareWithoutCase(key, "cookie"))) return false;
  const char* comma = std::strchr(argument, ',');
  // Without a comma there is no value: the key counts as handled, but nothing is set. Only the
  // first comma splits, so {header:X-A,1,2} sets X-A to "1,2".
  if (comma == nullptr) return true;
  const std::string name(argument, comma);
  if (header) {
    request->SetHeaderValue(name.c_str(), comma + 1, true);
  } else {
    request->CookieSet(name.c_str(), comma + 1, "");
  }
  return true;
}

}  // namespace

std::optional<bool> WebRequest::Observer::ResponseBodyFill(WebRequest*, const void*, int) { return std::nullopt; }
bool WebRequest::Observer::ResponseBodyRoom(WebRequest*) { return true; }
bool WebRequest::Observer::ResponseHeaderDone(WebRequest*, int) { return true; }
void WebRequest::Observer::RequestDone(WebRequest*) {}

// Hands out a reference, so assigning to it replaces the creator that Create uses from then on.
WebRequest::Creator& WebRequest::GetCreator() { return g_creator; }

WebRequest* WebRequest::Create(const char* name, Observer* observer, const Printable* parent) {
  return g_creator(name, observer, parent);
}

WebRequest* WebRequest::FromEasyHandle(CURL* easy) {
  char* request = nullptr;
  // The pointer is the one stored with CURLOPT_PRIVATE. The constructor sets it and Init sets it
  // again after its reset; without that this lookup would find null.
  if (easy == nullptr || curl_easy_getinfo(easy, CURLINFO_PRIVATE, &request) != CURLE_OK) return nullptr;
  return reinterpret_cast<WebRequest*>(request);
}

WebRequest::WebRequest(const char* name, Observer* observer, const Printable* parent)
    : printable_(name, parent),
      observer_(observer),
      response_headers_(std::make_shared<std::string>()),
      request_headers_(std::make_shared<std::string>()) {
  easy_ = curl_easy_init();
  CHECK_POINTER(easy_);
  curl_easy_setopt(easy_, CURLOPT_PRIVATE, this);
  headers_ = curl_slist_append(nullptr, kUserLocale);
}

WebRequest::~WebRequest() {
  // The request leaves the pool before the file, the header list and the handle that a transfer
  // uses are freed.
  WebPool::Get().RequestRemove(this);
  ProxyResolverDelete();
  file_.reset();
  curl_slist_free_all(headers_);
  curl_easy_cleanup(easy_);
  network_meter_.SetParent(nullptr);
  storage_meter_.SetParent(nullptr);
}

void WebRequest::OnFileError(int code, int sub_code) {
  int expected = 0;
  // The first error wins: the code is stored only while it is still 0, and the sub-code only
  // together with it, so a later failure can't overwrite the cause or mix its sub-code with
  // another code.
  if (error_code_.compare_exchange_strong(expected, code)) error_sub_code_.exchange(sub_code);
}

bool WebRequest::Enqueue() {
  // The full reset clears initialized_, so the next attempt builds the handle anew from the
  // current settings.
  Reset(true);
  UpdateSendCap();
  return WebPool::Get().RequestAdd(this);
}

void WebRequest::Dequeue() { WebPool::Get().RequestRemove(this); }

void WebRequest::UpdateSendCap() {
  const int limit = std::max(network_meter_.GetLimitBandwidth().second, 0);
  const int siblings = GetSendingSiblingCount();
  // The limit is split evenly: 1000 bytes per second over 4 sending siblings gives 250 each. With
  // no siblings the cap is 0, which the transfer library takes as unlimited; the test also
  // prevents a division by zero.
  const curl_off_t cap = siblings > 0 ? limit / siblings : 0;
  curl_easy_setopt(easy_, CURLOPT_MAX_SEND_SPEED_LARGE, cap);
}

void WebRequest::SetUrl(const char* url) {
  CHECK_POINTER(url);
  std::string text = URL_Fix(url, false);
  text = String_Expand(text, this, ExpandKey);
  WebGet_Redirect(kWebGetRedirectExpand, text);
  // Expanded a second time because the redirect step may have put new macros into the text.
  text = String_Expand(text, this, ExpandKey);
  ReplaceUrl(text, true);
}

void WebRequest::ReplaceUrl(const std::string& url, bool reset_choices) {
  // A change of letter case only still names another document on most
  // servers (/a.json and /A.json), so the text is always taken; the proxy
  // choice and the credentials stay for the same address.
  const bool same = url.size() == url_.size() && String_CompareWithoutCase(url.c_str(), url_.c_str());
  url_ = url;
  // With `reset_choices` false, even a different address keeps the proxy choice and the
  // credentials.
  if (same || !reset_choices) return;
  is_file_url_ = URL_CompareProtocol(url_.c_str(), "file");
  ProxyChoiceClear();
  curl_easy_setopt(easy_, CURLOPT_USERNAME, nullptr);
  curl_easy_setopt(easy_, CURLOPT_PASSWORD, nullptr);
  for (WebAuthenticate* holder : {server_auth_.get(), proxy_auth_.get()}) {
    if (holder != nullptr) holder->Reset();
  }
}

std::string WebRequest::GetUrl() const {
  char* effective = nullptr;
  // The handle is asked only once Init has set it up; until then it may still report the address
  // of an earlier run, so the assigned one is returned.
  if (initialized_ && curl_easy_getinfo(easy_, CURLINFO_EFFECTIVE_URL, &effective) == CURLE_OK &&
      effective != nullptr && effective[0] != '\0') {
    return effective;
  }
  return url_;
}

bool WebRequest::SetHeaderValue(const char* name, const char* value, bool replace) {
  CHECK_POINTER(name);
  const std::string_view value_text = value != nullptr ? value : "";
  // A line break would let a name or value add header lines of its own, and a colon in the name
  // would move the point where the line splits. A refusal leaves the list as it was.
  if (HasLineBreak(name) || HasLineBreak(value_text) || std::strchr(name, ':') != nullptr || name[0] == '\0') {
    printable_.Log(Printable::Severity::kWarning, "Refused request header [{}]", name);
    return false;
  }
  bool exists = false;
  for (curl_slist* entry = headers_; entry != nullptr; entry = entry->next) exists |= IsHeaderOf(entry->data, name);
  // With `replace` false a header already present wins. Init relies on this to add its defaults
  // without overriding the caller's own.
  if (exists && !replace) return false;
  const std::string_view name_text = name;
  // The filter is a plain function pointer, so the lambda can't capture; the name travels through
  // the context pointer and has to live until the call returns.
  headers_ = WebRequestHeadersWithout(
      headers_, [](const char* line, const void* context) {
        return IsHeaderOf(line, *static_cast<const std::string_view*>(context));
      },
      &name_text);
  headers_ = curl_slist_append(headers_, fmt::format("{}: {}", name, value_text).c_str());
  // The old list has just been freed and the handle keeps only a pointer to it, so a handle
  // already set up must be given the new one at once.
  if (initialized_) curl_easy_setopt(easy_, CURLOPT_HTTPHEADER, headers_);
  return true;
}

std::string WebRequest::GetAssignedHeaderValue(const char* name) const {
  CHECK_POINTER(name);
  // Reads the list of headers set on this request, while GetHeaderValue searches the text in
  // request_headers_, which ClearResponse replaces with an empty one.
  for (curl_slist* entry = headers_; entry != nullptr; entry = entry->next) {
    if (!IsHeaderOf(entry->data, name)) continue;
    std::string_view found;
    std::string_view value;
    if (webget::HeaderGet(entry->data, &found, &value)) return std::string(value);
  }
  return {};
}

std::string WebRequest::GetHeaderValue(const char* name) const {
  return std::string(webget::HeaderGetValue(*request_headers_, name).value_or(std::string_view()));
}

bool WebRequest::CookieSet(const char* name, const char* value, const char* domain) {
  CHECK_POINTER(name);
  CHECK_POINTER(domain);
  const std::string_view value_text = value != nullptr ? value : "";
  // The cookies are joined with "; " into one header line, so a semicolon in a name or value would
  // start another cookie and a line break another header.
  if (HasLineBreak(name) || HasLineBreak(value_text) || std::strchr(name, ';') != nullptr ||
      value_text.find(';') != std::string_view::npos) {
    printable_.Log(Printable::Severity::kWarning, "Refused cookie [{}]", name);
    return false;
  }
  for (auto it = cookies_.begin(); it != cookies_.end(); ++it) {
    if (!String_CompareWithoutCase(it->name.c_str(), name) || !String_CompareWithoutCase(it->domain.c_str(), domain)) {
      continue;
    }
    // Name and domain together identify a cookie, both without regard to case. For one that
    // exists, an empty or null value means delete. The log shows "***" in place of a value.
    if (!value_text.empty()) {
      printable_.Log(Printable::Severity::kDebug, "Cookie reset [{}][{}]({})", name, "***", domain);
      it->value = value_text;
    } else {
      printable_.Log(Printable::Severity::kDebug, "Cookie delete [{}][{}]({})", name, "", domain);
      // Erasing invalidates the iterator; the return below leaves the loop before it is used
      // again.
      cookies_.erase(it);
    }
    return true;
  }
  printable_.Log(Printable::Severity::kDebug, "Cookie set [{}][{}]({})", name, value_text.empty() ? "" : "***", domain);
  cookies_.push_back({name, domain, std::string(value_text)});
  return true;
}

std::string WebRequest::CookieGetOutput() const {
  const std::string host(URL_ParseHost(url_.c_str(), true));
  std::string text;
  for (const WebCookie& cookie : cookies_) {
    if (!cookie.domain.empty() && !String_CompareWithoutCase(cookie.domain.c_str(), host.c_str())) continue;
    text += fmt::format("{}={}; ", cookie.name, cookie.value);
  }
  // Drops just the last space, so two cookies give "a=1; b=2;".
  if (!text.empty()) text.pop_back();
  return text;
}

void WebRequest::SetPostData(const void* bytes, int length) {
  // Only this reference is dropped; attempt_body_ still holds the bytes of an attempt under way. A
  // null pointer or a length below 1 leaves the request without a body.
  body_.reset();
  if (length < 1 || bytes == nullptr) return;
  const auto* data = static_cast<const uint8_t*>(bytes);
  body_ = std::make_shared<std::vector<uint8_t>>(data, data + length);
}

void WebRequest::AppendPostData(const void* bytes, int length) {
  if (length < 1 || bytes == nullptr) return;
  const auto* data = static_cast<const uint8_t*>(bytes);
  if (!body_) {
    body_ = std::make_shared<std::vector<uint8_t>>(data, data + length);
    return;
  }
  // A body being sent is never changed under the transfer: appending makes
  // a new one.
  auto grown = std::make_shared<std::vector<uint8_t>>(*body_);
  grown->insert(grown->end(), data, data + length);
  body_ = std::move(grown);
}

void WebRequest::SetByteRange(int64_t first, int64_t last) {
  // Both ends are inclusive and 0 as `last` means up to the end: (500, 0) asks for everything from
  // byte 500, (0, 499) for the first 500 bytes. A negative end or a reversed pair such as (600,
  // 500) falls back to the whole document.
  if (first < 0 || last < 0) {
    range_first_ = range_last_ = 0;
  } else if (last < 1) {
    range_first_ = first;
    range_last_ = 0;
  } else if (last >= first) {
    range_first_ = first;
    range_last_ = last;
  } else {
    range_first_ = range_last_ = 0;
  }
}

bool WebRequest::SetUserAgent(const char* text) {
  // A line break here would let the text add header lines to the request.
  if (text != nullptr && HasLineBreak(text)) {
    printable_.Log(Printable::Severity::kWarning, "Refused user agent");
    return false;
  }
  curl_easy_setopt(easy_, CURLOPT_USERAGENT, text);
  return true;
}

void WebRequest::SetOutputFileName(const char* name) {
  if (name == nullptr) {
    file_.reset();
    output_file_name_.clear();
    return;
  }
  // A new name for an existing file object changes only the name. A new object takes over the
  // settings made so far, and the setters pass later changes on to it.
  if (!file_) {
    file_ = std::make_unique<WebRequestAsyncFile>(*this, &printable_);
    file_->printable().SetVerboseLevel(printable_.GetVerboseLevel());
    file_->SetAllowResume(allow_resume_);
    file_->SetSkipTimestamp(skip_timestamp_);
    file_->meter().SetParent(&storage_meter_);
  }
  output_file_name_ = name;
}

void WebRequest::SetAllowResume(bool allow) {
  allow_resume_ = allow;
  if (file_) file_->SetAllowResume(allow);
}

bool WebRequest::GetAllowResume() const { return file_ ? file_->GetAllowResume() : allow_resume_; }

void WebRequest::SetSkipTimestamp(bool skip) {
  skip_timestamp_ = skip;
  if (file_) file_->SetSkipTimestamp(skip);
}

void WebRequest::ClearResponse() {
  // New strings are made instead of clearing the old ones, so whoever still shares the previous
  // text keeps it unchanged.
  request_headers_ = std::make_shared<std::string>();
  response_headers_ = std::make_shared<std::string>();
  header_block_.clear();
  tunnel_answer_ = false;
  memory_body_.clear();
  range_body_length_ = -1;
  body_started_ = false;
  sent_header_ = false;
  received_header_ = false;
}

void WebRequest::Reset(bool full) {
  // A partial reset keeps the response, the errors and the proxy choice; it only joins the file
  // and drops the cache links.
  if (full) {
    done_ = false;
    initialized_ = false;
    error_code_.exchange(0);
    error_sub_code_.exchange(0);
    ClearResponse();
    ProxyChoiceClear();
    window_.Reset();
    body_paused_ = false;
    served_from_cache_ = false;
    cache_hit_.reset();
    for (WebAuthenticate* holder : {server_auth_.get(), proxy_auth_.get()}) {
      if (holder != nullptr) holder->Clear();
    }
  }
  if (file_) file_->Join();
  // Requests waiting for an item this one no longer fills fetch it themselves.
  CacheDropLinks();
}

int WebRequest::Init(const char* if_modified_since) {
  // Returns 0 when the handle is already set up, so most settings changed after that wait for the
  // next full Reset. Otherwise the result is 0 or the library's code for an address it can't take,
  // in which case initialized_ stays false.
  if (initialized_) return 0;
  is_localhost_ = URL_IsLocalhost(url_.c_str());
  is_file_url_ = URL_CompareProtocol(url_.c_str(), "file");
  if (!is_localhost_ && !is_file_url_) {
    SetHeaderValue("Pragma", "akamai-x-cache-on, akamai-x-cache-remote-on, akamai-x-get-request-id", false);
    SetHeaderValue("X-LDebug", "1", false);
  }
  content_length_ = -1;
  error_code_.exchange(0);

  // A cookie-file list left by an attempt that never started survives the
  // reset and leaks; it is dropped first.
  curl_easy_setopt(easy_, CURLOPT_COOKIEFILE, nullptr);
  curl_easy_reset(easy_);
  curl_easy_setopt(easy_, CURLOPT_PRIVATE, this);
  status_line_.clear();
  // The empty string switches proxies off. Left unset, the option would let the library take a
  // proxy from the environment variables.
  if (!allow_proxy_) curl_easy_setopt(easy_, CURLOPT_PROXY, "");
  // Only the schemes this request is for: a file: request reads files, the
  // others speak HTTP(S) and nothing else.
  curl_easy_setopt(easy_, CURLOPT_PROTOCOLS_STR, is_file_url_ ? "file" : "http,https");
  const CURLcode url_result = curl_easy_setopt(easy_, CURLOPT_URL, url_.c_str());
  if (url_result != CURLE_OK) {
    printable_.Log(Printable::Severity::kError, "Unable to construct URL [{}]", MaskedUrl());
    SetErrorCode(kWebGetErrorNetwork, url_result);
    return url_result;
  }

  if (range_first_ < 1 && range_last_ < 1) {
    // The empty string offers every encoding the library was built with and has it decode the
    // answer; null offers none.
    curl_easy_setopt(easy_, CURLOPT_ACCEPT_ENCODING, allow_gzip_ ? "" : nullptr);
  } else {
    if (range_last_ > 0) {
      // Bytes 500 to 999 become "500-999", which is 500 bytes. The library copies the text, so the
      // temporary may go.
      curl_easy_setopt(easy_, CURLOPT_RANGE, fmt::format("{}-{}", range_first_, range_last_).c_str());
    } else {
      curl_easy_setopt(easy_, CURLOPT_RESUME_FROM_LARGE, static_cast<curl_off_t>(range_first_));
    }
    // Offsets into a compressed body don't match offsets into the document, so a range is asked
    // for uncompressed.
    curl_easy_setopt(easy_, CURLOPT_ACCEPT_ENCODING, nullptr);
  }
  // Resuming a file: the server sends the rest only while the document is
  // the one the part on disk came from (it carries the document's time).
  if (file_ && GetAllowResume() && range_first_ > 0 && range_last_ < 1 && !is_file_url_) {
    double disk_time = 0;
    int error = 0;
    std::string date;
    // Each step guards the next: with no file name, no readable time or a time of 0, no If-Range
    // is set here.
    if (!output_file_name_.empty() && Path_GetModifiedTime(output_file_name_.c_str(), &disk_time, &error) &&
        disk_time > 0 && Time_EncodedString(disk_time, kTimeRfc1123, date)) {
      SetHeaderValue("If-Range", date.c_str(), true);
    }
  }

  switch (type_) {
    case kWebGetRequestPost:
      // Without a body the POST goes out as a plain GET; PUT below does the same.
      if (body_) {
        curl_easy_setopt(easy_, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body_->size()));
        curl_easy_setopt(easy_, CURLOPT_POSTFIELDS, body_->data());
      } else {
        curl_easy_setopt(easy_, CURLOPT_HTTPGET, 1L);
      }
      break;
    case kWebGetRequestPut:
      if (body_) {
        curl_easy_setopt(easy_, CURLOPT_UPLOAD, 1L);
        curl_easy_setopt(easy_, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(body_->size()));
        curl_easy_setopt(easy_, CURLOPT_READFUNCTION, ReadCallback);
        curl_easy_setopt(easy_, CURLOPT_READDATA, this);
        // A body re-sent after a redirect, another proxy or a challenge
        // starts again at its first byte.
        curl_easy_setopt(easy_, CURLOPT_SEEKFUNCTION, SeekCallback);
        curl_easy_setopt(easy_, CURLOPT_SEEKDATA, this);
      } else {
        curl_easy_setopt(easy_, CURLOPT_HTTPGET, 1L);
      }
      break;
    case kWebGetRequestDelete:
      // Only the verb changes; no body is attached for DELETE or OPTIONS.
      curl_easy_setopt(easy_, CURLOPT_CUSTOMREQUEST, "DELETE");
      break;
    case kWebGetRequestHead:
      curl_easy_setopt(easy_, CURLOPT_NOBODY, 1L);
      break;
    case kWebGetRequestOptions:
      curl_easy_setopt(easy_, CURLOPT_CUSTOMREQUEST, "OPTIONS");
      break;
    default:
      curl_easy_setopt(easy_, CURLOPT_HTTPGET, 1L);
      break;
  }
  // The library does not copy the bytes given as POSTFIELDS, and ReadCallback reads from this
  // member. The second reference keeps them alive when SetPostData or AppendPostData replaces
  // body_ during the transfer.
  attempt_body_ = body_;

  if (timeout_ > 0) curl_easy_setopt(easy_, CURLOPT_TIMEOUT, static_cast<long>(timeout_));
  curl_easy_setopt(easy_, CURLOPT_FILETIME, 1L);
  // DebugCallback is called only while verbose is on.
  curl_easy_setopt(easy_, CURLOPT_VERBOSE, 1L);
  // Progress is off by default in the library, and ProgressCallback would never run.
  curl_easy_setopt(easy_, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(easy_, CURLOPT_HEADERFUNCTION, HeaderCallback);
  curl_easy_setopt(easy_, CURLOPT_HEADERDATA, this);
  curl_easy_setopt(easy_, CURLOPT_DEBUGFUNCTION, DebugCallback);
  curl_easy_setopt(easy_, CURLOPT_DEBUGDATA, this);
  curl_easy_setopt(easy_, CURLOPT_RESOLVER_START_FUNCTION, ResolverStartCallback);
  curl_easy_setopt(easy_, CURLOPT_RESOLVER_START_DATA, this);
  curl_easy_setopt(easy_, CURLOPT_XFERINFOFUNCTION, ProgressCallback);
  curl_easy_setopt(easy_, CURLOPT_XFERINFODATA, this);
  curl_easy_setopt(easy_, CURLOPT_HTTPHEADER, headers_);
  curl_easy_setopt(easy_, CURLOPT_WRITEDATA, this);
  // An empty name turns the library's cookie engine on without reading a file.
  curl_easy_setopt(easy_, CURLOPT_COOKIEFILE, "");
  // The library's reset keeps a share set earlier, so null has to be given explicitly to leave it.
  curl_easy_setopt(easy_, CURLOPT_SHARE, use_share_ ? WebRequestShare::Get().handle() : nullptr);
  curl_easy_setopt(easy_, CURLOPT_FORBID_REUSE, WebGet_GetConnectionReuse() ? 0L : 1L);
  curl_easy_setopt(easy_, CURLOPT_HTTP_VERSION, Http1Only() ? CURL_HTTP_VERSION_1_1 : CURL_HTTP_VERSION_NONE);
  // Over TLS the server may offer HTTP/2 (ALPN): a transfer that finds a
  // connection to its host still being set up waits to learn whether it
  // multiplexes, and then runs on it as a stream, instead of opening a
  // connection of its own.
  const bool may_multiplex = !Http1Only() && String_CompareBeginningWithoutCase(url_.c_str(), "https:");
  curl_easy_setopt(easy_, CURLOPT_PIPEWAIT, may_multiplex ? 1L : 0L);
  // The library leaves signals alone: this process ignores SIGPIPE from
  // its start (and the library sends with MSG_NOSIGNAL), and the threaded
  // resolver needs no alarm. Otherwise every transfer's every step would
  // swap the SIGPIPE disposition twice.
  curl_easy_setopt(easy_, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy_, CURLOPT_LOW_SPEED_LIMIT, 1L);
  // Together with the limit above, a transfer slower than 1 byte per second for this many seconds
  // is aborted.
  curl_easy_setopt(easy_, CURLOPT_LOW_SPEED_TIME, static_cast<long>(low_speed_time_));
  // The system's own check judges the server (and an https:// proxy) inside
  // every handshake (webrequest-verify.h); peer verification stays on
  // because only then does a refusing check abort the handshake. The
  // library's name check runs beside it; it loads no authorities of its own.
  curl_easy_setopt(easy_, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(easy_, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(easy_, CURLOPT_CAINFO, nullptr);
  curl_easy_setopt(easy_, CURLOPT_CAPATH, nullptr);
  curl_easy_setopt(easy_, CURLOPT_PROXY_CAINFO, nullptr);
  curl_easy_setopt(easy_, CURLOPT_PROXY_CAPATH, nullptr);
  curl_easy_setopt(easy_, CURLOPT_SSL_CTX_FUNCTION, SslContextCallback);
  curl_easy_setopt(easy_, CURLOPT_SSL_CTX_DATA, this);
  // Not built into every TLS back end; nothing depends on it.
  curl_easy_setopt(easy_, CURLOPT_SSL_FALSESTART, 1L);
  // Chosen here once, so the output file has to be set before Init for the body to go to it.
  curl_easy_setopt(easy_, CURLOPT_WRITEFUNCTION, file_ ? WriteFileCallback : WriteCallback);
  // Larger reads mean fewer callbacks and fewer passes between the poll
  // thread and the main thread on fast links; two reads fill a file block.
  curl_easy_setopt(easy_, CURLOPT_BUFFERSIZE, static_cast<long>(kWebFileBlockSize / 2));

  long condition = CURL_TIMECOND_NONE;
  if ((type_ == kWebGetRequestHead || type_ == kWebGetRequestGet) && if_modified_since != nullptr &&
      if_modified_since[0] != '\0') {
    const double since = Time_ParseStringEncoded(if_modified_since);
    // A date that yields less than 1 counts as none, and the request goes out unconditionally.
    if (since >= 1) {
      curl_easy_setopt(easy_, CURLOPT_TIMEVALUE_LARGE, static_cast<curl_off_t>(since));
      condition = CURL_TIMECOND_IFMODSINCE;
    }
  }
  curl_easy_setopt(easy_, CURLOPT_TIMECONDITION, condition);
  const std::string agent = WebGet_GetUserAgent();
  if (!agent.empty()) curl_easy_setopt(easy_, CURLOPT_USERAGENT, agent.c_str());
  int tls_min = kTLSVersion10;
  TLS_VersionGetMin(&tls_min);
  // The library takes both bounds in one number: the minimum in the low 16 bits, the MAX constant
  // in the bits above them.
  curl_easy_setopt(easy_, CURLOPT_SSLVERSION, static_cast<long>(tls_min) | CURL_SSLVERSION_MAX_DEFAULT);
  const std::string cookies = CookieGetOutput();
  curl_easy_setopt(easy_, CURLOPT_COOKIE, cookies.empty() ? nullptr : cookies.c_str());

  // The reset above dropped the send-speed cap Enqueue set.
  UpdateSendCap();

  memory_body_.clear();
  status_line_.clear();
  synthetic_status_ = 0;
  bytes_received_ = 0;
  redirect_count_ = 0;
  // Set last, so the early return for a refused address leaves the handle marked as not set up.
  initialized_ = true;
  return 0;
}

bool WebRequest::PrepareAttempt() {
  if (!initialized_ && Init() != 0) return false;
  // Runs for every attempt, also when Init was done before: a repeat over another proxy must not
  // see headers, counters or a read position of the previous one.
  ClearResponse();
  read_position_ = 0;
  body_counted_ = 0;
  start_time_ = Time_GetCurrentEncodedGMT();
  resolve_delay_ = -1;
  bytes_received_ = 0;
  // A new cell for each attempt: a connection made by an earlier one keeps its own report, so its
  // refusal can't be taken for this attempt's.
  server_check_ = std::make_shared<webget::ServerCheckReport>();
  return true;
}

// The handle is added only if the preparation succeeded; false covers both failures.
bool WebRequest::AddToMulti(CURLM* multi) { return PrepareAttempt() && curl_multi_add_handle(multi, easy_) == CURLM_OK; }

CURLcode WebRequest::SslContextCallback(CURL* easy, void* ssl_context, void* user) {
  auto* self = static_cast<WebRequest*>(user);
  // Runs when a TLS context is made, so server_check_ must already be the cell of the current
  // attempt; PrepareAttempt sees to that before the handle is added.
  webget::VerifyRemoteCertificateInstall(ssl_context, self->HandshakeHost(easy), self->server_check_);
  return CURLE_OK;
}

std::string WebRequest::HandshakeHost(CURL* easy) {
  // The transfer library makes the TLS context of an https:// proxy's own
  // handshake before its tunnel stands (no 2xx to CONNECT in this transfer
  // yet); that handshake answers for the proxy, every other one for the
  // server.
  long tunnel = 0;
  // The code is 0 before any answer to CONNECT and 407 when the proxy wants credentials; 407 / 100
  // is 4, so the proxy's host is still the one checked. After a 200 the server's host is.
  if (String_CompareLengthWithoutCase(curl_proxy_.c_str(), "https://", 8) &&
      (curl_easy_getinfo(easy, CURLINFO_HTTP_CONNECTCODE, &tunnel) != CURLE_OK || tunnel / 100 != 2)) {
    return std::string(URL_ParseHost(curl_proxy_.c_str(), true));
  }
  char* effective = nullptr;
  if (curl_easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &effective) != CURLE_OK || effective == nullptr) {
    effective = url_.data();
  }
  return std::string(URL_ParseHost(effective, true));
}

// Before the first attempt there is no report, which counts as not refused.
bool WebRequest::ServerCheckRefused() const { return server_check_ && server_check_->refused; }

void WebRequest::RemoveFromMulti(CURLM* multi) { curl_multi_remove_handle(multi, easy_); }

size_t WebRequest::ReadCallback(char* data, size_t size, size_t count, void* user) {
  auto* self = static_cast<WebRequest*>(user);
  if (!self->attempt_body_) return 0;
  const std::vector<uint8_t>& body = *self->attempt_body_;
  // The position is clamped to the size, since an unsigned difference below zero would wrap. With
  // 10 bytes, position 8 and room for 16384, 2 bytes are copied; the next call copies 0, which
  // tells the library the body has ended.
  const size_t take = std::min(size * count, body.size() - std::min(self->read_position_, body.size()));
  std::memcpy(data, body.data() + self->read_position_, take);
  self->read_position_ += take;
  return take;
}

int WebRequest::SeekCallback(void* user, curl_off_t offset, int origin) {
  auto* self = static_cast<WebRequest*>(user);
  // Only absolute positions inside the body are taken. An offset equal to the size is allowed and
  // makes the next read return 0.
  if (origin != SEEK_SET || offset < 0 || !self->attempt_body_ ||
      static_cast<size_t>(offset) > self->attempt_body_->size()) {
    return CURL_SEEKFUNC_FAIL;
  }
  self->read_position_ = static_cast<size_t>(offset);
  return CURL_SEEKFUNC_OK;
}

bool WebRequest::ShouldWaitForProxy() {
  if (is_file_url_ || !allow_proxy_) return false;
  std::string proxy;
  bool pending = false;
  // Without an answer the transfer goes direct: the transfer library is
  // never left to read proxy settings of its own.
  if (GetProxy(&proxy, false, &pending) && pending) return true;
  // Init resets the handle and would wipe a proxy set before it.
  if (!initialized_) Init();
  SetCurlProxy(proxy);
  return false;
}

bool WebRequest::ProxyMaybeNext() {
  // Only a choice made for this attempt has a next entry.
  if (is_file_url_ || !allow_proxy_ || !proxy_list_set_) return false;
  std::string proxy;
  bool pending = false;
  // False once the list is used up; the error of the last attempt then stays in place for the
  // caller to report.
  if (!GetProxy(&proxy, true, &pending) || pending) return false;
  SetCurlProxy(proxy);
  // The failure belonged to the proxy just left: the next attempt starts
  // without it.
  error_code_.exchange(0);
  error_sub_code_.exchange(0);
  return true;
}

void WebRequest::ProxyResolverDelete() {
  if (proxy_resolver_ == nullptr) return;
  if (const WebGetProxyResolver* resolver = WebGetProxy_GetResolver(); resolver != nullptr) {
    resolver->destroy(&proxy_resolver_);
  }
  proxy_resolver_ = nullptr;
}

// Index -1 means that nothing is chosen yet, which makes GetProxy ask the resolver again. Clearing
// curl_proxy_set_ makes SetCurlProxy apply the next choice even if it is empty.
void WebRequest::ProxyChoiceClear() {
  ProxyResolverDelete();
  proxy_list_.clear();
  proxy_list_set_ = false;
  proxy_.clear();
  curl_proxy_.clear();
  curl_proxy_set_ = false;
  proxy_index_ = -1;
}

bool WebRequest::ProxyListTake() {
  const WebGetProxyResolver* resolver = WebGetProxy_GetResolver();
  if (resolver == nullptr) return false;
  if (proxy_resolver_ == nullptr) {
    // The resolver object is made and started once, then kept over calls until it has an answer.
    proxy_resolver_ = resolver->create();
    if (proxy_resolver_ == nullptr) return false;
    if (!resolver->get_proxies_for_url(proxy_resolver_, url_.c_str())) {
      ProxyResolverDelete();
      return false;
    }
  }
  // True with proxy_list_set_ still false tells GetProxy that the answer is pending; false is kept
  // for having no resolver or one that would not start.
  if (!resolver->wait(proxy_resolver_, 0)) return true;
  const char* list = resolver->get_list(proxy_resolver_);
  if (list == nullptr) {
    if (const int error = resolver->get_error(proxy_resolver_); error != 0) {
      printable_.Log(Printable::Severity::kWarning, "Cannot retrieve proxy list ({}) [Err: {}]", MaskedUrl(), error);
    }
  }
  // Copied before the resolver is deleted below, because the list is only a bare pointer from it.
  // A null list becomes an empty one, which GetProxy takes as a direct connection.
  proxy_list_ = list != nullptr ? list : "";
  proxy_list_set_ = true;
  ProxyResolverDelete();
  return true;
}

bool WebRequest::GetProxy(std::string* proxy, bool next, bool* pending) {
  CHECK_POINTER(proxy);
  CHECK_POINTER(pending);
  proxy->clear();
  *pending = false;
  // A choice already made is repeated, so asking again within an attempt doesn't move along the
  // list.
  if (!next && proxy_index_ != -1) {
    *proxy = proxy_;
    return true;
  }
  if (proxy_list_set_) {
    // With two entries the index goes from 0 to 1 and then to 2, where no entry is found: the list
    // is forgotten and the index returns to -1.
    ++proxy_index_;
  } else {
    if (!ProxyListTake()) return false;
    if (!proxy_list_set_) {
      *pending = true;
      return true;
    }
    // Set before the test for an empty list, so a direct connection counts as a choice too: the
    // next call returns the empty proxy_ without starting the resolver again.
    proxy_index_ = 0;
    proxy_.clear();
    if (proxy_list_.empty()) {
      printable_.Log(Printable::Severity::kDebug, "Next proxy is DIRECT");
      return false;
    }
    printable_.Log(Printable::Severity::kDebug, "Proxy list retrieved: {}", WebGetProxy_TextForLog(proxy_list_));
  }
  std::string entry;
  if (!webget::ProxyListEntry(proxy_list_, proxy_index_, &entry)) {
    proxy_list_.clear();
    proxy_list_set_ = false;
    proxy_index_ = -1;
    return false;
  }
  // An empty result stands for a direct connection and is still a valid entry, so true is returned
  // for it.
  proxy_ = webget::ProxyForCurl(entry, HasHttpsProxySupport());
  if (proxy_.empty()) {
    printable_.Log(Printable::Severity::kDebug, "Next proxy is DIRECT");
  } else {
    printable_.Log(Printable::Severity::kDebug, "Next proxy {}", WebGetProxy_TextForLog(proxy_));
  }
  *proxy = proxy_;
  return true;
}

void WebRequest::SetCurlProxy(const std::string& proxy) {
  // The flag tells "nothing set yet" from an empty proxy, meaning direct. Returning early for the
  // same proxy also keeps its credentials.
  if (curl_proxy_set_ && String_CompareWithoutCase(proxy.c_str(), curl_proxy_.c_str())) return;
  curl_easy_setopt(easy_, CURLOPT_PROXY, proxy.c_str());
  // The name and password belonged to the previous proxy and must not be sent to the new one.
  curl_easy_setopt(easy_, CURLOPT_PROXYUSERNAME, nullptr);
  curl_easy_setopt(easy_, CURLOPT_PROXYPASSWORD, nullptr);
  curl_proxy_ = proxy;
  curl_proxy_set_ = true;
}

}  // namespace core
