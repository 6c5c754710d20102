// core::WebPool: the process-wide scheduler of every core::WebRequest
// transfer. It owns one libcurl multi handle, driven by the library's
// socket interface: the library names the sockets it waits on and the time
// of its next timer, the pool arms those sockets on a poller of its own,
// and all transfer work happens on the main thread, for the sockets found
// ready only (no pass looks at every transfer's connection). A background
// thread ("WebPool::Poll") only waits on that poller and the timer and
// posts a processing pass to the main thread's event queue; it never
// touches the multi handle. A socket reports once and stays quiet until
// the pass that acted on it arms it again, so a readable socket waiting
// for its pass never spins the poll thread. After a pass that received
// only a few bytes, the poll thread lets 2 ms pass before it posts the
// next one, so that passes over a distant link take many packets at once.
// From the first request to Shutdown a pass comes at least once a second
// (every 100 ms while a transfer is paused), whether or not anything is
// ready.
// For every finished transfer the pool decides between redirect, next
// proxy, error report and completion. Transfers to a host that agreed on
// HTTP/2 (TLS with ALPN) run as streams of its connections.
//
// Limits: the stored 5 hosts and 6 connections per host take effect only
// when a setter runs; until then the library's defaults apply. A read meter
// (SetReadMeter) with a bandwidth limit makes the pool hold off transfer
// work until the bytes reported fit the limit.
//
// Lifetime: created on first use; Shutdown must run before the process
// ends once requests were processed (destruction otherwise is fatal).
//
// Threading: Wake and CacheChanged may be called from any thread; every
// other call is main-thread only (fatal otherwise, but for the getters and
// SetReadMeter, which start-up code sets before a main thread is named).
// The poll thread shares with the main thread only the ready sockets
// (under the pool's lock), the timer's time and the wake marks (atomics).
#pragma once

#include <curl/curl.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <vector>

#include "core/aio/meter.h"

struct PlatformPoller;

namespace core {

class WebRequest;
class WebAuthenticate;

class WebPool {
 public:
  static WebPool& Get();

  // Queues a request, its handle prepared for the attempt; false when it is
  // queued already or running, or the library refuses its handle (a URL it
  // cannot use). A pass admits it.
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
  // Any thread: a pass is posted to the main thread (one for a burst of
  // wakes), and a gathering wait of the poll thread ends, so that a
  // transfer paused by its receive window or its observer looks again
  // whether it may resume and new work starts. Nothing before the first
  // request or after Shutdown.
  void Wake();
  static bool ProcessEvent(void* user);
  // Stops the poll thread, drops pending passes and queued requests.
  void Shutdown();
  // Logs and announces ("WebGetConnection"/"Error") a failed request; false
  // when it did not fail.
  bool RequestMaybeRaiseError(WebRequest* request);

  // Any thread: a response cache item was committed or invalidated;
  // requests waiting for one are looked up again on the next pass (which
  // this wakes).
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
  // A socket the library waits on: the interest it named and whether that
  // interest is armed on the poller. Its poller events carry `generation`
  // beside the descriptor, so that an event for a socket closed since (its
  // number taken by a new one) is told apart.
  struct Socket {
    uint32_t generation = 0;  // 0: not a socket of the library's
    unsigned interest = 0;    // kPoller* bits
    bool armed = false;
    bool added = false;       // on the poller
  };
  struct Ready {
    void* token;
    unsigned bits;
  };

  WebPool();

  void StartPollIfNeeded();
  void StopPoll();
  static void* PollThread(void* user);
  static void WakeOnProxyAnswer(void* user);
  void Poll();
  // Posts a pass unless one is posted and not yet begun. Any thread.
  void Post();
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

  // The library's socket and timer callbacks (main thread, inside a multi
  // call).
  static int SocketCallback(CURL* easy, curl_socket_t socket, int what, void* user, void* socket_user);
  static int TimerCallback(CURLM* multi, long milliseconds, void* user);
  void Arm(int descriptor);
  // The socket actions of one pass: the sockets the poll thread found
  // ready, then the timer while it is due; then the finished transfers.
  void ActOnReadySockets();
  void RunDueTimer();
  void FinishTransfers();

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

  // Main thread: the library's sockets by descriptor, the ready events a
  // pass takes (swapped with ready_ under the lock, capacity kept).
  PlatformPoller* poller_ = nullptr;
  std::vector<Socket> sockets_;
  uint32_t next_generation_ = 1;
  std::vector<Ready> acting_;

  void* thread_ = nullptr;
  std::atomic<bool> started_{false};  // a poll thread runs: wakes post passes
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::vector<Ready> ready_;  // under mutex_: events the next pass acts on
  // The gathering and hold-off waits of the poll thread, which a wake ends.
  std::condition_variable condition_;
  // The library's timer: the steady-clock nanosecond it is due at, or -1.
  // The poll thread wakes for it only while no pass is posted (a pass runs
  // a due timer itself), and a sooner timer set while the poll thread
  // waits longer wakes it (`poll_until_`: where its wait ends).
  std::atomic<int64_t> timer_due_{-1};
  std::atomic<int64_t> poll_until_{INT64_MAX};
  std::atomic<bool> pass_posted_{false};  // set by Post, cleared when the pass begins
  std::atomic<bool> paused_{false};      // a running transfer is paused
  bool in_pass_ = false;                 // main thread: a pass runs
  // The interactive host's choice (SetSleepWhenIdle), and whether the last
  // pass left nothing running or queued: then the poll thread waits for a
  // socket, a timer or a wake alone.
  std::atomic<bool> sleep_when_idle_{false};
  std::atomic<bool> idle_{false};
  std::atomic<bool> gather_{false};      // the last pass received a few bytes only
  std::atomic<bool> gather_cut_{false};  // Wake ran since the last pass began
  std::atomic<bool> must_shutdown_{false};
};

}  // namespace core
