// core::Analytics: the process-wide collector of usage events. Any thread
// hands it a named event with a Dictionary of properties; the event is
// stamped with the machine and session ids and queued (at most "maxEvents";
// beyond that the oldest of the same name, else the oldest, is dropped).
// The main thread's Process decides when a batch is due; a sender thread of
// its own then posts up to "maxSendEvents" queued events as one JSON array
// to the endpoint, with the key in "X-Api-Key", on its own libcurl multi
// handle. A failed batch stays marked and is sent again, byte for byte,
// after a growing delay (0, 15 s, 30 s, ... capped by the send interval);
// nothing queued is lost within the queue bound, but nothing outlives the
// process either: Shutdown names what it could not send.
//
// The send fails on redirects other than 307 (a POST turned into a GET would
// count as sent), on 401 and 407 (no credential round trip off the main
// thread) and after 30 s. Nothing is sent without key, endpoint and enabled.
//
// Threading: SendEvent, SendEventMultiple, EventFilter, Dump, Extend and the
// id getters from any thread; the rest is for the main thread. The queue,
// the filter lists, the global properties, key and endpoint are guarded by
// one shared mutex; counters are atomics.
#pragma once

#include <curl/curl.h>

#include <atomic>
#include <deque>
#include <future>
#include <list>
#include <memory>
#include <shared_mutex>
#include <string>
#include <utility>
#include <vector>

#include "core/aio/meter.h"
#include "core/runtime/core-class.h"

namespace core {

class WebRequest;

class Analytics {
 public:
  // The singleton, constructed on first use; it lives until process exit.
  static Analytics& Get();

  // The instance id (the handle header's; scripts address it with it).
  const char* GetInstanceId() const { return header_.id; }

  // Endpoint default, ids, the request and, with the switch
  // "debuganalytics", the "analytics.yaml" copy beside the log.
  bool Startup();
  // Flushes (waiting), names what is left in an ERROR, empties the queue,
  // clears key and endpoint and releases what Startup made.
  bool Shutdown();
  // The "analytics." keys of a configuration; the filter lists are dropped
  // first. True.
  bool LoadConfigFromDictionary(void* config);

  // Whether an event of this name may be recorded: include patterns are
  // exceptions to the exclude patterns (wildcards, without case).
  bool EventFilter(const char* name);
  // Queues an event; false when disabled or filtered. `properties` may be null.
  bool SendEvent(const char* name, void* properties);
  // SendEvent with the caller's reference handed over (*properties is null
  // afterwards, also when the event is not taken): through
  // Dictionary_HandOver, a tree only the caller holds becomes the queued
  // event itself instead of a copy of it.
  bool SendEventTaking(const char* name, void** properties);
  // SendEvent for every Dictionary item of the list with a string "event".
  bool SendEventMultiple(void* list);
  // Appends a copy of every queued event (with the global properties) to `list`.
  bool Dump(void* list);
  // What a caller holds of the queue's JSON text (below): the serial and
  // text length of each event in it, in order, and what the texts were
  // written under. A new mark holds nothing.
  struct JsonMark {
    std::deque<std::pair<uint64_t, size_t>> events;
    int64_t globals = -1;
    int64_t stamp = 0;
  };
  // The queue's JSON text holds every queued event as Dump would append
  // it, in compact JSON, each followed by a comma. DumpJson brings the
  // caller's copy from `mark` to now: with `*whole` true, `*text` is the
  // whole text; otherwise the copy loses `*drop` bytes at its front and
  // gains `*text` at its end (events that left the queue's front, events
  // added since). Each event's text is written once and kept while the
  // global properties stay the same and, when there are any (they are
  // expanded into every event), while `expansion_stamp` does: the caller's
  // count of changes to what macro expansion reads. True.
  bool DumpJson(JsonMark* mark, int64_t expansion_stamp, bool* whole, size_t* drop, std::string* text);
  // The crash keys of an event ("event", "format", "session", "appVersion",
  // "os", "osVersion", "analytics").
  bool FillCrashEvent(const char* format, const char* version, void* event);

  // The main thread's pass: false without key, endpoint or enabled;
  // otherwise starts a send when due and answers whether events are queued
  // or a send runs. While a retry time lies ahead only Flush sends.
  bool Process();
  // With key, endpoint and enabled: sends now (and with `wait` waits for the
  // send); whether the queue is empty.
  bool Flush(bool wait);
  // Waits until a running send has ended (no new one starts).
  void WaitSend();
  // Empties the queue, drops the batch in flight (a running send is
  // stopped) and zeroes the counters.
  void Clear();

  void Extend(void* properties);
  void SetKey(const char* key);
  void SetEndpoint(const char* endpoint);
  // False also empties the queue as Clear does.
  void SetEnabled(bool enabled);
  bool IsEnabled() const { return enabled_.load(); }
  std::string GetSessionId() const;
  std::string GetMachineId() const;
  // A copy of the global properties (the caller releases it).
  void* CopyGlobalProperties();

  // When Process next has work (Time_GetCurrent's clock): at once while a
  // send is out, else the retry or send time of a queued batch; infinity
  // when nothing is queued or nothing can be sent. Main thread.
  double NextProcessTime();
  // Queued events; queue changes so far (added, dropped, sent, cleared).
  size_t GetQueueSize();
  int64_t GetQueueChangeCount() const { return queue_changes_.load(); }
  int GetSendAttempts() const { return send_attempts_.load(); }
  int GetLastError() const { return last_error_.load(); }
  int GetFailures() const { return failures_.load(); }
  // Monotonic seconds before which a failed batch is not sent again; 0 none.
  double GetRetryTime() const { return retry_time_.load(); }

  // Parent of the request's meter.
  MeterRW& meter() { return meter_; }

  Analytics(const Analytics&) = delete;
  Analytics& operator=(const Analytics&) = delete;

 private:
  struct QueuedEvent {
    void* dictionary;
    std::string name;
    bool marked;
    uint64_t serial;  // in queue order, never reused
    // DumpJson's text of the event and what it was written under.
    std::string json = {};
    int64_t json_globals = -1;
    int64_t json_stamp = 0;
  };

  Analytics();
  ~Analytics() = delete;

  bool CanSend();
  bool SendRequest(bool wait);
  void CollectSender();
  void StopSender();
  void RequestWorker();
  void BuildBatch();
  bool SendBatch();
  void ClearLocked();
  void DropLocked(std::list<QueuedEvent>::iterator it);
  // Stamps the event (owned) and queues it.
  bool QueueEvent(const char* name, void* event);
  void MergeGlobalLocked(void* event, int flags);
  void ExcludeLocked(const char* name);

  ClassStruct header_;
  int send_interval_;
  int max_events_;
  int max_send_events_;
  WebRequest* request_ = nullptr;
  CURLM* multi_ = nullptr;
  void* global_properties_ = nullptr;
  int64_t global_changes_ = 0;  // under lock_
  uint64_t next_serial_ = 0;    // under lock_
  MeterRW meter_;
  void* include_events_ = nullptr;
  void* exclude_events_ = nullptr;
  std::string batch_buffer_;
  int debug_file_ = -1;
  std::atomic<int> send_attempts_{0};
  std::atomic<int> last_error_{0};
  std::atomic<int> failures_{0};
  std::atomic<double> retry_time_{0};
  std::atomic<int64_t> queue_changes_{0};
  bool in_flight_ = false;  // sender thread (and main while none runs)
  double next_send_time_;
  std::list<QueuedEvent> queue_;
  mutable std::shared_mutex lock_;
  std::future<void> sender_;
  std::atomic<bool> stop_{false};
  std::string endpoint_;
  std::string key_;
  std::string machine_id_;
  std::string session_id_;
  bool over_limit_warned_ = false;
  std::atomic<bool> enabled_{true};
  bool verbose_ = false;
  bool started_ = false;
};

}  // namespace core

// The singleton's operations, as scripts and other subsystems call them.
bool Analytics_SendEvent(const char* name, void* dictionary);
bool Analytics_SendEventMultiple(void* list);
// Merges `properties` (overwriting) into the global properties added to
// every event under "analytics". True.
bool Analytics_Extend(void* properties);
bool Analytics_SetKey(const char* key);
bool Analytics_SetEndpoint(const char* endpoint);
bool Analytics_SetEnabled(bool enabled);
std::string Analytics_GetSessionId();
std::string Analytics_GetMachineId();
