// core::WebPool: the process-wide scheduler of every core::WebRequest
// transfer. It owns one libcurl multi handle and does all transfer work on
// the main thread; a background thread ("WebPool::Poll") only waits on the
// transfers' sockets and timers and then posts a processing pass to the
// main thread's event queue (after a pass that received only a few bytes,
// 2 ms later, so that passes over a distant link take many packets at
// once). For every finished transfer the pool decides between redirect,
// next proxy, error report and completion. Transfers to a host that agreed
// on HTTP/2 (TLS with ALPN) run as streams of its connections.
//
// Limits: the stored 5 hosts and 6 connections per host take effect only
// when a setter runs; until then the library's defaults apply. A read meter
// (SetReadMeter) with a bandwidth limit makes the pool hold off transfer
// work until the bytes reported fit the limit.
//
// Lifetime: created on first use; Shutdown must run before the process
// ends once requests were processed (destruction otherwise is fatal).
//
// Threading: every call but the poll thread's own work is main-thread only
// (fatal otherwise). Multi-handle calls never overlap: the poll thread waits
// only while no pass runs, and both sides meet under the pool's mutex.
#pragma once

#include <curl/curl.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "core/aio/meter.h"

namespace core {

class WebRequest;
class WebAuthenticate;

class WebPool {
 public:
  static WebPool& Get();

  // Queues a request, its handle prepared for the attempt (without waiting
  // for a poll to end); false when it is queued already or running, or the
  // library refuses its handle (a URL it cannot use).
  bool RequestAdd(WebRequest* request);
  // Withdraws a request that is not done: out of the queues, out of the
  // multi handle and reset.
  void RequestRemove(WebRequest* request);
  // Values below 1 are refused (false).
  bool SetMaxHosts(int hosts);
  bool SetMaxConnectionsPerHost(int connections);
  int GetMaxHosts() const { return max_hosts_; }
  int GetMaxConnectionsPerHost() const { return max_connections_per_host_; }
  // True once SetMaxConnectionsPerHost put its limit in force (before, the
  // library opens as many connections to a host as it has transfers).
  bool HostConnectionsLimited() const { return host_connections_limited_; }
  // The meter whose bandwidth limit throttles downloads; null for none.
  void SetReadMeter(Meter* meter);
  Meter* GetReadMeter() const { return read_meter_; }
  // Whether the poll thread of a pool with nothing to transfer (nothing
  // running or queued, no timer of the library's) waits until new work
  // wakes it instead of passing once a second; off by default. Main thread.
  void SetSleepWhenIdle(bool sleep);
  // One processing pass (main thread).
  void Process();
  // Any thread: the poll thread passes at once (also out of its wait after
  // a pass that received little), so that a transfer paused by its receive
  // window looks again whether it may resume and new work starts.
  void Wake();
  static bool ProcessEvent(void* user);
  // Stops the poll thread, drops pending passes and queued requests.
  void Shutdown();
  // Logs and announces ("WebGetConnection"/"Error") a failed request; false
  // when it did not fail.
  bool RequestMaybeRaiseError(WebRequest* request);

  // A response cache item was committed or invalidated: requests waiting
  // for one are looked up again on the next pass (which this wakes).
  void CacheChanged();

  // Requests in the pool at the last pass (running and queued).
  int GetCount() const { return count_; }
  // The time before which no transfer work is done (monotonic seconds).
  double GetHoldOff() const { return hold_off_.load(); }
  CURLM* multi() const { return multi_; }

  ~WebPool();
  WebPool(const WebPool&) = delete;
  WebPool& operator=(const WebPool&) = delete;

 private:
  WebPool();

  void StartPollIfNeeded();
  void StopPoll();
  static void* PollThread(void* user);
  static void WakeOnProxyAnswer(void* user);
  void Poll();
  void PostLocked();
  void PassDone();
  bool Admit();
  bool RequestProcess(WebRequest* request);
  // The credential round trip of a 401 or 407: observes the broker's answer
  // for the holder and raises the request; false (with 981 or 982 in
  // `code`, or 0 once the round trips are used up) when none was raised.
  bool RequestAuthenticate(WebRequest* request, WebAuthenticate* holder, int* code);
  static bool ChallengeResponse(void* user, const char* type, const char* notification, const char* sender,
                                void* answer);
  // Sends the request again with the answer's credentials, or ends it with
  // 972 when the answer was cancelled or lacks them.
  bool ChallengeResponseServer(WebRequest* request, const char* holder_id, void* answer);
  bool LookUp();
  void Complete(WebRequest* request);
  bool IsQueued(WebRequest* request) const;

  int max_hosts_ = 5;
  int max_connections_per_host_ = 6;
  bool host_connections_limited_ = false;
  int count_ = 0;
  CURLM* multi_ = nullptr;
  std::vector<WebRequest*> lookup_queue_;
  std::vector<WebRequest*> cache_waiting_;  // waiting for another request's cache item
  std::atomic<bool> cache_changed_{false};
  std::vector<WebRequest*> admission_queue_;
  std::vector<WebRequest*> running_;
  WebRequest* completing_ = nullptr;
  Meter* read_meter_ = nullptr;
  std::atomic<double> hold_off_{0};  // written by passes, read by the poll thread

  void* thread_ = nullptr;
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  // The poll thread's waits: `condition_` for the gathering and hold-off
  // waits, which a wake ends; `pass_condition_` for the end of the pass it
  // posted, which only the pass (or a stop) ends, so that a wake during a
  // pass costs the waiting poll thread no switch.
  std::condition_variable condition_;
  std::condition_variable pass_condition_;
  bool pass_done_ = true;
  // A wake's byte is on its way to the poll thread: set by the wake that
  // wrote it, cleared once a poll has returned.
  std::atomic<bool> wake_pending_{false};
  std::atomic<bool> all_paused_{false};
  std::atomic<bool> sleep_when_idle_{false};
  // Written by each pass's end under mutex_: nothing runs or waits in a queue.
  bool idle_ = false;
  std::atomic<bool> gather_{false};      // the last pass received a few bytes only
  std::atomic<bool> gather_cut_{false};  // Wake ran since the last pass began
  bool must_shutdown_ = false;
};

}  // namespace core
