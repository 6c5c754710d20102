// core::WebPool: admission, the poll thread, processing passes and the
// outcome of finished transfers.
#include "core/web/webpool.h"

#include <algorithm>
#include <chrono>
#include <limits>

#include "core/core.h"
#include "core/data/dictionary.h"
#include "core/notify/notification.h"
#include "core/platform/platform-error.h"
#include "core/runtime/time.h"
#include "core/text/str.h"
#include "core/threads/eventqueue.h"
#include "core/threads/thread.h"
#include "core/web/network-log.h"
#include "core/web/webauthenticate.h"
#include "core/web/webcache.h"
#include "core/web/webget-errors.h"
#include "core/web/webget-proxy.h"
#include "core/web/webrequest.h"

namespace core {

namespace {

// At most this many admissions per step keep one pass short.
constexpr size_t kStepLimit = 10;
constexpr int kShortWaitMs = 100;
constexpr int kLongWaitMs = 1000;
// After a pass that received less than kGatherBelow bytes, the poll thread
// lets kGatherWait pass before its next poll, so that the next pass takes
// what the sockets gathered meanwhile instead of a few packets: every pass
// costs two thread switches and a look at every transfer, and packets from
// a distant server come in many small bursts. A pass that received more
// (a near server, a fast link) is followed by the next poll at once.
constexpr auto kGatherWait = std::chrono::microseconds(2000);
constexpr curl_off_t kGatherBelow = 32 * 1024;

// Bytes the running transfers received so far.
curl_off_t Received(const std::vector<WebRequest*>& running) {
  curl_off_t total = 0;
  for (WebRequest* request : running) {
    curl_off_t received = 0;
    if (curl_easy_getinfo(request->easy(), CURLINFO_SIZE_DOWNLOAD_T, &received) == CURLE_OK) total += received;
  }
  return total;
}

constexpr const char* kIdHeaders[] = {"X-Akamai-Request-ID", "x-amz-request-id", "x-amz-id-2", "apigw-requestid",
                                      "x-amz-cf-id"};

}  // namespace

WebPool& WebPool::Get() {
  static WebPool pool;
  return pool;
}

WebPool::WebPool() {
  curl_global_init(CURL_GLOBAL_ALL);
  multi_ = curl_multi_init();
  CHECK_POINTER(multi_);
  // Transfers to a host that agreed on HTTP/2 share its connections as
  // streams (the host's connection limit then counts connections, not
  // transfers); HTTP/1.1 connections carry one transfer at a time.
  curl_multi_setopt(multi_, CURLMOPT_PIPELINING, CURLPIPE_MULTIPLEX);
  // A proxy answer wakes the poll thread, so the waiting request is looked
  // at in the next pass instead of after the long poll.
  WebGetProxy_AddWaiter(WakeOnProxyAnswer, this);
  webcache::SetChangeHook([] { WebPool::Get().CacheChanged(); });
}

void WebPool::WakeOnProxyAnswer(void* user) { static_cast<WebPool*>(user)->Wake(); }

WebPool::~WebPool() {
  CHECK_ASSERT(!must_shutdown_, "WebPool::Shutdown must be called before destruction");
  WebGetProxy_RemoveWaiter(WakeOnProxyAnswer, this);
  webcache::SetChangeHook(nullptr);
  StopPoll();
  curl_multi_cleanup(multi_);
  curl_global_cleanup();
}

bool WebPool::IsQueued(WebRequest* request) const {
  return std::find(lookup_queue_.begin(), lookup_queue_.end(), request) != lookup_queue_.end() ||
         std::find(cache_waiting_.begin(), cache_waiting_.end(), request) != cache_waiting_.end() ||
         std::find(admission_queue_.begin(), admission_queue_.end(), request) != admission_queue_.end();
}

void WebPool::Wake() {
  // New work ends a gathering wait as it ends a poll. A poll that a wake
  // has not yet ended is ended once: the passes queued meanwhile are seen by
  // the pass that poll leads to, and a byte per wake would cost a system
  // call per request on the main thread.
  gather_cut_ = true;
  condition_.notify_all();
  if (!wake_pending_.exchange(true)) curl_multi_wakeup(multi_);
}

bool WebPool::RequestAdd(WebRequest* request) {
  CHECK_MAIN_THREAD();
  CHECK_POINTER(request);
  StartPollIfNeeded();
  Wake();
  if (IsQueued(request)) return false;
  if (std::find(running_.begin(), running_.end(), request) != running_.end()) return false;
  // Preparing the handle now refuses an unusable URL at once. The handle
  // joins no transfer here, so the multi handle (which the poll thread
  // holds under the lock while it polls) is not touched and the caller
  // never waits for a poll to end: a pass admits the request.
  if (!request->PrepareAttempt()) return false;
  if (completing_ == request) completing_ = nullptr;
  lookup_queue_.push_back(request);
  ++count_;
  return true;
}

void WebPool::RequestRemove(WebRequest* request) {
  if (!request->IsDone()) {
    CHECK_MAIN_THREAD();
    std::replace(lookup_queue_.begin(), lookup_queue_.end(), request, static_cast<WebRequest*>(nullptr));
    std::replace(cache_waiting_.begin(), cache_waiting_.end(), request, static_cast<WebRequest*>(nullptr));
    std::replace(admission_queue_.begin(), admission_queue_.end(), request, static_cast<WebRequest*>(nullptr));
    curl_multi_wakeup(multi_);
    std::lock_guard lock(mutex_);
    const auto running = std::find(running_.begin(), running_.end(), request);
    if (running != running_.end()) {
      request->RemoveFromMulti(multi_);
      running_.erase(running);
    }
    request->Reset(false);
  }
  for (const char* id : {request->AuthHolderId(false), request->AuthHolderId(true)}) {
    if (id != nullptr) NotificationCenter_RemoveInstanceObserver("Challenge", "Response", id, request, ChallengeResponse);
  }
  if (completing_ == request) completing_ = nullptr;
}

bool WebPool::SetMaxHosts(int hosts) {
  if (hosts < 1) return false;
  CHECK_MAIN_THREAD();
  // The poll thread holds the lock while it polls, up to a second when
  // idle: it is woken first, as for a new request.
  curl_multi_wakeup(multi_);
  std::lock_guard lock(mutex_);
  max_hosts_ = hosts;
  curl_multi_setopt(multi_, CURLMOPT_MAX_TOTAL_CONNECTIONS, static_cast<long>(hosts * max_connections_per_host_));
  return true;
}

bool WebPool::SetMaxConnectionsPerHost(int connections) {
  if (connections < 1) return false;
  CHECK_MAIN_THREAD();
  curl_multi_wakeup(multi_);
  std::lock_guard lock(mutex_);
  max_connections_per_host_ = connections;
  host_connections_limited_ = true;
  curl_multi_setopt(multi_, CURLMOPT_MAX_HOST_CONNECTIONS, static_cast<long>(connections));
  curl_multi_setopt(multi_, CURLMOPT_MAX_TOTAL_CONNECTIONS, static_cast<long>(max_hosts_ * connections));
  return true;
}

void WebPool::SetReadMeter(Meter* meter) { read_meter_ = meter; }

void WebPool::StartPollIfNeeded() {
  if (thread_ != nullptr) return;
  stop_ = false;
  Thread_Begin(&thread_, this, PollThread);
}

void WebPool::StopPoll() {
  if (thread_ == nullptr) return;
  stop_ = true;
  curl_multi_wakeup(multi_);
  {
    std::lock_guard lock(mutex_);
    pass_done_ = true;
  }
  condition_.notify_all();
  pass_condition_.notify_all();
  Thread_Join(-1, &thread_);
}

void* WebPool::PollThread(void* user) {
  static_cast<WebPool*>(user)->Poll();
  return nullptr;
}

void WebPool::PostLocked() {
  pass_done_ = false;
  gather_cut_ = false;
  must_shutdown_ = true;
  EventQueue_AddProcessByThreadId(Thread_GetMainId(), this, ProcessEvent);
}

void WebPool::Poll() {
  std::unique_lock lock(mutex_);
  while (!stop_) {
    // Read each time: paused transfers are looked at again soon.
    const int default_wait = all_paused_ ? kShortWaitMs : kLongWaitMs;
    const double hold_off_left = hold_off_ - Time_GetCurrent();
    if (hold_off_left > 0) {
      // Readable sockets would end every poll at once while no transfer
      // work is allowed: sleep through the hold-off in short slices.
      condition_.wait_for(lock, std::chrono::milliseconds(std::min<int>(kShortWaitMs, static_cast<int>(hold_off_left * 1000) + 1)));
      continue;
    }
    long timeout = -1;
    if (curl_multi_timeout(multi_, &timeout) != CURLM_OK) timeout = kShortWaitMs;
    if (timeout != 0) {
      // Every road to new work wakes the poll (Wake).
      if (timeout < 0 && idle_ && sleep_when_idle_ && !all_paused_)
        timeout = std::numeric_limits<int>::max();
      else if (timeout < 0 || timeout > default_wait)
        timeout = default_wait;
      int ready = 0;
      curl_multi_poll(multi_, nullptr, 0, static_cast<int>(timeout), &ready);
      // A wake from here on writes again and ends the next poll; one since
      // the poll returned is seen by the pass posted below.
      wake_pending_ = false;
      if (stop_) break;
    }
    PostLocked();
    pass_condition_.wait(lock, [this] { return pass_done_ || stop_.load(); });
    if (gather_) condition_.wait_for(lock, kGatherWait, [this] { return stop_.load() || gather_cut_.load(); });
  }
}

bool WebPool::ProcessEvent(void* user) {
  CHECK_MAIN_THREAD();
  static_cast<WebPool*>(user)->Process();
  return true;
}

void WebPool::SetSleepWhenIdle(bool sleep) {
  CHECK_MAIN_THREAD();
  sleep_when_idle_ = sleep;
}

void WebPool::PassDone() {
  {
    std::lock_guard lock(mutex_);
    pass_done_ = true;
    idle_ = running_.empty() && lookup_queue_.empty() && cache_waiting_.empty() && admission_queue_.empty();
  }
  pass_condition_.notify_all();
}

bool WebPool::Admit() {
  bool admitted = false;
  size_t looked = 0;
  for (WebRequest*& request : admission_queue_) {
    if (looked++ == kStepLimit) break;
    if (request == nullptr || request->ShouldWaitForProxy()) continue;
    if (request->AddToMulti(multi_)) {
      running_.push_back(request);
    } else {
      // The handle was refused: the request ends with the library's verdict.
      int code = 0;
      if (!request->GetErrorCode(&code, nullptr)) request->SetErrorCode(kWebGetErrorNetwork, CURLE_FAILED_INIT);
      WebRequest* refused = request;
      request = nullptr;
      completing_ = refused;
      refused->SetIsDone();
      if (completing_ == refused) refused->Reset(false);
      continue;
    }
    request = nullptr;
    admitted = true;
  }
  std::erase(admission_queue_, nullptr);
  return admitted;
}

void WebPool::CacheChanged() {
  cache_changed_ = true;
  if (thread_ != nullptr) Wake();
}

void WebPool::Complete(WebRequest* request) {
  RequestMaybeRaiseError(request);
  completing_ = request;
  request->SetIsDone();
  if (completing_ == request) request->Reset(false);
}

bool WebPool::LookUp() {
  // Waiting requests are asked again only once an item changed: asking on
  // every pass would spin while the filling transfer runs.
  if (cache_changed_.exchange(false) && !cache_waiting_.empty()) {
    lookup_queue_.insert(lookup_queue_.begin(), cache_waiting_.begin(), cache_waiting_.end());
    cache_waiting_.clear();
  }
  size_t looked = 0;
  for (size_t i = 0; i < lookup_queue_.size() && looked < kStepLimit; ++i) {
    WebRequest* request = lookup_queue_[i];
    if (request == nullptr) continue;
    ++looked;
    const WebRequest::CacheAnswer answer = request->LoadFromCache();
    if (answer.handled && answer.wait) {
      lookup_queue_[i] = nullptr;
      cache_waiting_.push_back(request);
    } else if (answer.handled) {
      // Served: a stored redirect is followed with a new look-up.
      NetworkLog::Get().Push(*request);
      if (request->RedirectMaybe()) continue;
      lookup_queue_[i] = nullptr;
      Complete(request);
    } else {
      lookup_queue_[i] = nullptr;
      admission_queue_.push_back(request);
    }
  }
  std::erase(cache_waiting_, nullptr);
  return std::any_of(lookup_queue_.begin(), lookup_queue_.end(), [](WebRequest* r) { return r != nullptr; });
}

void WebPool::Process() {
  CHECK_MAIN_THREAD();
  LookUp();
  { std::lock_guard barrier(mutex_); }
  Admit();
  std::erase(lookup_queue_, nullptr);
  std::erase(admission_queue_, nullptr);
  for (WebRequest* request : running_) request->MaybeResume();

  if (Time_GetCurrent() < hold_off_) {
    PassDone();
    return;
  }
  int running = 0;
  const curl_off_t received_before = Received(running_);
  curl_multi_perform(multi_, &running);
  const curl_off_t received = Received(running_) - received_before;
  gather_ = received > 0 && received < kGatherBelow;
  count_ = running + static_cast<int>(lookup_queue_.size() + cache_waiting_.size() + admission_queue_.size());

  int sending = 0;
  int receiving = 0;
  for (WebRequest* request : running_) {
    sending += request->IsSending() ? 1 : 0;
    receiving += request->IsReceiving() ? 1 : 0;
  }
  WebRequest::SetSiblingCount(sending, receiving, Time_GetCurrent());

  int left = 0;
  while (CURLMsg* message = curl_multi_info_read(multi_, &left)) {
    if (message->msg != CURLMSG_DONE) continue;
    CURL* easy = message->easy_handle;
    CURLcode result = message->data.result;
    curl_multi_remove_handle(multi_, easy);
    WebRequest* request = WebRequest::FromEasyHandle(easy);
    if (request == nullptr) {
      PassDone();
      return;
    }
    std::erase(running_, request);
    request->FileResponseBegin();
    if (result == CURLE_OK && request->IsBodyCut()) result = CURLE_PARTIAL_FILE;
    int code = 0;
    if (result != CURLE_OK && !request->GetErrorCode(&code, nullptr)) {
      if (request->ServerCheckRefused()) {
        request->SetErrorCode(kWebGetErrorConnect, 1);
      } else {
        request->SetErrorCode(kWebGetErrorNetwork, result);
      }
    }
    RequestProcess(request);
  }

  bool all_paused = !running_.empty();
  for (WebRequest* request : running_) all_paused &= request->IsPaused();
  all_paused_ = all_paused;
  if (read_meter_ != nullptr) {
    const int limit = read_meter_->GetLimitBandwidth();
    const double since = Time_GetCurrent() - read_meter_->GetLastCalcTime();
    const int64_t reported = read_meter_->GetReported();
    if (limit > 0 && since > 0 && static_cast<double>(reported) > since * limit) {
      hold_off_ = read_meter_->GetLastCalcTime() + static_cast<double>(reported) / limit;
    }
  }
  const bool admitted = Admit();
  std::erase(lookup_queue_, nullptr);
  const bool waiters_ready = cache_changed_ && !cache_waiting_.empty();
  if (admitted || !lookup_queue_.empty() || waiters_ready) {
    std::lock_guard lock(mutex_);
    PostLocked();
    return;
  }
  PassDone();
}

bool WebPool::RequestProcess(WebRequest* request) {
  // Every finished transfer is one entry, taken before a redirect or the
  // next proxy clears the answer and before completion may delete it.
  NetworkLog::Get().Push(*request);
  if (request->RedirectMaybe()) {
    RequestAdd(request);
    return true;
  }
  int code = 0;
  int sub_code = 0;
  if (WebAuthenticate* holder = request->AuthenticateMaybe()) {
    if (RequestAuthenticate(request, holder, &code)) return true;
    // A challenge that cannot be answered: its code, else the answer stands.
    if (code != 0) request->SetErrorCode(code, 0);
  }
  request->GetErrorCode(&code, &sub_code);
  if (code == kWebGetErrorNetwork && request->ProxyMaybeNext()) {
    if (request->AddToMulti(multi_)) {
      running_.push_back(request);
      return true;
    }
  }
  // The last writes belong to the result: a failed one is this request's error.
  if (request->file_) request->file_->Join();
  Complete(request);
  return false;
}

bool WebPool::RequestAuthenticate(WebRequest* request, WebAuthenticate* holder, int* code) {
  CHECK_MAIN_THREAD();
  *code = 0;
  // Refused credentials come back with every scripted or cached answer.
  if (!holder->CountRoundTrip()) return false;
  if (request->AuthSchemeOffered(holder->proxy()) == 0) {
    *code = kWebGetErrorAuthNotSupported;
    return false;
  }
  NotificationCenter_AddInstanceObserver("Challenge", "Response", holder->GetId(), request, ChallengeResponse);
  *code = holder->Authenticate(request->GetResponseHeaders());
  if (*code == 0) return true;
  NotificationCenter_RemoveInstanceObserver("Challenge", "Response", holder->GetId(), request, ChallengeResponse);
  return false;
}

bool WebPool::ChallengeResponse(void* user, const char*, const char*, const char* sender, void* answer) {
  CHECK_MAIN_THREAD();
  auto* request = static_cast<WebRequest*>(user);
  NotificationCenter_RemoveInstanceObserver("Challenge", "Response", sender, user, ChallengeResponse);
  const char* filter = nullptr;
  if (answer == nullptr || !Dictionary_GetStringPtrByKey(answer, "filter", &filter) ||
      !(String_CompareWithoutCase(filter, "webgetserver") || String_CompareWithoutCase(filter, "webgetproxy"))) {
    return false;
  }
  return Get().ChallengeResponseServer(request, sender, answer);
}

bool WebPool::ChallengeResponseServer(WebRequest* request, const char* holder_id, void* answer) {
  WebAuthenticate* holder = request->AuthHolder(holder_id);
  if (holder == nullptr) return false;
  const char* user = nullptr;
  const char* password = nullptr;
  if (Dictionary_GetBooleanByKey(answer, "cancel").value_or(false) ||
      !Dictionary_GetStringPtrByKey(answer, "username", &user) ||
      !Dictionary_GetStringPtrByKey(answer, "password", &password)) {
    request->SetErrorCode(kWebGetErrorAuthRequestCancel, 0);
    Complete(request);
    return true;
  }
  holder->SetCredentials(user, password);
  request->SetCredentials(user, password);
  StartPollIfNeeded();
  Wake();
  std::lock_guard lock(mutex_);
  if (!request->AddToMulti(multi_)) return false;
  running_.push_back(request);
  ++count_;
  return true;
}

bool WebPool::RequestMaybeRaiseError(WebRequest* request) {
  CHECK_MAIN_THREAD();
  int code = 0;
  int sub_code = 0;
  request->GetErrorCode(&code, &sub_code);
  if (code == 0) {
    const int status = request->GetHttpCode();
    if (status < 400) return false;
    code = status;
  }
  void* report = Dictionary_Create();
  const std::string url = webget::MaskUrlPassword(request->GetUrl());
  const std::string ip = request->GetPrimaryIP();
  Dictionary_AddString(report, "url", url.c_str());
  Dictionary_AddString(report, "method", WebGet_TranslateRequestType(request->GetType()));
  Dictionary_AddString(report, "remoteIp", ip.c_str());
  Dictionary_AddInt(report, "remotePort", request->GetPrimaryPort());
  Dictionary_AddInt(report, "errorCode", code);
  Dictionary_AddInt(report, "errorCodeEx", sub_code);
  Dictionary_AddBoolean(report, "#reportError", request->report_error_);
  void* ids = Dictionary_AddDictionary(report, "ids");
  for (const char* header : kIdHeaders) {
    if (std::optional<std::string> value = request->GetResponseHeader(header)) {
      std::string key = header;
      std::replace(key.begin(), key.end(), '-', '_');
      Dictionary_AddString(ids, key.c_str(), value->c_str());
    }
  }
  if (request->report_error_) {
    std::string message;
    if (code == kWebGetErrorNetwork) {
      message = curl_easy_strerror(static_cast<CURLcode>(sub_code));
    } else if (code == kWebGetErrorOS) {
      message = Platform_TranslateError(sub_code);
    } else {
      message = WebGet_TranslateHTTPCode(code);
      if (message == "Unknown") message = WebGet_TranslateError(code);
    }
    request->printable().Log(Printable::Severity::kError, "WebGet error '{}' ({}:{}): ({}) ({}) ({}) {}", url, ip,
                             request->GetPrimaryPort(), code, sub_code, WebGet_TranslateError(code), message);
    const std::string body = request->GetBodyPrintable(256);
    if (!body.empty()) request->printable().Log(Printable::Severity::kError, "Error body: {}", body);
  }
  NotificationCenter_FireAfterDelay("WebGetConnection", "Error", request->printable().GetId(), 0, report);
  Dictionary_Release(&report);
  return true;
}

void WebPool::Shutdown() {
  StopPoll();
  EventQueue_RemoveInstanceByThreadId(Thread_GetMainId(), this);
  for (WebRequest* request : running_) request->RemoveFromMulti(multi_);
  running_.clear();
  lookup_queue_.clear();
  cache_waiting_.clear();
  admission_queue_.clear();
  read_meter_ = nullptr;
  hold_off_ = 0;
  must_shutdown_ = false;
}

}  // namespace core
