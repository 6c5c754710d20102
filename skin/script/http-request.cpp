// The HttpRequest object: a core::WebRequest driven on the object's own
// multi handle (or by the skin request pool for the content address), its
// authentication round trips and the move of the partial file.
#include "skin/script/http-request.h"

#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <new>
#include <string>

#include "core/core.h"
#include "core/data/dictionary.h"
#include "core/files/path-fs.h"
#include "core/files/path.h"
#include "core/notify/notification.h"
#include "core/platform/platform-file.h"
#include "core/runtime/core-class.h"
#include "core/runtime/log.h"
#include "core/runtime/time.h"
#include "core/text/base64.h"
#include "core/text/str.h"
#include "core/web/network-log.h"
#include "core/web/url.h"
#include "core/web/webauthenticate.h"
#include "core/web/webget-errors.h"
#include "core/web/webpool.h"
#include "core/web/webrequest.h"
#include "skin/app/skin-app.h"
// Makes every request a skin::SkinRequest, so the content address is served
// in-process.
#include "skin/content/skin-request.h"
#include "skin/script/script-object.h"

namespace {

// Runs one transfer at a time per object and reports it through the notifications "Start",
// "HeaderDone" and "Complete". HttpRequest_Start picks the driver: content addresses go to the
// pool, others onto a curl multi handle that HttpRequest_Process moves on pass by pass, and a null
// multi handle is how the other functions recognise a pool request. When a transfer ends, Process
// first tries a redirect, the next proxy or a credentials round trip, and calls Finish when none
// of them carries on. Finish leads to RequestDone, which moves or erases the partial file and
// fires "Complete". Abort, Reset and the last release take a running request off its driver
// through Withdraw.
constexpr int kStateIdle = 0;
constexpr int kStateRunning = 1;
constexpr int kFileAttempts = 4;
// How long waitForRequest waits for a request without a timeout of its own.
constexpr int kDefaultWaitSeconds = 30;
// The longest single wait for network events inside waitForRequest.
constexpr int kPollSliceMs = 100;

}  // namespace

// Built by placement new in HttpRequest_Create and ended by an explicit destructor call in
// DeleteHttpRequest; the string and unique_ptr members need both.
struct HttpRequest {
  // The web request's observer; a member, so that the handle's header stays
  // at the start of the object.
  struct Events : core::WebRequest::Observer {
    // Not owning. Set in HttpRequest_Create before the web request receives the observer, because
    // both callbacks reach the object through it.
    HttpRequest* owner = nullptr;
    bool ResponseHeaderDone(core::WebRequest* request, int status) override;
    void RequestDone(core::WebRequest* request) override;
  };

  ClassStruct header;
  Events events;
  // Created once and reused: each start resets it instead of making a new one.
  std::unique_ptr<core::WebRequest> request;
  // Null before the first start and while the pool drives the request. Otherwise it is kept from
  // one start to the next, until a content address or the deletion frees it.
  CURLM* multi = nullptr;
  // Stays kStateRunning across redirects, proxy changes and the wait for credentials; RequestDone,
  // Abort and Reset set it back to idle.
  int state = kStateIdle;
  std::string file_name;
  bool use_cache = false;
  bool allow_authentication = false;
  bool cleanup = false;
  // Set by HttpRequest_GetResponseHeaderSize and not cleared by a reset or a new start.
  bool header_size_asked = false;
  bool logging = false;
  // Started on the multi handle but not added yet: proxy resolution runs.
  bool pending_add = false;
  // Out of the multi handle until the broker answers this holder.
  std::string awaiting_holder;
};

namespace {

// The exported functions pass their handle through here, so it is checked against the class tag
// before a field is read.
HttpRequest* Self(HttpRequest* request) {
  CHECK_CLASS(request, kHttpRequestClassTag);
  return request;
}

// "/data/a.zip" gives "/data/a.zip.partial", in the same folder so that the final move can be a
// plain rename. An empty result means that no file is written.
std::string PartialName(const HttpRequest* self) {
  return self->file_name.empty() ? std::string() : self->file_name + ".partial";
}

// Declared early because StopObservingChallenge must name the same callback as the registration in
// Authenticate, and ChallengeAnswered itself calls StopObservingChallenge.
bool ChallengeAnswered(void* user, const char*, const char*, const char* sender, void* answer);

// A non-empty awaiting_holder is both the sender id of the registration and the sign that there is
// one. It is cleared after the removal, which still needs the id; a second call does nothing.
void StopObservingChallenge(HttpRequest* self) {
  if (self->awaiting_holder.empty()) return;
  NotificationCenter_RemoveInstanceObserver("Challenge", "Response", self->awaiting_holder.c_str(), self,
                                            ChallengeAnswered);
  self->awaiting_holder.clear();
}

// The two codes are independent: a refused start reports httpCode 400 with errorCode 0, an abort
// httpCode 0 with kWebGetErrorUserAbort.
void FireComplete(HttpRequest* self, int code, const std::string& status, int error, int sub_code) {
  void* payload = Dictionary_Create();
  Dictionary_SetIntByKey(payload, "httpCode", code);
  Dictionary_SetStringByKey(payload, "httpStatus", status);
  Dictionary_SetIntByKey(payload, "errorCode", error);
  Dictionary_SetIntByKey(payload, "errorCodeEx", sub_code);
  NotificationCenter_FireAfterDelay("HttpRequest", "Complete", self->header.id, 0, payload);
  Dictionary_Release(&payload);
}

// Takes the request off whatever drives it: the multi handle, or the pool.
void Withdraw(HttpRequest* self) {
  // First, because a late answer would otherwise put the withdrawn request back on the multi
  // handle.
  StopObservingChallenge(self);
  if (self->multi != nullptr) {
    // With pending_add set the request is still waiting for its proxy and was not added, so there
    // is nothing to remove.
    if (!self->pending_add) self->request->RemoveFromMulti(self->multi);
  } else {
    self->request->Dequeue();
  }
  self->pending_add = false;
}

// On failure an error already set by the web request is kept, and a general one is filled in when
// there is none, so "Complete" cannot look like a success. Process and ChallengeAnswered answer
// false with Finish.
bool AddToMulti(HttpRequest* self) {
  self->pending_add = false;
  if (self->request->AddToMulti(self->multi)) return true;
  int code = 0;
  if (!self->request->GetErrorCode(&code, nullptr)) self->request->SetErrorCode(kWebGetErrorNetwork, CURLE_FAILED_INIT);
  return false;
}

// Ends a transfer of the multi handle; RequestDone follows.
void Finish(HttpRequest* self) {
  core::WebRequest* request = self->request.get();
  // Reset(false) here, not the Reset(true) of Start and Abort: RequestDone still reads the HTTP
  // code, status line and error from the request.
  request->Reset(false);
  // Has to precede SetIsDone, since RequestDone reads the error code for "Complete".
  core::WebPool::Get().RequestMaybeRaiseError(request);
  request->SetIsDone();
}

// Starts the broker round trip of a 401 or 407; false when there is none
// (the request's error then tells why, or the answer stands).
bool Authenticate(HttpRequest* self) {
  core::WebRequest* request = self->request.get();
  core::WebAuthenticate* holder = request->AuthenticateMaybe();
  if (holder == nullptr) return false;
  // Refused credentials come back every time: the answer stands after the
  // holder's round trips.
  if (!holder->CountRoundTrip()) return false;
  if (request->AuthSchemeOffered(holder->proxy()) == 0) {
    request->SetErrorCode(kWebGetErrorAuthNotSupported, 0);
    return false;
  }
  // The id is stored and the observer registered before the holder is asked, so an answer that
  // comes at once is neither missed nor rejected by the sender comparison in ChallengeAnswered.
  self->awaiting_holder = holder->GetId();
  NotificationCenter_AddInstanceObserver("Challenge", "Response", self->awaiting_holder.c_str(), self,
                                         ChallengeAnswered);
  const int code = holder->Authenticate(request->GetResponseHeaders());
  if (code == 0) return true;
  // No answer is to be expected, so the id must go: Process and WaitForRequest stand still as long
  // as awaiting_holder is set.
  StopObservingChallenge(self);
  request->SetErrorCode(code, 0);
  return false;
}

// Continues what Authenticate began. False means the answer was not for this request and changes
// nothing; true means it was used, either to put the request back on the multi handle or to end
// it.
bool ChallengeAnswered(void* user, const char*, const char*, const char* sender, void* answer) {
  auto* self = static_cast<HttpRequest*>(user);
  const char* filter = nullptr;
  // String_CompareWithoutCase is true for equal texts, the reverse of strcmp.
  if (answer == nullptr || !Dictionary_GetStringPtrByKey(answer, "filter", &filter) ||
      !(String_CompareWithoutCase(filter, "webgetserver") || String_CompareWithoutCase(filter, "webgetproxy"))) {
    return false;
  }
  if (self->awaiting_holder != sender) return false;
  // One registration serves one answer. Emptying awaiting_holder also lets Process drive the
  // request again; another 401 or 407 registers anew.
  StopObservingChallenge(self);
  core::WebRequest* request = self->request.get();
  core::WebAuthenticate* holder = request->AuthHolder(sender);
  const char* user_name = nullptr;
  const char* password = nullptr;
  bool cancel = false;
  Dictionary_GetBooleanByKey(answer, "cancel", &cancel);
  // A missing "cancel" leaves the flag false, but an answer without a user name or password, or
  // for a holder that is gone, ends the request just like a cancellation.
  if (holder == nullptr || cancel || !Dictionary_GetStringPtrByKey(answer, "username", &user_name) ||
      !Dictionary_GetStringPtrByKey(answer, "password", &password)) {
    request->SetErrorCode(kWebGetErrorAuthRequestCancel, 0);
    Finish(self);
    return true;
  }
  holder->SetCredentials(user_name, password);
  request->SetCredentials(user_name, password);
  if (!AddToMulti(self)) {
    Finish(self);
    return true;
  }
  self->state = kStateRunning;
  return true;
}

// The reason text of a status line "HTTP/1.1 200 OK".
std::string ReasonOf(const std::string& status_line) {
  // The reason is what follows the second space and may hold spaces itself: in "HTTP/1.1 404 Not
  // Found" the spaces are at 8 and 12, so the text from 13 on, "Not Found", is returned. A line
  // without a second space gives an empty text.
  const size_t code = status_line.find(' ');
  if (code == std::string::npos) return {};
  const size_t reason = status_line.find(' ', code + 1);
  if (reason == std::string::npos) return {};
  std::string text = status_line.substr(reason + 1);
  while (!text.empty() && (text.back() == '\r' || text.back() == '\n')) text.pop_back();
  return text;
}

// The good end of a request into a file: the partial file gets the server's
// time, then replaces the target in one rename (so no failure loses the
// target). False with the platform error when either step fails.
bool CommitFile(HttpRequest* self, int* error) {
  core::WebRequest* request = self->request.get();
  const std::string partial = PartialName(self);
  double time = 0;
  // With a multi handle the web request supplies the time; for a pool request it is parsed from
  // the header.
  if (self->multi != nullptr) {
    time = static_cast<double>(request->GetFileTime());
  } else if (std::optional<std::string> modified = request->GetResponseHeader("Last-Modified")) {
    time = Time_ParseStringEncoded(modified->c_str());
  }
  // A missing time is no failure: the file is still moved and keeps its local time. Start later
  // sends the target's time as If-Modified-Since, so the next conditional request then compares
  // against that local time.
  if (time <= 0) {
    LOG_WARNING("Header does not contain Last-Modified or has invalid value");
  } else if (!Path_SetModifiedTime(partial.c_str(), time, error)) {
    LOG_ERROR("Unable to set modified date for file (%s)", self->file_name.c_str());
    return false;
  }
  return Path_MoveFile(partial.c_str(), self->file_name.c_str(), true, kFileAttempts, error, nullptr, nullptr);
}

// The delete function registered in HttpRequest_Create. A running request is withdrawn before its
// multi handle is freed, and the web request is destroyed before curl's global state is released.
// No "Complete" is fired from here.
bool DeleteHttpRequest(void** location) {
  HttpRequest* self = Self(static_cast<HttpRequest*>(*location));
  // With cleanup set, the download lives no longer than the object: both the target and the
  // partial file go.
  if (self->cleanup && !self->file_name.empty()) {
    Path_EraseFile(PartialName(self).c_str(), kFileAttempts, nullptr);
    Path_EraseFile(self->file_name.c_str(), kFileAttempts, nullptr);
  }
  if (self->state == kStateRunning) Withdraw(self);
  StopObservingChallenge(self);
  // Detached before the web request is destroyed, so that it cannot call back into an object that
  // is being taken apart.
  self->request->SetObserver(nullptr);
  if (self->multi != nullptr) curl_multi_cleanup(self->multi);
  self->request.reset();
  // Balances the curl_global_init of HttpRequest_Create. libcurl counts these calls, so other
  // users of the library stay initialised.
  curl_global_cleanup();
  Class_UntrackInstance(self);
  self->~HttpRequest();
  MEMORY_FREE(self);
  *location = nullptr;
  return true;
}

}  // namespace

// Only reports. Even a byte range mismatch returns true; the error code stays on the request,
// where Process and RequestDone read it.
bool HttpRequest::Events::ResponseHeaderDone(core::WebRequest* request, int status) {
  void* payload = Dictionary_Create();
  Dictionary_SetIntByKey(payload, "httpCode", status);
  Dictionary_SetStringByKey(payload, "responseHeaders", request->GetResponseHeaders());
  NotificationCenter_FireAfterDelay("HttpRequest", "HeaderDone", owner->header.id, 0, payload);
  Dictionary_Release(&payload);
  int code = 0;
  request->GetErrorCode(&code, nullptr);
  if (code == kWebGetErrorBadByteRange) LOG_ERROR("Request (%s) byte range mismatch", request->GetUrl().c_str());
  return true;
}

void HttpRequest::Events::RequestDone(core::WebRequest* request) {
  HttpRequest* self = owner;
  // Idle before "Complete" is fired, so a page that starts the object again in response is not
  // refused as already in progress.
  self->state = kStateIdle;
  int error = 0;
  int sub_code = 0;
  request->GetErrorCode(&error, &sub_code);
  const int code = request->GetHttpCode();
  if (self->logging) {
    request->PrintHeaders(true);
    request->PrintHeaders(false);
  }
  if (!self->file_name.empty()) {
    // Reaching the size limit still counts as good: a 200 cut off at the limit keeps its file, and
    // the limit error is reported along with it. Code 0 means that no HTTP answer came.
    const bool good = (error == 0 || error == kWebGetErrorSizeLimit) && code != 0 && code < 400;
    int file_error = 0;
    // 304 must be tested first. It is below 400 and would otherwise pass as good, and CommitFile
    // would put a partial file without the document over the intact target.
    const bool kept = code == 304 || (good && CommitFile(self, &file_error));
    if (!kept) {
      // The target stays as the last good download left it.
      Path_EraseFile(PartialName(self).c_str(), kFileAttempts, nullptr);
      // Only a failed CommitFile arrives here with good set. It becomes a network error with the
      // platform error as sub code, so the page does not take the download for finished.
      if (good && error == 0) {
        error = kWebGetErrorNetwork;
        sub_code = file_error;
      }
    } else if (code == 304) {
      Path_EraseFile(PartialName(self).c_str(), kFileAttempts, nullptr);
    }
  }
  FireComplete(self, code, ReasonOf(request->GetStatusLine()), error, sub_code);
}

HttpRequest* HttpRequest_Create() {
  auto* self = new (MEMORY_ALLOC(sizeof(HttpRequest), kMemoryZeroFill)) HttpRequest;
  self->header = ClassStruct(kHttpRequestClassTag, DeleteHttpRequest);
  self->events.owner = self;
  // Comes before the web request is created, because curl has to be initialised before its other
  // functions are used.
  curl_global_init(CURL_GLOBAL_ALL);
  self->request.reset(core::WebRequest::Create("httpRequest", &self->events, nullptr));
  Class_TrackInstance(self);
  return self;
}

int HttpRequest_Release(HttpRequest** request) {
  CHECK_POINTER(request);
  Self(*request);
  return Class_Release(reinterpret_cast<void**>(request));
}

const char* HttpRequest_GetInstanceId(HttpRequest* request) { return Self(request)->header.id; }

bool HttpRequest_SetUrl(HttpRequest* request, const char* url) {
  CHECK_POINTER(url);
  Self(request)->request->SetUrl(url);
  return true;
}

std::string HttpRequest_GetUrl(HttpRequest* request) { return Self(request)->request->GetUrl(); }

// A type outside 1 to 6 is refused and the earlier one stays.
bool HttpRequest_SetType(HttpRequest* request, int type) {
  HttpRequest* self = Self(request);
  if (type < 1 || type > 6) return false;
  self->request->type_ = type;
  return true;
}

int HttpRequest_GetType(HttpRequest* request) { return Self(request)->request->type_; }

// Negative values become 0, which means no timeout of its own; WaitForRequest then falls back to
// kDefaultWaitSeconds.
bool HttpRequest_SetTimeout(HttpRequest* request, int seconds) {
  Self(request)->request->timeout_ = std::max(seconds, 0);
  return true;
}

int HttpRequest_GetTimeout(HttpRequest* request) { return Self(request)->request->timeout_; }

bool HttpRequest_SetLimitBodySize(HttpRequest* request, int64_t bytes) {
  Self(request)->request->limit_body_size_ = std::max<int64_t>(bytes, 0);
  return true;
}

int64_t HttpRequest_GetLimitBodySize(HttpRequest* request) { return Self(request)->request->limit_body_size_; }

bool HttpRequest_SetAllowProxy(HttpRequest* request, bool allow) {
  Self(request)->request->allow_proxy_ = allow;
  return true;
}

bool HttpRequest_GetAllowProxy(HttpRequest* request) { return Self(request)->request->allow_proxy_; }

bool HttpRequest_SetLimitRedirects(HttpRequest* request, int limit) {
  Self(request)->request->redirect_limit_ = std::max(limit, 0);
  return true;
}

int HttpRequest_GetLimitRedirects(HttpRequest* request) { return Self(request)->request->redirect_limit_; }

bool HttpRequest_SetLogging(HttpRequest* request, bool logging) {
  Self(request)->logging = logging;
  return true;
}

// Replaces the body as a whole; null or a length of 0 or less clears it.
bool HttpRequest_SetPostData(HttpRequest* request, const void* bytes, int length) {
  HttpRequest* self = Self(request);
  if (bytes == nullptr || length <= 0) {
    self->request->SetPostData(nullptr, 0);
  } else {
    self->request->SetPostData(bytes, length);
  }
  return true;
}

// Empty input is a successful no-op here, whereas HttpRequest_SetPostData takes it as an order to
// clear.
bool HttpRequest_AppendPostData(HttpRequest* request, const void* bytes, int length) {
  HttpRequest* self = Self(request);
  if (bytes == nullptr || length <= 0) return true;
  self->request->AppendPostData(bytes, length);
  return true;
}

bool HttpRequest_SetByteRange(HttpRequest* request, int64_t first, int64_t last) {
  Self(request)->request->SetByteRange(first, last);
  return true;
}

bool HttpRequest_SetHeaderValue(HttpRequest* request, const char* name, const char* value) {
  CHECK_POINTER(name);
  CHECK_POINTER(value);
  return Self(request)->request->SetHeaderValue(name, value, true);
}

std::string HttpRequest_GetHeaderValue(HttpRequest* request, const char* name) {
  CHECK_POINTER(name);
  core::WebRequest* web = Self(request)->request.get();
  std::string value = web->GetHeaderValue(name);
  if (!value.empty()) return value;
  if (!String_CompareWithoutCase(name, "Range")) return web->GetAssignedHeaderValue(name);
  // A Range header set by name wins; otherwise the text is built from the byte range, where last 0
  // means an open end. 500 and 0 give "bytes=500-", 0 and 99 give "bytes=0-99", and 0 and 0 mean
  // no range at all.
  const auto [first, last] = web->GetByteRange();
  if (first == 0 && last == 0) return {};
  if (first > 0 && last == 0) return "bytes=" + std::to_string(first) + "-";
  return "bytes=" + std::to_string(first) + "-" + std::to_string(last);
}

std::string HttpRequest_GetHeader(HttpRequest* request) { return Self(request)->request->GetRequestHeaders(); }

// An empty name switches the file output off, and Start then hands the web request a null output
// name. The path is settled here once, so later steps use file_name as it is.
bool HttpRequest_SetFileName(HttpRequest* request, const char* name) {
  CHECK_POINTER(name);
  HttpRequest* self = Self(request);
  std::string path = SkinApp_ExpandString(name);
  if (!path.empty()) {
    Path_Resolve(path);
    Path_FixSlash(path, false);
    // The folder is taken as it really is (links in it followed); the last
    // component is never followed: the partial file is opened without
    // following links and renamed over the target.
    const size_t slash = path.rfind('/');
    // A slash at position 0 means the file lies in the root, which needs no resolving. With /link
    // leading to /data, "/link/a.zip" becomes "/data/a.zip"; a folder that cannot be resolved
    // leaves the path as it was.
    if (slash != std::string::npos && slash > 0) {
      const std::string folder = Platform_GetRealPath(path.substr(0, slash).c_str());
      if (!folder.empty()) path = folder + path.substr(slash);
    }
  }
  self->file_name = path;
  return true;
}

std::string HttpRequest_GetFileName(HttpRequest* request) { return Self(request)->file_name; }

std::string HttpRequest_GetPartialFileName(HttpRequest* request) { return PartialName(Self(request)); }

bool HttpRequest_SetUseCache(HttpRequest* request, bool use) {
  Self(request)->use_cache = use;
  return true;
}

bool HttpRequest_GetUseCache(HttpRequest* request) { return Self(request)->use_cache; }

bool HttpRequest_SetAllowAuthentication(HttpRequest* request, bool allow) {
  Self(request)->allow_authentication = allow;
  return true;
}

bool HttpRequest_GetAllowAuthentication(HttpRequest* request) { return Self(request)->allow_authentication; }

bool HttpRequest_SetCleanup(HttpRequest* request, bool cleanup) {
  Self(request)->cleanup = cleanup;
  return true;
}

bool HttpRequest_GetCleanup(HttpRequest* request) { return Self(request)->cleanup; }

bool HttpRequest_HasResponseHeader(HttpRequest* request, const char* name) {
  CHECK_POINTER(name);
  return Self(request)->request->HasResponseHeader(name);
}

std::string HttpRequest_GetResponseHeaderValue(HttpRequest* request, const char* name) {
  CHECK_POINTER(name);
  return Self(request)->request->GetResponseHeader(name).value_or("");
}

namespace {

// Drops the line breaks ahead of the first header line. Text and size both come from here, so they
// agree: "\r\nHTTP/1.1 200 OK" counts as 15 bytes.
std::string PlainResponseHeader(HttpRequest* self) {
  const std::string& block = self->request->GetResponseHeaders();
  const size_t start = block.find_first_not_of("\r\n");
  return start == std::string::npos ? std::string() : block.substr(start);
}

}  // namespace

std::string HttpRequest_GetResponseHeader(HttpRequest* request) {
  HttpRequest* self = Self(request);
  const std::string block = PlainResponseHeader(self);
  if (!self->header_size_asked) return block;
  return core::Base64::Encode({reinterpret_cast<const uint8_t*>(block.data()), block.size()}, SIZE_MAX);
}

// Counts the raw bytes, not the Base64 characters that HttpRequest_GetResponseHeader returns after
// this call.
int HttpRequest_GetResponseHeaderSize(HttpRequest* request) {
  HttpRequest* self = Self(request);
  self->header_size_asked = true;
  return static_cast<int>(PlainResponseHeader(self).size());
}

int HttpRequest_GetHttpCode(HttpRequest* request) { return Self(request)->request->GetHttpCode(); }

std::string HttpRequest_GetHttpStatus(HttpRequest* request) {
  return ReasonOf(Self(request)->request->GetStatusLine());
}

int64_t HttpRequest_GetContentLength(HttpRequest* request) { return Self(request)->request->GetContentLength(); }

int64_t HttpRequest_GetBodySize(HttpRequest* request) {
  const std::vector<uint8_t>* body = Self(request)->request->GetStream();
  return body != nullptr ? static_cast<int64_t>(body->size()) : 0;
}

int64_t HttpRequest_GetFilePosition(HttpRequest* request) {
  return Self(request)->request->GetFilePosition().value_or(0);
}

// Lends a piece of the body without copying: the pointer leads into the request's own buffer and
// must not be used after the body changes or the request is reset.
bool HttpRequest_GetBody(HttpRequest* request, int64_t offset, int length, const uint8_t** bytes, int* count) {
  CHECK_POINTER(bytes);
  CHECK_POINTER(count);
  *bytes = nullptr;
  *count = 0;
  const std::vector<uint8_t>* body = Self(request)->request->GetStream();
  // An offset equal to the size fails too, so an empty body has no valid offset. Length 0 inside
  // the body succeeds with count 0. Past this check the count is cut to what is left: of 10 bytes,
  // offset 8 and length 5 give 2.
  if (body == nullptr || offset < 0 || offset >= static_cast<int64_t>(body->size()) || length < 0) return false;
  *bytes = body->data() + offset;
  *count = static_cast<int>(std::min<int64_t>(length, static_cast<int64_t>(body->size()) - offset));
  return true;
}

// True also covers refusals, which end in a "Complete" without a "Start". False means the set-up
// failed after "Start" was fired; the state is then still idle.
bool HttpRequest_Start(HttpRequest* request) {
  HttpRequest* self = Self(request);
  core::WebRequest* web = self->request.get();
  const std::string url = web->GetUrl();
  const char* refusal = nullptr;
  if (self->state == kStateRunning) {
    refusal = "Download already in progress";
  } else if (url.empty()) {
    refusal = "Download url is empty";
  } else if (!URL_CompareProtocol(url.c_str(), "http") && !URL_CompareProtocol(url.c_str(), "https") &&
             !SkinApp_IsContentUrl(url.c_str())) {
    // Only web addresses: a page must not read local files through here.
    refusal = "Download url is not http or https";
  }
  if (refusal != nullptr) {
    LOG_ERROR("%s", refusal);
    FireComplete(self, 400, "", 0, 0);
    return true;
  }
  NotificationCenter_FireAfterDelay("HttpRequest", "Start", self->header.id, 0, nullptr);

  std::string if_modified_since;
  double time = 0;
  // Makes the request conditional on the target already on disk. CommitFile gave that file the
  // server's time, so an unchanged document can come back as 304 and RequestDone leaves the target
  // alone.
  if (!self->file_name.empty() && self->use_cache &&
      Path_GetModifiedTime(self->file_name.c_str(), &time, nullptr) && time > 0) {
    Time_EncodedString(time, kTimeRfc1123, if_modified_since);
  }
  // The multi handle is left from the previous start; the request comes off it before it is reset
  // and set up anew.
  if (self->multi != nullptr) web->RemoveFromMulti(self->multi);
  web->Reset(true);
  web->SetObserver(&self->events);
  const std::string partial = PartialName(self);
  // The body is written to the partial file, not to the target, so a failed download leaves the
  // old file in place.
  web->SetOutputFileName(partial.empty() ? nullptr : partial.c_str());
  if (!partial.empty()) Path_EraseFile(partial.c_str(), kFileAttempts, nullptr);
  if (web->Init(if_modified_since.empty() ? nullptr : if_modified_since.c_str()) != 0) return false;

  if (SkinApp_IsContentUrl(url.c_str())) {
    // Dropping the handle is what marks the request as driven by the pool: Process, Withdraw,
    // CommitFile and WaitForRequest all decide by this null.
    if (self->multi != nullptr) {
      curl_multi_cleanup(self->multi);
      self->multi = nullptr;
    }
    if (!web->Enqueue()) return false;
    self->state = kStateRunning;
    return true;
  }
  if (self->multi == nullptr) self->multi = curl_multi_init();
  if (self->multi == nullptr) return false;
  if (web->ShouldWaitForProxy()) {
    // Counts as started although nothing is on the multi handle yet; Process adds the request once
    // the proxy is known.
    self->pending_add = true;
  } else if (!web->AddToMulti(self->multi)) {
    return false;
  }
  self->state = kStateRunning;
  return true;
}

// Takes the transfer one step further. It returns true on every path, so the state field, not the
// result, tells whether the request has ended.
bool HttpRequest_Process(HttpRequest* request) {
  HttpRequest* self = Self(request);
  if (self->state == kStateIdle) return true;
  if (self->state != kStateRunning) {
    LOG_ERROR("Unknown state (%d)", self->state);
    return true;
  }
  // The pool drives content requests; a challenge waits for its answer.
  if (self->multi == nullptr || !self->awaiting_holder.empty()) return true;
  core::WebRequest* web = self->request.get();
  int error = 0;
  int sub_code = 0;
  web->GetErrorCode(&error, &sub_code);
  // A request that already carries an error is not driven any further and goes straight to the
  // ending below.
  if (error == 0) {
    if (self->pending_add) {
      if (web->ShouldWaitForProxy()) return true;
      if (!AddToMulti(self)) {
        Finish(self);
        return true;
      }
    }
    web->MaybeResume();
    int running = 0;
    curl_multi_perform(self->multi, &running);
    if (running > 0) return true;
  }
  // Ending while the body is still being written would let RequestDone rename an unfinished
  // partial file.
  if (web->IsWritingFile()) return true;

  int left = 0;
  while (CURLMsg* message = curl_multi_info_read(self->multi, &left)) {
    if (message->msg != CURLMSG_DONE) continue;
    CURLcode result = message->data.result;
    // curl may call a transfer good although the body was cut; it is then treated as a partial
    // file.
    if (result == CURLE_OK && web->IsBodyCut()) result = CURLE_PARTIAL_FILE;
    int code = 0;
    // An error set earlier is more precise than curl's result and is kept. Otherwise a refused
    // server check becomes a connect error, and another failure a network error with the curl code
    // as sub code.
    if (result != CURLE_OK && !web->GetErrorCode(&code, nullptr)) {
      web->SetErrorCode(web->ServerCheckRefused() ? kWebGetErrorConnect : kWebGetErrorNetwork,
                        web->ServerCheckRefused() ? 1 : result);
    }
  }
  // Pushed before RedirectMaybe, so each hop of a redirect chain is logged.
  core::NetworkLog::Get().Push(*web);
  web->RemoveFromMulti(self->multi);
  if (web->RedirectMaybe()) {
    // The meters start from zero for the next hop; the following pass drives it.
    web->network_meter().ResetCounters();
    web->storage_meter().ResetCounters();
    if (AddToMulti(self)) return true;
    Finish(self);
    return true;
  }

  int code = web->GetHttpCode();
  web->GetErrorCode(&error, &sub_code);
  // Without a final answer, the proxy's reply to CONNECT may hold the real reason. A 407 found
  // there becomes the code and the error is cleared, so the authentication below can deal with it
  // instead of a network failure being reported.
  if (code == 0 && error == kWebGetErrorNetwork && sub_code == CURLE_RECV_ERROR) {
    code = web->GetConnectCode();
    if (code != 0) web->SetErrorCode(0, 0);
  }
  web->GetErrorCode(&error, &sub_code);
  if (error == kWebGetErrorNetwork && web->ProxyMaybeNext()) {
    if (AddToMulti(self)) return true;
    Finish(self);
    return true;
  }

  if (error == 0) {
    // allow_authentication governs the server's 401 only; a proxy's 407 goes to Authenticate
    // whatever the flag says. When Authenticate returns true the request is already off the multi
    // handle and rests until ChallengeAnswered.
    if (code == 401 && !self->allow_authentication) {
      web->SetErrorCode(kWebGetErrorAuthRequestCancel, 0);
    } else if ((code == 401 || code == 407) && Authenticate(self)) {
      return true;
    } else if (code == 403) {
      // A 403 invalidates the credentials of both holders, the server's (false) and the proxy's
      // (true), where they exist.
      for (const bool proxy : {false, true}) {
        if (core::WebAuthenticate* holder = web->AuthHolder(web->AuthHolderId(proxy))) holder->InvalidateCredentials();
      }
    }
  }
  Finish(self);
  return true;
}

// Blocks by calling Process itself in a loop, so notifications are fired on the way just as in
// ordinary passes. The request is not aborted when the time runs out.
bool HttpRequest_WaitForRequest(HttpRequest* request) {
  HttpRequest* self = Self(request);
  if (self->state != kStateRunning) return true;
  // Neither case would get anywhere in this loop: Process returns at once for both, and only the
  // deadline would end the wait.
  if (self->multi == nullptr || !self->awaiting_holder.empty()) {
    LOG_WARNING("Request (%s) cannot be waited for: it moves on in later passes", self->request->GetUrl().c_str());
    return true;
  }
  const int seconds = self->request->timeout_ > 0 ? self->request->timeout_ : kDefaultWaitSeconds;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (true) {
    HttpRequest_Process(self);
    if (self->state != kStateRunning || !self->awaiting_holder.empty()) return true;
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) {
      LOG_WARNING("Request (%s) still running after %d seconds", self->request->GetUrl().c_str(), seconds);
      return true;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count();
    // The sleep is the smaller of the time left and the slice: with 40 ms to go it is 40, not 100.
    // The slice is needed because a pending proxy lookup or file write gives curl nothing to wake
    // up for.
    curl_multi_poll(self->multi, nullptr, 0, static_cast<int>(std::min<int64_t>(left, kPollSliceMs)), nullptr);
  }
}

// This path does not go through Finish and RequestDone, so "Complete" is fired here. An idle
// object fires nothing. The partial file is left for the next start, or cleanup, to erase.
bool HttpRequest_Abort(HttpRequest* request) {
  HttpRequest* self = Self(request);
  if (self->state != kStateRunning) return true;
  Withdraw(self);
  self->state = kStateIdle;
  self->request->Reset(true);
  FireComplete(self, 0, "", kWebGetErrorUserAbort, 0);
  return true;
}

// Like Abort but without a "Complete", and it also clears the results of a request that has
// already ended.
bool HttpRequest_Reset(HttpRequest* request) {
  HttpRequest* self = Self(request);
  if (self->state == kStateRunning) Withdraw(self);
  self->state = kStateIdle;
  self->request->Reset(true);
  return true;
}

// Unlike a class that works on a thread of its own, this one needs the process function: without
// those passes a request on the multi handle would not move. The lambda captures nothing, so it
// converts to the plain function pointer the bridge takes.
bool HttpRequest_CreateScriptInstance(void** object, InteropInvokeFunc* invoke, InteropReleaseFunc* release,
                                      InteropProcessFunc* process) {
  return SkinScriptObject_CreateInstance<HttpRequest, HttpRequest_Create, HttpRequest_Release>(
      HttpRequest_Invoke, [](void* request) { return HttpRequest_Process(static_cast<HttpRequest*>(request)); },
      object, invoke, release, process);
}
