// core::WebPool: admission, the poll thread and the library's sockets and
// timer, processing passes and the outcome of finished transfers.
#include "core/web/webpool.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>

#include "core/core.h"
#include "core/data/dictionary.h"
#include "core/notify/notification.h"
#include "core/platform/platform-error.h"
#include "core/platform/platform-poller.h"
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
// lets kGatherWait pass before it posts the next pass, so that the next
// pass takes what the sockets gathered meanwhile instead of a few packets:
// every pass costs two thread switches, and packets from a distant server
// come in many small bursts. After a pass that received more (a near
// server, a fast link) the next one is posted at once.
constexpr auto kGatherWait = std::chrono::microseconds(2000);
constexpr int64_t kGatherBelow = 32 * 1024;
// Ready sockets one wait of the poll thread takes at most.
constexpr int kPollBatch = 64;
// Runs of a timer due again at once that one pass makes before it leaves
// the rest to the next pass.
constexpr int kTimerRuns = 4;

// Body bytes the running transfers received in this attempt so far.
int64_t Received(const std::vector<WebRequest*>& running) {
  int64_t total = 0;
  for (const WebRequest* request : running) total += request->GetBytesReceived();
  return total;
}

int64_t SteadyNow() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// A poller event's user: the socket's generation above its descriptor
// (never null, generations start at 1).
void* SocketToken(int descriptor, uint32_t generation) {
  return reinterpret_cast<void*>((uintptr_t(generation) << 32) | uint32_t(descriptor));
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
  curl_multi_setopt(multi_, CURLMOPT_SOCKETFUNCTION, SocketCallback);
  curl_multi_setopt(multi_, CURLMOPT_SOCKETDATA, this);
  curl_multi_setopt(multi_, CURLMOPT_TIMERFUNCTION, TimerCallback);
  curl_multi_setopt(multi_, CURLMOPT_TIMERDATA, this);
  // A proxy answer wakes the pool, so the waiting request is looked at in
  // the next pass instead of after the long wait.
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

void WebPool::Post() {
  if (pass_posted_.exchange(true)) return;
  EventQueue_AddProcessByThreadId(Thread_GetMainId(), this, ProcessEvent);
}

void WebPool::Wake() {
  if (!started_) return;
  // New work ends a gathering wait; the pass it posts sees everything
  // queued until it begins.
  gather_cut_ = true;
  condition_.notify_all();
  Post();
}

bool WebPool::RequestAdd(WebRequest* request) {
  CHECK_MAIN_THREAD();
  CHECK_POINTER(request);
  StartPollIfNeeded();
  if (IsQueued(request)) return false;
  if (std::find(running_.begin(), running_.end(), request) != running_.end()) return false;
  // Preparing the handle now refuses an unusable URL at once; a pass
  // admits the request.
  if (!request->PrepareAttempt()) return false;
  if (completing_ == request) completing_ = nullptr;
  lookup_queue_.push_back(request);
  ++count_;
  Wake();
  return true;
}

void WebPool::RequestRemove(WebRequest* request) {
  if (!request->IsDone()) {
    CHECK_MAIN_THREAD();
    std::replace(lookup_queue_.begin(), lookup_queue_.end(), request, static_cast<WebRequest*>(nullptr));
    std::replace(cache_waiting_.begin(), cache_waiting_.end(), request, static_cast<WebRequest*>(nullptr));
    std::replace(admission_queue_.begin(), admission_queue_.end(), request, static_cast<WebRequest*>(nullptr));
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
  max_hosts_ = hosts;
  curl_multi_setopt(multi_, CURLMOPT_MAX_TOTAL_CONNECTIONS, static_cast<long>(hosts * max_connections_per_host_));
  return true;
}

bool WebPool::SetMaxConnectionsPerHost(int connections) {
  if (connections < 1) return false;
  CHECK_MAIN_THREAD();
  max_connections_per_host_ = connections;
  host_connections_limited_ = true;
  curl_multi_setopt(multi_, CURLMOPT_MAX_HOST_CONNECTIONS, static_cast<long>(connections));
  curl_multi_setopt(multi_, CURLMOPT_MAX_TOTAL_CONNECTIONS, static_cast<long>(max_hosts_ * connections));
  return true;
}

void WebPool::SetReadMeter(Meter* meter) { read_meter_ = meter; }

void WebPool::StartPollIfNeeded() {
  if (thread_ != nullptr) return;
  // The poller lives from the first request to Shutdown, as the poll
  // thread does: sockets of connections kept from before are armed anew
  // on it when a transfer names them.
  poller_ = Platform_PollerCreate();
  CHECK_ASSERT(poller_ != nullptr, "The web pool's poller");
  stop_ = false;
  must_shutdown_ = true;
  Thread_Begin(&thread_, this, PollThread);
  started_ = true;
}

void WebPool::StopPoll() {
  if (thread_ == nullptr) return;
  started_ = false;
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  Platform_PollerWake(poller_);
  condition_.notify_all();
  Thread_Join(-1, &thread_);
  Platform_PollerDestroy(&poller_);
  for (Socket& entry : sockets_) entry.added = entry.armed = false;
}

void* WebPool::PollThread(void* user) {
  static_cast<WebPool*>(user)->Poll();
  return nullptr;
}

int WebPool::SocketCallback(CURL*, curl_socket_t socket, int what, void* user, void*) {
  auto* self = static_cast<WebPool*>(user);
  if (socket < 0) return 0;
  const auto descriptor = static_cast<size_t>(socket);
  if (what == CURL_POLL_REMOVE) {
    if (descriptor < self->sockets_.size() && self->sockets_[descriptor].generation != 0) {
      Socket& entry = self->sockets_[descriptor];
      // The socket stays on the poller, disarmed: a connection kept for
      // the next transfer is named again soon, and then armed without
      // being added anew. An event already taken is dropped as stale by
      // the new generation; a socket armed still is disarmed.
      if (entry.armed) {
        entry.interest = 0;
        self->Arm(socket);
      }
      entry = Socket{.added = entry.added};
    }
    return 0;
  }
  if (descriptor >= self->sockets_.size()) self->sockets_.resize(descriptor + 1);
  Socket& entry = self->sockets_[descriptor];
  if (entry.generation == 0) {
    entry.generation = self->next_generation_++;
    if (self->next_generation_ == 0) self->next_generation_ = 1;
  }
  entry.interest = ((what & CURL_POLL_IN) != 0 ? kPollerReadable : 0u) | ((what & CURL_POLL_OUT) != 0 ? kPollerWritable : 0u);
  self->Arm(socket);
  return 0;
}

void WebPool::Arm(int descriptor) {
  Socket& entry = sockets_[static_cast<size_t>(descriptor)];
  if (poller_ == nullptr) {
    // Before the first request or after Shutdown: armed once a transfer
    // names the socket again.
    entry.added = entry.armed = false;
    return;
  }
  void* token = SocketToken(descriptor, entry.generation);
  bool armed = Platform_PollerArm(poller_, descriptor, token, !entry.added, entry.interest);
  // The number may have changed hands behind the poller's back: a socket
  // closed while still on it left it (ENOENT), one closed and numbered
  // anew without a word may be on it still (EEXIST).
  if (!armed && (errno == ENOENT || errno == EEXIST)) {
    armed = Platform_PollerArm(poller_, descriptor, token, errno == ENOENT, entry.interest);
  }
  entry.added = armed;
  entry.armed = armed && entry.interest != 0;
}

int WebPool::TimerCallback(CURLM*, long milliseconds, void* user) {
  auto* self = static_cast<WebPool*>(user);
  const int64_t due = milliseconds < 0 ? -1 : SteadyNow() + int64_t(milliseconds) * 1000000;
  self->timer_due_ = due;
  // A timer sooner than the poll thread's wait ends it (a pass runs a due
  // timer before it ends, and a later one is seen by the next wait).
  if (due >= 0 && due < self->poll_until_ && !self->in_pass_ && self->poller_ != nullptr) {
    Platform_PollerWake(self->poller_);
  }
  return 0;
}

void WebPool::Poll() {
  void* users[kPollBatch];
  unsigned bits[kPollBatch];
  bool held = false;
  while (!stop_) {
    const double hold_off_left = hold_off_ - Time_GetCurrent();
    if (hold_off_left > 0) {
      // No transfer work is allowed: the ready sockets wait (they report
      // no more until acted on), and the poll thread sleeps through the
      // hold-off in short slices.
      held = true;
      std::unique_lock lock(mutex_);
      condition_.wait_for(lock, std::chrono::milliseconds(std::min<int>(kShortWaitMs, static_cast<int>(hold_off_left * 1000) + 1)),
                          [this] { return stop_.load(); });
      continue;
    }
    if (held) {
      held = false;
      Post();
    }
    // Paused transfers are looked at again soon. A pool the host lets sleep
    // waits with nothing to transfer until a socket, the library's timer or
    // a wake needs it (a pass ends by waking it for a timer due sooner).
    const int wait = paused_ ? kShortWaitMs : kLongWaitMs;
    const bool sleep = sleep_when_idle_ && idle_ && !paused_;
    const int64_t now = SteadyNow();
    int64_t until = sleep ? INT64_MAX : now + int64_t(wait) * 1000000;
    poll_until_ = until;
    // Read after publishing the wait's end: a sooner timer set meanwhile
    // is either seen here or wakes the wait.
    const int64_t due = timer_due_;
    if (due >= 0 && due < until && !pass_posted_) until = std::max(due, now);
    const int wait_ms = until == INT64_MAX ? -1 : static_cast<int>((until - now + 999999) / 1000000);
    int count = Platform_PollerWait(poller_, users, bits, kPollBatch, wait_ms);
    if (stop_) break;
    const bool timed_out = count == 0 && SteadyNow() >= until;
    poll_until_ = INT64_MAX;
    const int64_t due_now = timer_due_;
    // A wait that ran out posts a pass too: paused transfers look again
    // whether they may resume, and the main thread is woken at least once
    // a second while the pool runs.
    bool post = count > 0 || timed_out || (due_now >= 0 && due_now <= SteadyNow());
    if (!post) continue;
    if (gather_ && !gather_cut_) {
      std::unique_lock lock(mutex_);
      condition_.wait_for(lock, kGatherWait, [this] { return stop_.load() || gather_cut_.load(); });
    }
    std::lock_guard lock(mutex_);
    for (int i = 0; i < count; ++i) ready_.push_back({users[i], bits[i]});
    // What came in during the gathering wait goes with it.
    count = Platform_PollerWait(poller_, users, bits, kPollBatch, 0);
    for (int i = 0; i < count; ++i) ready_.push_back({users[i], bits[i]});
    Post();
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
  Wake();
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
  // Wakes and ready sockets from here on post the next pass.
  pass_posted_ = false;
  gather_cut_ = false;
  in_pass_ = true;
  LookUp();
  Admit();
  std::erase(lookup_queue_, nullptr);
  std::erase(admission_queue_, nullptr);
  for (WebRequest* request : running_) request->MaybeResume();

  if (Time_GetCurrent() >= hold_off_) {
    const int64_t received_before = Received(running_);
    ActOnReadySockets();
    RunDueTimer();
    const int64_t received = Received(running_) - received_before;
    gather_ = received > 0 && received < kGatherBelow;
    FinishTransfers();

    int sending = 0;
    int receiving = 0;
    bool paused = false;
    for (WebRequest* request : running_) {
      sending += request->IsSending() ? 1 : 0;
      receiving += request->IsReceiving() ? 1 : 0;
      paused |= request->IsPaused();
    }
    WebRequest::SetSiblingCount(sending, receiving, Time_GetCurrent());
    paused_ = paused;
    if (read_meter_ != nullptr) {
      const int limit = read_meter_->GetLimitBandwidth();
      const double since = Time_GetCurrent() - read_meter_->GetLastCalcTime();
      const int64_t reported = read_meter_->GetReported();
      if (limit > 0 && since > 0 && static_cast<double>(reported) > since * limit) {
        hold_off_ = read_meter_->GetLastCalcTime() + static_cast<double>(reported) / limit;
      }
    }
    // Transfers admitted now or sent again through the next proxy start
    // in this pass.
    Admit();
    if (Time_GetCurrent() >= hold_off_) {
      RunDueTimer();
      FinishTransfers();
    }
    std::erase(lookup_queue_, nullptr);
  }
  count_ = static_cast<int>(running_.size() + lookup_queue_.size() + cache_waiting_.size() + admission_queue_.size());
  idle_ = count_ == 0;
  in_pass_ = false;
  const bool waiters_ready = cache_changed_ && !cache_waiting_.empty();
  if (!lookup_queue_.empty() || waiters_ready || (!admission_queue_.empty() && Time_GetCurrent() >= hold_off_)) {
    Post();
  }
  // A timer the library set during the pass, sooner than the poll
  // thread's wait, ends that wait.
  const int64_t due = timer_due_;
  if (due >= 0 && due < poll_until_ && poller_ != nullptr) Platform_PollerWake(poller_);
}

void WebPool::ActOnReadySockets() {
  {
    std::lock_guard lock(mutex_);
    acting_.swap(ready_);
  }
  int running = 0;
  for (const Ready& ready : acting_) {
    const auto token = reinterpret_cast<uintptr_t>(ready.token);
    const auto descriptor = static_cast<int>(uint32_t(token));
    const auto generation = static_cast<uint32_t>(token >> 32);
    const auto index = static_cast<size_t>(descriptor);
    // A socket closed since its event (its number perhaps another's now).
    if (index >= sockets_.size() || sockets_[index].generation != generation) continue;
    // Reported once, the socket is disarmed on the poller.
    sockets_[index].armed = false;
    const int mask = ((ready.bits & kPollerReadable) != 0 ? CURL_CSELECT_IN : 0) |
                     ((ready.bits & kPollerWritable) != 0 ? CURL_CSELECT_OUT : 0);
    curl_multi_socket_action(multi_, descriptor, mask, &running);
    // Unless the library named its interest anew (which armed it), the
    // socket waits for the same readiness again.
    if (index < sockets_.size() && sockets_[index].generation == generation && !sockets_[index].armed) Arm(descriptor);
  }
  acting_.clear();
}

void WebPool::RunDueTimer() {
  int running = 0;
  for (int run = 0; run < kTimerRuns; ++run) {
    const int64_t due = timer_due_;
    if (due < 0 || due > SteadyNow()) return;
    timer_due_ = -1;
    curl_multi_socket_action(multi_, CURL_SOCKET_TIMEOUT, 0, &running);
    // The library names a timer only when its next one changed: one it
    // kept (its time not yet reached when this ran) is asked for.
    if (timer_due_ < 0) {
      long milliseconds = -1;
      if (curl_multi_timeout(multi_, &milliseconds) == CURLM_OK && milliseconds >= 0) {
        timer_due_ = SteadyNow() + int64_t(milliseconds) * 1000000;
      }
    }
  }
}

void WebPool::FinishTransfers() {
  int left = 0;
  while (CURLMsg* message = curl_multi_info_read(multi_, &left)) {
    if (message->msg != CURLMSG_DONE) continue;
    CURL* easy = message->easy_handle;
    CURLcode result = message->data.result;
    curl_multi_remove_handle(multi_, easy);
    WebRequest* request = WebRequest::FromEasyHandle(easy);
    if (request == nullptr) continue;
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
  if (!request->AddToMulti(multi_)) return false;
  running_.push_back(request);
  ++count_;
  Wake();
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
  CHECK_MAIN_THREAD();
  StopPoll();
  EventQueue_RemoveInstanceByThreadId(Thread_GetMainId(), this);
  pass_posted_ = false;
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
