// core::WebRequest: one HTTP(S) or file: transfer carried by one libcurl
// easy handle. A request is prepared (URL, headers, cookies, body, byte
// range, output file), handed to the request pool with Enqueue and ends in
// exactly one Observer::RequestDone per attempt, with either a status or a
// web error code (core/web/webget-errors.h):
//
//   994  the transfer library failed (sub-code: its result code), or the
//        URL is unusable; a 206 body that stops before the end its
//        Content-Range names is cut (sub-code CURLE_PARTIAL_FILE)
//   954  a 206 answer that does not match the asked range, a 416, or a
//        resumed file that the answer does not continue
//   978  a 200 answer to a range request that does not cover exactly it
//   959  the body exceeded limit_body_size_
//   964  a file open, write or time-stamp failure (sub-code: system error)
//   972  a 407 while proxies are not allowed, or the credential prompt
//        was cancelled
//   981  a 401/407 without its challenge header
//   982  a challenge in a scheme not supported
// A 401 or 407 asks the credential broker for a user name and password and
// sends the request again with them (at most three times per holder and
// URL; then the answer stands).
//   985  more redirects than redirect_limit_
//   950  the server certificate check refused the server (sub-code 1),
//        inside the handshake: a refused server receives no request byte
// An HTTP status of 400 and above without a code is a failure of its own.
//
// Redirects (301, 302, 303, 307) are followed by the pool, never by the
// transfer library, and only to http: and https: targets; credentials
// ("Authorization", "X-API-Key") are dropped when scheme, host or port
// change.
//
// Creation: only through the creator hook (GetCreator()), so another
// subsystem can make every request an instance of its subclass. The owner
// deletes the request; deleting withdraws it from the pool.
//
// Threading: main thread only, except OnFileError, which the file writer
// calls from its I/O queue.
//
// Header, cookie and user-agent texts holding CR, LF or NUL are refused
// (false and a WARNING): they could add header lines of their own.
#pragma once

#include <curl/curl.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/aio/meter.h"
#include "core/runtime/printable.h"
#include "core/web/webrequest-file.h"
#include "core/web/webrequest-verify.h"
#include "core/web/webrequest-window.h"

namespace core {

class WebPool;
class WebAuthenticate;
class WebCacheItem;
class WebCacheStore;
struct WebCacheHit;

class WebRequest : public WebRequestAsyncFile::Observer {
 public:
  class Observer {
   public:
    // A body chunk of a 2xx response that does not go to a file. No value:
    // the request keeps the bytes; true: consumed; false: abort.
    virtual std::optional<bool> ResponseBodyFill(WebRequest* request, const void* data, int length);
    // The response header block is complete; false aborts the transfer.
    virtual bool ResponseHeaderDone(WebRequest* request, int status);
    // The request is finished (once per attempt).
    virtual void RequestDone(WebRequest* request);
    // Whether the observer takes a body chunk now. False pauses receiving
    // (the chunk is delivered again later); every pass of the pool asks
    // again and resumes once it is true.
    virtual bool ResponseBodyRoom(WebRequest* request);

   protected:
    ~Observer() = default;
  };

  struct WebCookie {
    std::string name;
    std::string domain;
    std::string value;
  };

  // Timings of the last attempt: the start (seconds since 1970), then
  // milliseconds (-1 = not applicable).
  struct Timings {
    double start = 0, total = 0.001, blocked = -1, dns = -1, connect = 0.001, ssl = -1, send = -1, wait = -1,
           receive = -1;
  };

  using Creator = WebRequest* (*)(const char* name, Observer* observer, const Printable* parent);
  // The process-wide creator; starts as the one that makes a WebRequest.
  static Creator& GetCreator();
  // Makes a request through the creator.
  static WebRequest* Create(const char* name, Observer* observer, const Printable* parent);
  static WebRequest* FromEasyHandle(CURL* easy);

  // Records the first file failure; later ones are dropped. Any thread.
  void OnFileError(int code, int sub_code) override;
  virtual ~WebRequest();
  // Full reset, send-speed cap, and hand-off to the pool; false when the
  // pool refuses (already queued, or a URL the library refuses).
  virtual bool Enqueue();
  // Withdraws the request from the pool.
  virtual void Dequeue();

  // Settings written directly before Enqueue.
  int type_ = 1;                 // kWebGetRequest*
  int timeout_ = 0;              // whole-transfer limit in seconds; 0 none
  bool allow_proxy_ = true;
  bool allow_gzip_ = true;
  bool report_error_ = true;     // failures are logged and announced
  bool use_share_ = true;
  int64_t limit_body_size_ = 0;  // 0 none
  int redirect_limit_ = 4;
  int low_speed_time_ = 30;      // seconds below 1 byte/s before aborting
  // The response cache asked before any transfer (core/web/webcache.h);
  // null: none.
  WebCacheStore* cache_store_ = nullptr;

  // Normalises, expands macros ({header:Name,value}, {cookie:name,value}),
  // applies the rewrite rules and stores the URL. Null is fatal.
  void SetUrl(const char* url);
  // Stores the URL as it is written: no normalisation, macros or rewrite
  // rules (for addresses a server or document gave, as redirect targets).
  void SetUrlAsGiven(const std::string& url) { ReplaceUrl(url, true); }
  // The observer told from now on; null: none.
  void SetObserver(Observer* observer) { observer_ = observer; }
  // The effective URL of the transfer, else the set URL.
  std::string GetUrl() const;
  // Appends "name: value"; with an existing header false unless `replace`
  // (then every line of that name goes). False for CR, LF or NUL.
  bool SetHeaderValue(const char* name, const char* value, bool replace);
  std::string GetAssignedHeaderValue(const char* name) const;
  // A header as sent (the request header text of the last attempt).
  std::string GetHeaderValue(const char* name) const;
  // Sets, replaces (non-empty value) or removes (empty value) the cookie of
  // that name and domain (empty domain: every host). False for CR, LF, NUL
  // or ";" in name or value.
  bool CookieSet(const char* name, const char* value, const char* domain);
  // "a=1; b=2;" for the current host; empty when nothing matches.
  std::string CookieGetOutput() const;
  void SetPostData(const void* bytes, int length);
  void AppendPostData(const void* bytes, int length);
  // A negative value or last below first clears the range; last below 1
  // asks for everything from `first`.
  void SetByteRange(int64_t first, int64_t last);
  std::pair<int64_t, int64_t> GetByteRange() const { return {range_first_, range_last_}; }
  // The user agent of this request only; false for CR, LF or NUL.
  bool SetUserAgent(const char* text);
  // Null: the body goes to memory. A name ending in "/" names a directory
  // (the file name then comes from the answer or the URL).
  void SetOutputFileName(const char* name);
  void SetAllowResume(bool allow);
  bool GetAllowResume() const;
  void SetSkipTimestamp(bool skip);
  void Reset(bool full);

  // Response side.
  bool GetErrorCode(int* code, int* sub_code) const;
  bool SetErrorCode(int code, int sub_code);
  int GetHttpCode() const;
  int GetConnectCode() const;
  long GetHttpVersion() const;
  bool IsOk() const;
  bool IsDone() const { return done_; }
  bool HasResponseHeader(const char* name) const;
  std::optional<std::string> GetResponseHeader(const char* name) const;
  const std::string& GetResponseHeaders() const { return *response_headers_; }
  const std::string& GetRequestHeaders() const { return *request_headers_; }
  const std::string& GetStatusLine() const { return status_line_; }
  int GetType() const;
  std::string GetRedirectUrl() const;
  std::string GetContentType() const;
  std::string GetPrimaryIP() const;
  long GetPrimaryPort() const;
  int64_t GetFileTime() const;
  // No connection number is available from this transfer library.
  std::optional<int64_t> GetConnId() const { return std::nullopt; }
  Timings GetTimings() const;
  // The in-memory body; null while a file writer exists.
  const std::vector<uint8_t>* GetStream() const;
  bool IsWritingFile() const;
  std::optional<int64_t> GetFilePosition() const;
  // Up to `limit` bytes of the in-memory body. With an output file only an
  // error body is held in memory, and only its first 64 KiB.
  std::string GetBodyPrintable(int limit) const;
  int64_t GetContentLength() const { return content_length_; }
  int64_t GetBytesReceived() const { return bytes_received_; }
  // A 206 answer whose body ended before the end of its Content-Range.
  bool IsBodyCut() const;
  bool PushBody(const void* bytes, int length);
  // For file: URLs, the response made from the file (status 200, or 206
  // and 416 for a range) before the first byte or at the end of an empty
  // or refused transfer; true at once for other URLs and once made.
  bool FileResponseBegin();
  void AddResponseHeader(const char* name, const char* value);
  void RaiseHeaderDone();
  // Manual redirect; true when the request is to be sent again.
  bool RedirectMaybe();
  void SetIsDone();
  void PrintHeaders(bool request) const;

  // Response cache (core/web/webcache.h). LoadFromCache is the pool's
  // look-up: not handled (the request is not involved, or it fetches and
  // fills the item), handled and served (the response came from the item),
  // or handled and waiting (another request fills the item).
  struct CacheAnswer {
    bool handled;
    bool wait;
  };
  CacheAnswer LoadFromCache();
  // Plays a stored response through the header and body steps; false (and
  // a WARNING) when the data hold no header block.
  bool ReadFromCache(const std::shared_ptr<WebCacheItem>& item);
  // Stores the response in the item this request fills (a failure
  // invalidates it) and drops the link; at completion and before a redirect.
  void CacheResponse();
  bool IsServedFromCache() const { return served_from_cache_; }
  // The stored copy that the last answer came from or was stored in is
  // never served again, so that the next request fetches anew: for an
  // answer whose body its reader refused (a document that does not parse
  // or verify). Nothing without such a copy. Any thread once the request
  // is done.
  void CacheForget();
  // What the cache answered for the last look-up; null when it did not.
  const WebCacheHit* GetCacheHit() const { return cache_hit_.get(); }

  // Used by the pool. PrepareAttempt: the easy handle set up for an
  // attempt and the last attempt's answer cleared; false when the handle
  // cannot be set up (an unusable URL). AddToMulti: that, then the
  // transfer joins `multi`.
  bool PrepareAttempt();
  bool AddToMulti(CURLM* multi);
  void RemoveFromMulti(CURLM* multi);
  bool ShouldWaitForProxy();
  bool ProxyMaybeNext();
  // Resumes a transfer paused by its receive window once the file writes
  // caught up (and grows the window while writes stay idle); false while it
  // stays paused.
  bool MaybeResume();
  bool IsPaused() const { return window_.paused() || body_paused_; }
  bool IsSending() const;
  bool IsReceiving() const;
  int GetReceiveWindow() const { return window_.size(); }
  // Stores the sibling counts the send-speed cap is divided by.
  static void SetSiblingCount(int sending, int receiving, double now);
  static int GetSendingSiblingCount();
  // Authentication (core/web/webauthenticate.h). AuthenticateMaybe: the
  // holder to answer a 401 (server) or 407 (proxy) with, prepared for the
  // current host; null for other answers, for failures other than a receive
  // error, and for a 407 while proxies are not allowed (then error 972).
  WebAuthenticate* AuthenticateMaybe();
  // The scheme the transfer answers with among those offered (0: none of
  // ours).
  long AuthSchemeOffered(bool proxy) const;
  // Sets the offered scheme and the credentials for server or proxy, as the
  // last answer's status (401, 407) says.
  void SetCredentials(const std::string& user, const std::string& password);
  // The holder with this instance id, or null.
  WebAuthenticate* AuthHolder(const char* id) const;
  // The server's or the proxy's holder's instance id; null before its first
  // challenge.
  const char* AuthHolderId(bool proxy) const;
  // The server certificate check refused a server of this attempt.
  bool ServerCheckRefused() const;
  // Prepares the easy handle for this attempt; 0 or the library's result.
  int Init(const char* if_modified_since = nullptr);

  MeterRW& network_meter() { return network_meter_; }
  MeterRW& storage_meter() { return storage_meter_; }
  Printable& printable() { return printable_; }
  const Printable& printable() const { return printable_; }
  // The body the last attempt sent (else the one set); null without one.
  std::shared_ptr<const std::vector<uint8_t>> GetPostData() const {
    return attempt_body_ ? attempt_body_ : body_;
  }
  CURL* easy() const { return easy_; }

 protected:
  WebRequest(const char* name, Observer* observer, const Printable* parent);
  // For a subclass that answers the request itself, without a transfer:
  // the status of the answer (and its status line) and the length of the
  // body it announces.
  void SetResponseStatus(int code);
  void SetContentLength(int64_t length) { content_length_ = length; }

 private:
  friend class WebPool;

  static size_t HeaderCallback(char* data, size_t size, size_t count, void* user);
  static size_t WriteCallback(char* data, size_t size, size_t count, void* user);
  static size_t WriteFileCallback(char* data, size_t size, size_t count, void* user);
  static size_t ReadCallback(char* data, size_t size, size_t count, void* user);
  static int SeekCallback(void* user, curl_off_t offset, int origin);
  static int ProgressCallback(void* user, curl_off_t dl_total, curl_off_t dl_now, curl_off_t ul_total,
                              curl_off_t ul_now);
  static int DebugCallback(CURL* easy, curl_infotype type, char* data, size_t size, void* user);
  static int ResolverStartCallback(void* resolver, void* reserved, void* user);
  static CURLcode SslContextCallback(CURL* easy, void* ssl_context, void* user);
  // The host the handshake the library is about to make must answer for.
  std::string HandshakeHost(CURL* easy);

  WebAuthenticate* Authenticate(int status);
  bool ProcessHeader(std::string_view line);
  bool CacheHeaderDone(int status);
  void CacheDropLinks();
  void CacheSetConditional(const WebCacheItem& item);
  void CacheClearConditional();
  bool CurlHeaderDone();
  // Hands the completed response headers to the CDN statistics (not for
  // cached answers, file: URLs or localhost).
  void XCacheTrack();
  size_t CurlWrite(const char* data, size_t length);
  size_t CurlWriteFile(const char* data, size_t length);
  int CurlProgress(int64_t downloaded, int64_t uploaded);
  void CurlInfo(curl_infotype type, std::string_view text);
  bool LimitBody(size_t* length);
  bool CompleteFileName();
  void ReplaceUrl(const std::string& url, bool reset_choices);
  void UpdateSendCap();
  bool GetProxy(std::string* proxy, bool next, bool* pending);
  // Starts or polls the resolution; false when none can run. A finished one
  // leaves its list in proxy_list_ (proxy_list_set_).
  bool ProxyListTake();
  void ProxyResolverDelete();
  void ProxyChoiceClear();
  void SetCurlProxy(const std::string& proxy);
  void ClearResponse();
  std::string MaskedUrl() const;

  Printable printable_;
  Observer* observer_;
  CURL* easy_ = nullptr;
  std::string url_;
  curl_slist* headers_ = nullptr;
  std::shared_ptr<std::vector<uint8_t>> body_;
  std::shared_ptr<std::vector<uint8_t>> attempt_body_;  // the body this attempt sends
  size_t read_position_ = 0;
  int64_t range_first_ = 0;
  int64_t range_last_ = 0;
  std::vector<WebCookie> cookies_;

  std::string status_line_;
  std::string header_block_;
  bool tunnel_answer_ = false;  // header_block_ is a proxy's answer to CONNECT
  std::shared_ptr<std::string> response_headers_;
  std::shared_ptr<std::string> request_headers_;
  std::vector<uint8_t> memory_body_;
  int synthetic_status_ = 0;
  int64_t content_length_ = -1;
  int64_t bytes_received_ = 0;
  int64_t body_counted_ = 0;
  int64_t range_body_length_ = -1;  // the body a 206 with a known end owes, else -1
  bool body_started_ = false;  // body bytes of the final response arrived
  std::atomic<int> error_code_{0};
  std::atomic<int> error_sub_code_{0};
  int redirect_count_ = 0;

  std::string proxy_list_;
  bool proxy_list_set_ = false;  // an answer is in hand (an empty list: direct)
  void* proxy_resolver_ = nullptr;  // the running resolution, if any
  int proxy_index_ = -1;
  std::string proxy_;
  std::string curl_proxy_;
  bool curl_proxy_set_ = false;

  std::shared_ptr<WebCacheItem> cache_item_;     // found at the look-up, waited for
  std::shared_ptr<WebCacheItem> cache_pending_;  // filled by this request
  std::string cache_url_;                        // the URL the item was waited with
  std::shared_ptr<WebCacheHit> cache_hit_;
  std::weak_ptr<WebCacheItem> cache_answer_;     // the stored copy of the last answer
  bool served_from_cache_ = false;
  bool cache_conditional_ = false;  // revalidation headers were added
  bool cache_reading_ = false;      // a stored answer is being played

  std::string output_file_name_;
  std::unique_ptr<WebRequestAsyncFile> file_;
  bool allow_resume_ = false;
  bool skip_timestamp_ = false;

  MeterRW network_meter_;
  MeterRW storage_meter_;

  double start_time_ = 0;
  double resolve_delay_ = -1;
  bool initialized_ = false;
  bool done_ = false;
  bool is_localhost_ = false;
  bool is_file_url_ = false;
  bool always_log_headers_ = false;
  bool sent_header_ = false;      // request bytes went out in this attempt
  bool received_header_ = false;  // response bytes came in in this attempt
  bool body_is_text_ = false;
  std::unique_ptr<WebAuthenticate> server_auth_;  // created by the first 401
  std::unique_ptr<WebAuthenticate> proxy_auth_;   // created by the first 407
  std::shared_ptr<webget::ServerCheckReport> server_check_;  // this attempt's, shared with its connections
  webget::ReceiveWindow window_;  // pending file writes allowed before receiving pauses
  bool body_paused_ = false;      // the observer had no room for a body chunk
};

// The header list without the lines `drop` picks (the list is consumed).
curl_slist* WebRequestHeadersWithout(curl_slist* headers, bool (*drop)(const char* line, const void* context),
                                     const void* context);

namespace webget {

// A header block with the values of secret headers (Authorization,
// Proxy-Authorization, Cookie, Set-Cookie, X-Api-Key) replaced by "***".
std::string MaskHeaderBlock(std::string_view block);
// The URL with its password replaced by "***"; the password runs to the
// last "@" before the path.
std::string MaskUrlPassword(const std::string& url);
// Whether the values of a header of that name are secrets (the names
// above; case ignored).
bool IsSecretHeaderName(std::string_view name);
// Whether a query or form parameter of that name holds a secret
// (password, passwd, pwd, token, access_token, auth, key, apikey, api_key,
// secret, signature, sig; case ignored).
bool IsSecretParamName(std::string_view name);
// The same for a name as it stands in a query or form body: its
// percent-decoded form is judged ("pass%77ord" is "password").
bool IsSecretEncodedParamName(std::string_view name);
// MaskUrlPassword, and the values of secret query parameters (names
// judged decoded) as "***".
std::string MaskUrl(const std::string& url);

// Entry `index` of a comma-separated proxy list, trimmed; false past the end.
bool ProxyListEntry(const std::string& list, int index, std::string* entry);
// The PROXY text for a list entry: empty for "direct://", "socks://" as
// "socks5h://" (the library's "socks" is SOCKS4), and "https://" as
// "http://" when the library has no HTTPS-proxy support.
std::string ProxyForCurl(const std::string& entry, bool https_proxy_support);

}  // namespace webget

}  // namespace core
