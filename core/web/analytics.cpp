/*
 * Collects named events in a queue in memory and posts them as JSON batches from a background
 * task. An accepted event gets its name, machine and session ids and waits; Process, called again
 * and again, starts the task when the interval is over or enough events wait, and the task marks,
 * sends and then drops them. A failed batch is kept and sent again after growing delays. lock_
 * guards the queue, the settings and the global properties, while the request and the batch buffer
 * are used by the one running task. Sending needs Startup first, and Shutdown makes a last attempt
 * before the curl handles go.
 */
#include "core/web/analytics.h"

#include <unistd.h>

#include <algorithm>
#include <limits>
#include <mutex>

#include "core/core.h"
#include "core/crypto/hash.h"
#include "core/data/dictionary.h"
#include "core/expand/str-expand.h"
#include "core/formats/yaml.h"
#include "core/platform/platform-info.h"
#include "core/runtime/cmdline.h"
#include "core/runtime/log.h"
#include "core/runtime/time.h"
#include "core/text/str.h"
#include "core/web/diagnostics-file.h"
#include "core/web/webget-errors.h"
#include "core/web/webrequest.h"

// The host of the usage-tracking service; empty (the default) sends nothing
// until a configuration names an endpoint.
#ifndef TARNEX_ANALYTICS_HOST
#define TARNEX_ANALYTICS_HOST ""
#endif

namespace core {

namespace {

constexpr uint32_t kAnalyticsTag = 0x616e6c79;
constexpr int kDefaultSendInterval = 300;
// Cap of the queue: above it, QueueEvent drops one event for each new one.
constexpr int kDefaultMaxEvents = 5000;
// Size limit of one batch; this many waiting events also start a send before the interval is over.
constexpr int kDefaultMaxSendEvents = 100;
// A send that gets no answer in this time fails (and is retried later).
constexpr int kSendTimeout = 30;
// How long the sender waits for a proxy answer between checks of its stop flag.
constexpr int kProxyWaitMs = 100;

std::string DefaultEndpoint() {
  const std::string host = TARNEX_ANALYTICS_HOST;
  return host.empty() ? std::string() : "https://" + host + "/track/";
}

// Events carry a hash, not the platform's id itself. Without a platform id, the hash is made from
// the MAC address and the machine name, so it changes when either of them does.
std::string MakeMachineId() {
  const std::string platform_id = Platform_GetMachineId();
  if (platform_id.empty()) return String_Expand("{SHA1:{Lower:{MACAddress}-{MachineName}}}", nullptr, nullptr);
  return Hash_QuickString(Hash_InterfaceFromName("SHA1"), reinterpret_cast<const uint8_t*>(platform_id.data()),
                          platform_id.size());
}

bool MatchesAny(void* patterns, const char* name) {
  if (patterns == nullptr) return false;
  void* item = nullptr;
  for (bool more = Dictionary_ItemGetFirst(patterns, &item); more;
       more = Dictionary_ItemGetNext(patterns, item, &item)) {
    const char* pattern = nullptr;
    if (Dictionary_ItemGetStringPtr(patterns, item, &pattern) && pattern != nullptr &&
        String_CompareWildcardWithoutCase(name, pattern)) {
      return true;
    }
  }
  return false;
}

// Answers a copy that the caller owns and must release, so the list outlives the configuration it
// came from. A missing list gives null, which the filter treats as no patterns.
void* CopyList(void* config, const char* path) {
  void* list = nullptr;
  if (!Dictionary_GetListByPath(config, path, &list) || list == nullptr) return nullptr;
  void* copy = Dictionary_Create();
  Dictionary_Merge(copy, list, kDictionaryMergeOverwrite);
  return copy;
}

std::string WriteYaml(void* dictionary) {
  core::YAML writer(dictionary);
  // The buffer starts at the estimate plus one and is then cut to the length SaveBuffer reports.
  std::string text(writer.SaveBufferEstimate() + 1, '\0');
  text.resize(writer.SaveBuffer(text.data(), text.size()));
  return text;
}

}  // namespace

Analytics& Analytics::Get() {
  // Never destroyed: events may arrive from threads until the process ends.
  static Analytics* analytics = new Analytics();
  return *analytics;
}

Analytics::Analytics()
    : header_(false),
      send_interval_(kDefaultSendInterval),
      max_events_(kDefaultMaxEvents),
      max_send_events_(kDefaultMaxSendEvents),
      next_send_time_(Time_GetCurrent() + kDefaultSendInterval) {
  header_.tag = kAnalyticsTag;
  Class_TrackInstance(&header_);
}

// May run again after Shutdown, and a second call without one does not repeat the curl setup,
// which started_ guards. The endpoint goes back to the built-in default here, so a configuration
// or SetEndpoint has to come after this call.
bool Analytics::Startup() {
  std::string machine_id = MakeMachineId();
  // A session id from the command line lets this process report under a given session; otherwise
  // each Startup makes a new one.
  std::string session_id = CommandLine_GetFieldByName(nullptr, "session", 0).value_or("");
  if (session_id.empty()) session_id = String_Guid(false);
  {
    std::unique_lock lock(lock_);
    endpoint_ = DefaultEndpoint();
    // Properties that Extend added before Startup are kept.
    if (global_properties_ == nullptr) global_properties_ = Dictionary_Create();
    machine_id_ = std::move(machine_id);
    session_id_ = std::move(session_id);
  }
  LOG_DEBUG("Machine Id: %s", machine_id_.c_str());
  LOG_DEBUG("Session Id: %s", session_id_.c_str());
  if (!started_) {
    curl_global_init(CURL_GLOBAL_ALL);
    multi_ = curl_multi_init();
    request_ = WebRequest::Create("analytics", nullptr, nullptr);
    request_->network_meter().SetParent(&meter_);
    started_ = true;
  }
  verbose_ = Log_IsVerboseLevel("Analytics", 1);
  if (CommandLine_IsFieldSet(nullptr, "debuganalytics")) {
    verbose_ = true;
    if (debug_file_ < 0) {
      debug_file_ = webget::DiagnosticsFileOpen(Log_GetFilename("analytics.yaml"), true);
      if (debug_file_ < 0) LOG_ERROR("Failed to open analytics debug file");
    }
  }
  return true;
}

// Settings missing from the configuration keep their values, except the two event lists: they are
// replaced on every load, so a configuration without them leaves no filter.
bool Analytics::LoadConfigFromDictionary(void* config) {
  if (config == nullptr) return true;
  std::unique_lock lock(lock_);
  webget::DiagnosticsRelease(&include_events_);
  webget::DiagnosticsRelease(&exclude_events_);
  bool flag = false;
  if (Dictionary_GetBooleanByPath(config, "analytics.enabled", &flag)) enabled_ = flag;
  const char* text = nullptr;
  if (Dictionary_GetStringPtrByPath(config, "analytics.endPoint", &text) && text != nullptr) endpoint_ = text;
  if (Dictionary_GetStringPtrByPath(config, "analytics.key", &text) && text != nullptr) key_ = text;
  exclude_events_ = CopyList(config, "analytics.excludeEvents");
  include_events_ = CopyList(config, "analytics.includeEvents");
  int64_t number = 0;
  if (Dictionary_GetInt64ByPath(config, "analytics.maxEvents", &number)) {
    // Zero and negative numbers become 1, so the queue can hold an event and a batch can take one.
    max_events_ = number < 2 ? 1 : static_cast<int>(number);
  }
  if (Dictionary_GetInt64ByPath(config, "analytics.maxSendEvents", &number)) {
    max_send_events_ = number < 2 ? 1 : static_cast<int>(number);
  }
  if (Dictionary_GetInt64ByPath(config, "analytics.sendInterval", &number)) {
    send_interval_ = static_cast<int>(number);
    next_send_time_ = Time_GetCurrent() + send_interval_;
  }
  // These switches add to the exclude list, so they must follow CopyList, which replaces it.
  if (Dictionary_GetBooleanByPath(config, "analytics.crashDump", &flag) && !flag) ExcludeLocked("crashDump");
  if (Dictionary_GetBooleanByPath(config, "analytics.sendWebGetXCache", &flag) && !flag) ExcludeLocked("webGetXCache");
  const bool disabled = !enabled_;
  // Clear waits for the sending task, which takes lock_ itself, and then locks it again; calling
  // it with the lock held would deadlock.
  lock.unlock();
  if (disabled) Clear();
  return true;
}

void Analytics::ExcludeLocked(const char* name) {
  if (exclude_events_ == nullptr) exclude_events_ = Dictionary_Create();
  Dictionary_AddString(exclude_events_, nullptr, name);
}

// The include list is an exception to the exclude list, not a gate: a name in both passes, and so
// does a name in neither. A null name is refused, so QueueEvent can rely on having one.
bool Analytics::EventFilter(const char* name) {
  if (name == nullptr) return false;
  std::shared_lock lock(lock_);
  if (include_events_ != nullptr && !Dictionary_IsEmpty(include_events_) && MatchesAny(include_events_, name)) {
    return true;
  }
  return exclude_events_ == nullptr || Dictionary_IsEmpty(exclude_events_) || !MatchesAny(exclude_events_, name);
}

// Works on a copy, so the caller keeps its dictionary. True means queued, not sent: events are
// also taken while there is no key or endpoint, and wait for one.
bool Analytics::SendEvent(const char* name, void* properties) {
  if (!enabled_ || !EventFilter(name)) return false;
  void* event = Dictionary_Create();
  if (properties != nullptr) Dictionary_Merge(event, properties, kDictionaryMergeOverwrite);
  return QueueEvent(name, event);
}

// Saves the copy SendEvent makes by taking over the caller's dictionary. The caller gives it up in
// both outcomes: a refused event's properties are released here.
bool Analytics::SendEventTaking(const char* name, void** properties) {
  CHECK_POINTER(properties);
  if (!enabled_ || !EventFilter(name)) {
    if (*properties != nullptr) Dictionary_Release(properties);
    *properties = nullptr;
    return false;
  }
  void* event = Dictionary_HandOver(properties);
  return QueueEvent(name, event != nullptr ? event : Dictionary_Create());
}

// Owns event from here on. The ids are written after the caller's properties are in place, and the
// event is finished before the exclusive lock is taken, since no other thread can see it yet.
bool Analytics::QueueEvent(const char* name, void* event) {
  {
    std::shared_lock lock(lock_);
    Dictionary_SetStringByKey(event, "event", name);
    Dictionary_SetStringByKey(event, "machine", machine_id_);
    Dictionary_SetStringByKey(event, "session", session_id_);
  }
  void* arguments = nullptr;
  void* inner = nullptr;
  // Moves arguments.analytics up to the event's own analytics: {arguments: {analytics: {a: 1}}}
  // ends as {arguments: {}, analytics: {a: 1}}. Its macros are expanded now, so they hold the
  // values of the moment the event was queued.
  if (Dictionary_GetDictionaryByKey(event, "arguments", &arguments) &&
      Dictionary_GetDictionaryByKey(arguments, "analytics", &inner)) {
    void* own = nullptr;
    Dictionary_EnsureDictionary(event, "analytics", nullptr, &own);
    Dictionary_Merge(own, inner, kDictionaryMergeOverwrite);
    String_ExpandDictionary(own, nullptr, nullptr);
    Dictionary_RemoveByKey(arguments, "analytics");
  }
  std::unique_lock lock(lock_);
  if (queue_.size() >= static_cast<size_t>(std::max(max_events_, 1))) {
    if (!over_limit_warned_) {
      LOG_WARNING("Analytics event count exceeds max size (%d)", max_events_);
      over_limit_warned_ = true;
    }
    // The oldest event of the same name goes first, so a frequent event pushes out its own kind
    // and not the rare ones. With a cap of 3 and the queue A, B, B, a new B drops the first B; a
    // new C finds no C and drops A.
    auto victim = std::find_if(queue_.begin(), queue_.end(), [name](const QueuedEvent& queued) {
      return queued.name == name;
    });
    DropLocked(victim != queue_.end() ? victim : queue_.begin());
  }
  // Serials are given out under the exclusive lock and events are only appended, so they rise from
  // front to back. DumpJson relies on that.
  queue_.push_back({event, name, false, next_serial_++});
  ++queue_changes_;
  return true;
}

// Needs lock_ held exclusively. The iterator is dead afterwards, so a loop has to fetch the next
// one before the call.
void Analytics::DropLocked(std::list<QueuedEvent>::iterator it) {
  Dictionary_Release(&it->dictionary);
  queue_.erase(it);
  ++queue_changes_;
}

// Entries that are no dictionary or have no "event" name are skipped. The result is true for every
// list that is not null, even if the filter refused all its events.
bool Analytics::SendEventMultiple(void* list) {
  if (list == nullptr) return false;
  void* item = nullptr;
  for (bool more = Dictionary_ItemGetFirst(list, &item); more; more = Dictionary_ItemGetNext(list, item, &item)) {
    void* child = nullptr;
    const char* name = nullptr;
    if (Dictionary_ItemGetDictionaryHandle(list, item, &child) && child != nullptr &&
        Dictionary_GetStringPtrByKey(child, "event", &name) && name != nullptr) {
      SendEvent(std::string(name).c_str(), child);
    }
  }
  return true;
}

// Changes event, so it must be given a private copy and not a queued dictionary; a shared lock is
// then enough. flags settles keys that both sides have: the dumps pass overwrite, BuildBatch
// passes 0. Expansion happens on the copy, so the stored global properties keep their macros.
void Analytics::MergeGlobalLocked(void* event, int flags) {
  if (global_properties_ == nullptr || Dictionary_IsEmpty(global_properties_)) return;
  void* own = nullptr;
  Dictionary_EnsureDictionary(event, "analytics", nullptr, &own);
  Dictionary_Merge(own, global_properties_, flags);
  String_ExpandDictionary(own, nullptr, nullptr);
}

bool Analytics::Dump(void* list) {
  if (list == nullptr) return false;
  std::shared_lock lock(lock_);
  for (const QueuedEvent& queued : queue_) {
    void* copy = Dictionary_AddDictionary(list, nullptr);
    Dictionary_Merge(copy, queued.dictionary, kDictionaryMergeOverwrite | kDictionaryMergeSkipPrivate);
    MergeGlobalLocked(copy, kDictionaryMergeOverwrite);
  }
  return true;
}

// Gives the caller the change since its last call. mark lists the serial and text length of each
// event the caller has; it cuts *drop bytes off the front of its text and appends *text, or starts
// over with *text when *whole is set. If mark holds serials 4, 5 and 6 at 50 bytes each and the
// queue holds 6 and 7, left becomes 2, *drop 100, and *text is event 7 alone.
bool Analytics::DumpJson(JsonMark* mark, int64_t expansion_stamp, bool* whole, size_t* drop, std::string* text) {
  CHECK_POINTER(mark);
  CHECK_POINTER(whole);
  CHECK_POINTER(drop);
  CHECK_POINTER(text);
  text->clear();
  *drop = 0;
  // The kept texts are written under the exclusive lock.
  std::unique_lock lock(lock_);
  // Without global properties nothing is expanded for the dump, so a new expansion stamp does not
  // make a kept text stale.
  const bool expanded = global_properties_ != nullptr && !Dictionary_IsEmpty(global_properties_);
  const auto current = [&](const QueuedEvent& queued) {
    return queued.json_globals == global_changes_ && (!expanded || queued.json_stamp == expansion_stamp);
  };
  // An edit serves when the caller's events are the queue's first ones,
  // after some that left its front, and every later one is new.
  bool edit = mark->globals == global_changes_ && (!expanded || mark->stamp == expansion_stamp);
  size_t left = 0;
  auto queued = queue_.begin();
  if (edit) {
    while (left < mark->events.size() && (queued == queue_.end() || mark->events[left].first != queued->serial)) {
      // Serials rise along the queue, so a marked serial above the one at the front cannot turn up
      // further back.
      if (queued != queue_.end() && mark->events[left].first > queued->serial) break;
      ++left;
    }
    for (size_t at = left; edit && at < mark->events.size(); ++at, ++queued)
      edit = queued != queue_.end() && queued->serial == mark->events[at].first && current(*queued);
  }
  if (!edit) {
    mark->events.clear();
    queued = queue_.begin();
    left = 0;
  }
  for (size_t at = 0; at < left; ++at) *drop += mark->events[at].second;
  mark->events.erase(mark->events.begin(), mark->events.begin() + static_cast<std::ptrdiff_t>(left));
  for (; queued != queue_.end(); ++queued) {
    if (!current(*queued)) {
      void* copy = Dictionary_Create();
      Dictionary_Merge(copy, queued->dictionary, kDictionaryMergeOverwrite | kDictionaryMergeSkipPrivate);
      MergeGlobalLocked(copy, kDictionaryMergeOverwrite);
      queued->json = webget::DiagnosticsJson(copy);
      // Each text ends in its own comma, counted in its length, so pieces can be cut and joined
      // without looking at their neighbours.
      queued->json.push_back(',');
      Dictionary_Release(&copy);
      queued->json_globals = global_changes_;
      queued->json_stamp = expansion_stamp;
    }
    text->append(queued->json);
    mark->events.emplace_back(queued->serial, queued->json.size());
  }
  mark->globals = global_changes_;
  mark->stamp = expansion_stamp;
  *whole = !edit;
  return true;
}

// Only fills the caller's dictionary; nothing is queued and the filter is not asked. The global
// properties are merged without expanding their macros.
bool Analytics::FillCrashEvent(const char* format, const char* version, void* event) {
  if (event == nullptr) return false;
  Dictionary_SetStringByKey(event, "event", "CrashDump");
  Dictionary_SetStringByKey(event, "format", format != nullptr ? format : "");
  // GetSessionId takes lock_ itself, so it has to run before the lock below: one thread must not
  // lock it twice.
  Dictionary_SetStringByKey(event, "session", GetSessionId());
  Dictionary_SetStringByKey(event, "appVersion", version != nullptr ? version : "");
  Dictionary_SetStringByKey(event, "os", Platform_GetName());
  Dictionary_SetStringByKey(event, "osVersion", Platform_GetVersion());
  std::shared_lock lock(lock_);
  if (global_properties_ != nullptr && !Dictionary_IsEmpty(global_properties_)) {
    void* own = nullptr;
    Dictionary_EnsureDictionary(event, "analytics", nullptr, &own);
    Dictionary_Merge(own, global_properties_, kDictionaryMergeOverwrite | kDictionaryMergeSkipPrivate);
  }
  return true;
}

bool Analytics::CanSend() {
  std::shared_lock lock(lock_);
  return enabled_ && !key_.empty() && !endpoint_.empty() && request_ != nullptr;
}

size_t Analytics::GetQueueSize() {
  std::shared_lock lock(lock_);
  return queue_.size();
}

// Meant to be called repeatedly: it collects a finished task and starts the next when one is due.
// True means there is still work, either waiting events or a running task.
bool Analytics::Process() {
  if (!CanSend()) return false;
  CollectSender();
  const bool running = sender_.valid();
  const size_t count = GetQueueSize();
  if (count == 0) return running;
  if (!running) {
    const double now = Time_GetCurrent();
    const double retry = retry_time_.load();
    // A failed batch waits for its retry time, however full the queue is:
    // a down endpoint must not get one send per pass.
    const bool due = retry > 0 ? now >= retry
                               : now >= next_send_time_ || count >= static_cast<size_t>(max_send_events_);
    if (due) SendRequest(false);
  }
  return true;
}

// Follows the rules of Process: plus infinity means nothing to do, minus infinity means call now.
// A task that has not been collected also gives minus infinity, since Process has to collect it.
double Analytics::NextProcessTime() {
  constexpr double kNever = std::numeric_limits<double>::infinity();
  if (!CanSend()) return kNever;
  if (sender_.valid()) return -kNever;
  const size_t count = GetQueueSize();
  if (count == 0) return kNever;
  const double retry = retry_time_.load();
  if (retry > 0) return retry;
  return count >= static_cast<size_t>(max_send_events_) ? -kNever : next_send_time_;
}

// Ignores the interval and the retry time. Without wait the task has usually just begun, so false
// is the normal answer; with wait, false means events were left over.
bool Analytics::Flush(bool wait) {
  if (CanSend()) SendRequest(wait);
  return GetQueueSize() == 0;
}

// Waits for a task that is already running but does not start one.
void Analytics::WaitSend() {
  if (sender_.valid()) sender_.wait();
  CollectSender();
}

// get() makes sender_ invalid again, and valid() is how the other methods tell that a task exists.
// The zero wait only asks for the state and does not block.
void Analytics::CollectSender() {
  if (sender_.valid() && sender_.wait_for(std::chrono::seconds(0)) == std::future_status::ready) {
    sender_.get();
  }
}

bool Analytics::SendRequest(bool wait) {
  CollectSender();
  // One task at a time: request_, multi_ and batch_buffer_ exist once. If one is running, no
  // second is started, and wait applies to the running one.
  if (!sender_.valid()) {
    next_send_time_ = Time_GetCurrent() + send_interval_;
    stop_ = false;
    sender_ = std::async(std::launch::async, [this] { RequestWorker(); });
  }
  if (wait) {
    sender_.wait();
    CollectSender();
  }
  return true;
}

// The caller must not hold lock_, because the task may need it to finish. The wakeup ends a
// curl_multi_poll early, so the task sees stop_ without sitting out the poll's timeout.
void Analytics::StopSender() {
  if (!sender_.valid()) return;
  stop_ = true;
  curl_multi_wakeup(multi_);
  sender_.wait();
  sender_.get();
  stop_ = false;
}

// Sends batch after batch until the queue is empty, a send fails or stop_ is set: 250 events at
// 100 per batch go as 100, 100 and 50. in_flight_ outlives the task, so a run after a failure
// skips BuildBatch and sends the kept buffer.
void Analytics::RequestWorker() {
  while (!stop_) {
    if (!in_flight_) {
      BuildBatch();
      if (batch_buffer_.empty()) return;
      in_flight_ = true;
    }
    const bool sent = SendBatch();
    ++send_attempts_;
    if (stop_) return;
    if (sent) {
      in_flight_ = false;
      last_error_ = 0;
      failures_ = 0;
      retry_time_ = 0;
      std::unique_lock lock(lock_);
      // After a success, the next overflow is worth a warning again.
      over_limit_warned_ = false;
      for (auto it = queue_.begin(); it != queue_.end();) {
        auto next = std::next(it);
        // Only marked events were in the batch; those queued while it was being sent stay for the
        // next one.
        if (it->marked) DropLocked(it);
        it = next;
      }
      if (queue_.empty()) return;
      continue;
    }
    // The batch stays in flight and its events stay marked: the next run
    // sends the same bytes again.
    const int before = failures_.load();
    // The first failure may be retried at once, then the delay doubles: 0, 15, 30, 60, 120, 240.
    // With an interval of 300, the next value, 480, is cut to 300. The shift stops at 8, which
    // keeps the result in range however long the endpoint is down.
    double delay = before == 0 ? 0 : 15.0 * static_cast<double>(1 << std::min(before - 1, 8));
    int interval = 0;
    {
      std::shared_lock lock(lock_);
      interval = send_interval_;
    }
    if (interval > 0) delay = std::min(delay, static_cast<double>(interval));
    retry_time_ = Time_GetCurrent() + delay;
    ++failures_;
    return;
  }
}

// Copies up to max_send_events_ unmarked events into batch_buffer_. An empty buffer afterwards
// tells RequestWorker that there is nothing to send.
void Analytics::BuildBatch() {
  void* batch = Dictionary_Create();
  void* list = nullptr;
  Dictionary_AddList(batch, nullptr, &list);
  {
    std::unique_lock lock(lock_);
    int taken = 0;
    for (QueuedEvent& queued : queue_) {
      if (taken >= max_send_events_) break;
      if (queued.marked) continue;
      void* copy = Dictionary_AddDictionary(list, nullptr);
      Dictionary_Merge(copy, queued.dictionary, kDictionaryMergeOverwrite | kDictionaryMergeSkipPrivate);
      MergeGlobalLocked(copy, 0);
      // Marked under the same lock as the copy, so a success drops just the events whose copies
      // are in the buffer. An event dropped meanwhile by an overflow is still in those bytes.
      queued.marked = true;
      ++taken;
    }
    if (taken == 0) {
      batch_buffer_.clear();
      Dictionary_Release(&batch);
      return;
    }
  }
  // The batch holds copies, so it is turned into text without lock_ and event callers need not
  // wait for it.
  batch_buffer_ = webget::DiagnosticsJson(batch);
  if (verbose_) {
    LOG_DEBUG("Analytics - Sending events:");
    Dictionary_Dump(batch);
  }
  // The "---" line makes each batch a YAML document of its own in the debug file.
  if (debug_file_ >= 0) webget::DiagnosticsFileWrite(debug_file_, "---\n" + WriteYaml(batch));
  Dictionary_Release(&batch);
}

// Posts batch_buffer_ and answers whether the server accepted it with a 2xx status. A stop also
// gives false, but leaves last_error_ alone; RequestWorker checks stop_ before it counts a
// failure.
bool Analytics::SendBatch() {
  std::string endpoint;
  std::string key;
  {
    // Copied so that lock_ is not held during the transfer. A new key or endpoint takes effect
    // with the next send.
    std::shared_lock lock(lock_);
    endpoint = endpoint_;
    key = key_;
  }
  WebRequest& request = *request_;
  request.Reset(true);
  request.SetUrl(endpoint.c_str());
  request.type_ = kWebGetRequestPost;
  request.timeout_ = kSendTimeout;
  request.report_error_ = false;
  // libcurl's shared connection cache is not for concurrent threads.
  request.use_share_ = false;
  request.SetPostData(batch_buffer_.data(), static_cast<int>(batch_buffer_.size()));
  request.SetHeaderValue("Content-Type", "application/json", true);
  request.SetHeaderValue("X-Api-Key", key.c_str(), true);

  for (;;) {
    // The poll on the otherwise idle multi handle serves as a sleep that StopSender can cut short.
    while (request.ShouldWaitForProxy()) {
      if (stop_) return false;
      curl_multi_poll(multi_, nullptr, 0, kProxyWaitMs, nullptr);
    }
    if (!request.AddToMulti(multi_)) {
      request.SetErrorCode(kWebGetErrorNetwork, CURLE_FAILED_INIT);
      break;
    }
    CURLcode result = CURLE_OK;
    bool done = false;
    while (!done) {
      int running = 0;
      curl_multi_perform(multi_, &running);
      int left = 0;
      // The multi handle carries this one transfer, so a done message can only be about it.
      while (CURLMsg* message = curl_multi_info_read(multi_, &left)) {
        if (message->msg == CURLMSG_DONE) {
          result = message->data.result;
          done = true;
        }
      }
      if (done) break;
      if (stop_) {
        // Taken off the handle here too, so that the request can be reset and added again or
        // deleted.
        request.RemoveFromMulti(multi_);
        return false;
      }
      curl_multi_poll(multi_, nullptr, 0, 1000, nullptr);
    }
    request.RemoveFromMulti(multi_);
    int code = 0;
    int sub_code = 0;
    request.GetErrorCode(&code, &sub_code);
    // An error the request has already recorded is more exact than curl's result and is kept.
    if (result != CURLE_OK && code == 0) request.SetErrorCode(kWebGetErrorNetwork, result);
    // Only a 307 keeps the body: 301, 302 and 303 would turn the POST into a
    // GET, and the batch would count as sent without being delivered.
    if (result == CURLE_OK && code == 0 && request.GetHttpCode() == 307 && request.RedirectMaybe()) continue;
    break;
  }
  int code = 0;
  int sub_code = 0;
  request.GetErrorCode(&code, &sub_code);
  // Folds three sources into one number: the curl code for a network error, the request's own code
  // for others, and the HTTP status outside 200 to 299. A 503 gives 503, and a 307 that was not
  // followed gives 307.
  int error = code == kWebGetErrorNetwork ? sub_code : code;
  const int status = request.GetHttpCode();
  if (code == 0 && (status < 200 || status > 299)) error = status;
  // A network error with sub code 0 would otherwise be stored as 0, which reads as no error.
  if (error == 0 && code != 0) error = code;
  last_error_ = error;
  return code == 0 && error == 0;
}

// Needs lock_ held exclusively and no running task, since it resets in_flight_, which the task
// uses. With that flag off, the next run builds a new batch instead of sending the old buffer.
void Analytics::ClearLocked() {
  for (QueuedEvent& queued : queue_) Dictionary_Release(&queued.dictionary);
  if (!queue_.empty()) ++queue_changes_;
  queue_.clear();
  in_flight_ = false;
  send_attempts_ = 0;
  last_error_ = 0;
  failures_ = 0;
  retry_time_ = 0;
}

void Analytics::Clear() {
  // The batch in flight goes with the queue: it is never sent later.
  StopSender();
  std::unique_lock lock(lock_);
  ClearLocked();
}

// Gives waiting events one last chance and waits for it, which can take as long as the send
// timeout. Whatever is left is logged and then lost.
bool Analytics::Shutdown() {
  Flush(true);
  const size_t left = GetQueueSize();
  if (left > 0 && CanSend()) LOG_ERROR("Failed to send %zu analytics events (%d)", left, last_error_.load());
  StopSender();
  {
    std::unique_lock lock(lock_);
    ClearLocked();
    endpoint_.clear();
    key_.clear();
    enabled_ = true;
    // A later Startup begins from the defaults, as the first one did.
    send_interval_ = kDefaultSendInterval;
    max_events_ = kDefaultMaxEvents;
    max_send_events_ = kDefaultMaxSendEvents;
    webget::DiagnosticsRelease(&include_events_);
    webget::DiagnosticsRelease(&exclude_events_);
    webget::DiagnosticsRelease(&global_properties_);
    // Texts kept by DumpJson callers were made with the old global properties; the new count makes
    // them stale.
    ++global_changes_;
  }
  if (started_) {
    // The task has ended by now, so nothing uses the request. It goes before the multi handle, and
    // curl's global cleanup comes last.
    delete request_;
    request_ = nullptr;
    curl_multi_cleanup(multi_);
    multi_ = nullptr;
    curl_global_cleanup();
    started_ = false;
  }
  if (debug_file_ >= 0) {
    ::close(debug_file_);
    debug_file_ = -1;
  }
  batch_buffer_.clear();
  meter_.Reset();
  return true;
}

// New values replace earlier ones of the same key. Events already queued get them too, because
// global properties are merged when a batch or dump is built.
void Analytics::Extend(void* properties) {
  if (properties == nullptr) return;
  std::unique_lock lock(lock_);
  if (global_properties_ == nullptr) global_properties_ = Dictionary_Create();
  Dictionary_Merge(global_properties_, properties, kDictionaryMergeOverwrite);
  ++global_changes_;
}

// The caller owns the copy and must release it. Macros in it are not expanded.
void* Analytics::CopyGlobalProperties() {
  void* copy = Dictionary_Create();
  std::shared_lock lock(lock_);
  if (global_properties_ != nullptr) Dictionary_Merge(copy, global_properties_, kDictionaryMergeOverwrite);
  return copy;
}

// Null or an empty key stops sending through CanSend, while events go on being queued.
void Analytics::SetKey(const char* key) {
  std::unique_lock lock(lock_);
  key_ = key != nullptr ? key : "";
}

void Analytics::SetEndpoint(const char* endpoint) {
  std::unique_lock lock(lock_);
  endpoint_ = endpoint != nullptr ? endpoint : "";
}

// Turning it off also discards the waiting events and stops a running send; turning it on again
// starts with an empty queue.
void Analytics::SetEnabled(bool enabled) {
  enabled_ = enabled;
  if (!enabled) Clear();
}

std::string Analytics::GetSessionId() const {
  std::shared_lock lock(lock_);
  return session_id_;
}

std::string Analytics::GetMachineId() const {
  std::shared_lock lock(lock_);
  return machine_id_;
}

}  // namespace core

// These free functions forward to the one Analytics object, which is created by whichever call
// comes first.
bool Analytics_SendEvent(const char* name, void* dictionary) {
  return core::Analytics::Get().SendEvent(name, dictionary);
}

bool Analytics_SendEventMultiple(void* list) { return core::Analytics::Get().SendEventMultiple(list); }

bool Analytics_Extend(void* properties) {
  core::Analytics::Get().Extend(properties);
  return true;
}

bool Analytics_SetKey(const char* key) {
  core::Analytics::Get().SetKey(key);
  return true;
}

bool Analytics_SetEndpoint(const char* endpoint) {
  core::Analytics::Get().SetEndpoint(endpoint);
  return true;
}

bool Analytics_SetEnabled(bool enabled) {
  core::Analytics::Get().SetEnabled(enabled);
  return true;
}

std::string Analytics_GetSessionId() { return core::Analytics::Get().GetSessionId(); }

std::string Analytics_GetMachineId() { return core::Analytics::Get().GetMachineId(); }
