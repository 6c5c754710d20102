// core::WebRequest and the response caches: the look-up before a transfer,
// serving a stored response, revalidation and storing the answer.
#include <string>
#include <string_view>

#include "core/core.h"
#include "core/runtime/time.h"
#include "core/text/str.h"
#include "core/web/webcache.h"
#include "core/web/webget-errors.h"
#include "core/web/webget-headers.h"
#include "core/web/webrequest.h"

namespace core {

namespace {

std::string_view AsText(const std::vector<uint8_t>& data) {
  return {reinterpret_cast<const char*>(data.data()), data.size()};
}

bool IsConditionalHeader(const char* line, const void*) {
  return String_CompareBeginningWithoutCase(line, "If-None-Match:") ||
         String_CompareBeginningWithoutCase(line, "If-Modified-Since:");
}

// A stored answer must be one a later GET can be given as it is: no
// partial content, no "not modified" without a body, no failure.
bool IsStorable(int status) { return status >= 200 && status < 400 && status != 206 && status != 304; }

}  // namespace

void WebRequest::CacheSetConditional(const WebCacheItem& item) {
  const std::string_view data = AsText(item.Data());
  const std::string_view block = data.substr(0, data.find("\r\n\r\n") + 2);
  if (!item.ETag().empty()) SetHeaderValue("If-None-Match", item.ETag().c_str(), true);
  // The stored Last-Modified is the server's own clock; the commit time is
  // the fallback (a server comparing dates exactly answers it with 200).
  std::string since(webget::HeaderGetValue(block, "Last-Modified").value_or(""));
  if (since.empty() && item.CommitTime() >= 0) Time_EncodedString(item.CommitTime(), kTimeRfc1123, since);
  if (!since.empty()) SetHeaderValue("If-Modified-Since", since.c_str(), true);
  curl_easy_setopt(easy_, CURLOPT_HTTPHEADER, headers_);
  cache_conditional_ = true;
}

void WebRequest::CacheClearConditional() {
  if (!cache_conditional_) return;
  headers_ = WebRequestHeadersWithout(headers_, IsConditionalHeader, nullptr);
  curl_easy_setopt(easy_, CURLOPT_HTTPHEADER, headers_);
  cache_conditional_ = false;
}

WebRequest::CacheAnswer WebRequest::LoadFromCache() {
  served_from_cache_ = false;
  cache_answer_.reset();
  cache_hit_.reset();
  CacheClearConditional();
  if (is_file_url_ || cache_store_ == nullptr || file_ || cache_pending_) return {false, false};
  // Only a whole GET fills an item; a HEAD may read one.
  const bool head = type_ == kWebGetRequestHead;
  const bool whole_get = type_ == kWebGetRequestGet && range_first_ == 0 && range_last_ == 0;
  if (!head && !whole_get) return {false, false};

  std::shared_ptr<WebCacheItem> item;
  if (cache_item_ != nullptr && cache_item_->IsValid()) {
    if (!cache_item_->IsCommitted()) return {true, true};
    item = std::move(cache_item_);
  } else {
    cache_item_.reset();
    cache_url_ = url_;
    WebCacheStore::Wait found = cache_store_->WaitOne(cache_url_);
    if (found.wait) {
      cache_item_ = std::move(found.item);
      return {true, true};
    }
    item = std::move(found.item);
  }

  if (!item->IsCommitted()) {
    // A new item: this request fills it, unless it is a HEAD, whose empty
    // body must not answer later GETs.
    if (head) {
      item->Invalidate();
    } else {
      cache_pending_ = std::move(item);
    }
    return {false, false};
  }
  if (item->GetDirective() == WebCacheItem::Directive::kNoStore) {
    if (!head) cache_pending_ = std::move(item);
    return {false, false};
  }
  cache_hit_ = std::make_shared<WebCacheHit>(WebCacheHit::From(item));
  if (item->GetDirective() == WebCacheItem::Directive::kNoCache) {
    if (!head) {
      CacheSetConditional(*item);
      cache_pending_ = std::move(item);
    }
    return {false, false};
  }
  if (ReadFromCache(item)) {
    served_from_cache_ = true;
    cache_answer_ = item;
    return {true, false};
  }
  // Stored data that cannot be served: fetch and store them anew.
  if (!head) cache_pending_ = std::move(item);
  return {false, false};
}

bool WebRequest::ReadFromCache(const std::shared_ptr<WebCacheItem>& item) {
  const std::string_view data = AsText(item->Data(true));
  const size_t end = data.find("\r\n\r\n");
  if (data.size() < 4 || end == std::string_view::npos) {
    printable_.Log(Printable::Severity::kWarning, "Wrong data cached [{}]", MaskedUrl());
    return false;
  }
  const std::string_view first_line = data.substr(0, data.find("\r\n"));
  int status = 0;
  WebGet_HeaderGetHTTPCode(first_line, &status);
  synthetic_status_ = status;
  status_line_ = std::string(first_line);
  *response_headers_ = std::string(data.substr(0, end + 2)) + "\r\n";
  header_block_.clear();
  received_header_ = true;
  // An observer that refuses the answer ends the request as a refused
  // transfer would.
  cache_reading_ = true;
  const bool accepted = CurlHeaderDone();
  cache_reading_ = false;
  if (!accepted) {
    if (error_code_.load() == 0) SetErrorCode(kWebGetErrorNetwork, CURLE_WRITE_ERROR);
    return true;
  }
  if (type_ == kWebGetRequestHead) return true;
  const std::string_view body = data.substr(end + 4);
  if (!body.empty() && CurlWrite(body.data(), body.size()) != body.size() && error_code_.load() == 0) {
    SetErrorCode(kWebGetErrorNetwork, CURLE_WRITE_ERROR);
  }
  return true;
}

bool WebRequest::CacheHeaderDone(int status) {
  if (cache_pending_ == nullptr || status == 0) return false;
  if (status == 407) {
    cache_pending_->Invalidate();
    cache_pending_.reset();
    return false;
  }
  if (status != 304 || !cache_pending_->IsCommitted()) return false;
  // Not modified: the stored copy is the answer; the observer sees its
  // status first and the 304 afterwards.
  const std::shared_ptr<WebCacheItem> item = std::move(cache_pending_);
  if (ReadFromCache(item)) {
    served_from_cache_ = true;
    cache_answer_ = item;
  }
  return true;
}

void WebRequest::CacheResponse() {
  CacheClearConditional();
  if (cache_pending_ == nullptr) return;
  const std::shared_ptr<WebCacheItem> item = std::move(cache_pending_);
  int code = 0;
  GetErrorCode(&code, nullptr);
  if (code != 0 || !IsStorable(GetHttpCode())) {
    item->Invalidate();
    return;
  }
  // The item changes only now, whole: until then other requests are
  // served the copy that was revalidated.
  item->WriteHeaders(*response_headers_);
  item->Write(AsText(memory_body_));
  item->Commit(cache_url_);
  cache_answer_ = item;
}

void WebRequest::CacheForget() {
  if (const std::shared_ptr<WebCacheItem> item = cache_answer_.lock()) item->Invalidate();
  cache_answer_.reset();
}

void WebRequest::CacheDropLinks() {
  if (cache_pending_ != nullptr && !cache_pending_->IsCommitted()) cache_pending_->Invalidate();
  cache_pending_.reset();
  cache_item_.reset();
  CacheClearConditional();
}

}  // namespace core
