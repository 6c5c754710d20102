// core::NetworkLog: every finished web request of the process in an HTTP
// Archive file (HAR 1.2) beside the log (its path with the extension "har"),
// switched on by the switch "har" ("--har=N": N blanks per depth and a line
// per member; without a number each entry is one line). Push takes the
// entry's text at once (core/web/har-entry.h: no secrets in it); a batch
// of pending entries is written 3 s after the first of them on a writer
// thread of its own, so the file is a complete JSON document after every
// batch. With the log's append flag a file ending in the footer is
// continued; any other file (cut, foreign) begins anew (ERROR).
//
// Threading: Push on any thread that has an event queue (else the global
// queue runs the batch); one writer at a time. Flush after the request
// pool's Shutdown writes what is pending and waits for the writer (5 s at
// most).
#pragma once

#include <future>
#include <mutex>
#include <string>
#include <vector>

namespace core {

class WebRequest;

class NetworkLog {
 public:
  static NetworkLog& Get();

  bool IsEnabled() const { return enabled_; }
  // Appends the request's entry (nothing unless enabled).
  void Push(const WebRequest& request);

  // Pushes the held request when it goes out of scope, unless PushNow did.
  class ScopedPush {
   public:
    explicit ScopedPush(const WebRequest* request) : request_(request) {}
    ~ScopedPush() { PushNow(); }
    ScopedPush(const ScopedPush&) = delete;
    ScopedPush& operator=(const ScopedPush&) = delete;
    void PushNow();

   private:
    const WebRequest* request_;
  };
  ScopedPush PushOnExit(const WebRequest* request) { return ScopedPush(request); }

  void SetCreatorName(const char* name);
  void SetCreatorVersion(const char* version);

  // Writes the pending entries now and waits for the writer (5 s at most).
  void Flush();
  // Reads the switches and the append flag again, as on first use (after a
  // Flush); for hosts that start the core more than once, and tests.
  void Reset();

  NetworkLog(const NetworkLog&) = delete;
  NetworkLog& operator=(const NetworkLog&) = delete;

 private:
  NetworkLog();
  ~NetworkLog() = delete;

  static bool BatchEvent(void* user, void* data);
  void StartBatch(bool wait_for_writer);
  void WriteBatch(const std::string& header, std::vector<std::string> entries);
  std::string Header() const;

  std::mutex mutex_;
  std::string creator_name_;
  std::string creator_version_;
  std::vector<std::string> pending_;
  std::future<void> writer_;
  double interval_ = 3;
  bool continuing_ = false;  // writer thread only, while it runs
  bool enabled_ = false;
  bool scheduled_ = false;
  int indent_ = -1;
};

}  // namespace core
