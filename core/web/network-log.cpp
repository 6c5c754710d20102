/*
 * Collects finished requests and writes them to the HAR file in batches, so that callers do no
 * file work. Push adds an entry's text to pending_ and schedules one timer event; the event runs
 * StartBatch, which moves the collected texts into an async task running WriteBatch. Flush takes
 * the same path without waiting for the timer. mutex_ guards the pending list, the creator names
 * and writer_; WriteBatch takes no lock and works on its own header and entries.
 */
#include "core/web/network-log.h"

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>

#include "core/runtime/cmdline.h"
#include "core/runtime/debug.h"
#include "core/runtime/log.h"
#include "core/runtime/time.h"
#include "core/threads/eventqueue.h"
#include "core/threads/thread.h"
#include "core/web/diagnostics-file.h"
#include "core/web/har-entry.h"

namespace core {

namespace {

// Closes what Header opens. WriteBatch looks for these exact bytes at the end of an existing file
// and overwrites them, so the two texts must change together.
constexpr std::string_view kFooter = "\n    ]\n  }\n}\n";
constexpr int kFlushWaitSeconds = 5;

// A batch event on the calling thread's queue; the global queue for a
// thread without one.
void ScheduleBatch(void* user, double delay, EventFunction function) {
  EventQueue* queue = Thread_GetEventQueue(Thread_GetCurrentId());
  EventQueue_AddDelay(queue, user, delay, nullptr, 0, function);
  if (queue != nullptr) EventQueue_Release(&queue);
}

}  // namespace

NetworkLog& NetworkLog::Get() {
  static NetworkLog* log = new NetworkLog();
  return *log;
}

NetworkLog::NetworkLog() { Reset(); }

void NetworkLog::Reset() {
  std::lock_guard lock(mutex_);
  enabled_ = CommandLine_IsFieldSet(nullptr, "har");
  indent_ = -1;
  const std::string value = CommandLine_GetFieldByName(nullptr, "har", 0).value_or("");
  // Only a leading digit sets the indent, so "-1" keeps one line per entry. Base 0 reads "0x10" as
  // 16 and "010" as 8.
  if (!value.empty() && value[0] >= '0' && value[0] <= '9') {
    indent_ = static_cast<int>(std::strtol(value.c_str(), nullptr, 0));
  }
  continuing_ = (Debug_Flags() & kDebugFlagAppend) != 0;
  pending_.clear();
  scheduled_ = false;
}

// Reads the creator names without locking: the caller must hold mutex_, as StartBatch does.
std::string NetworkLog::Header() const {
  std::string name;
  std::string version;
  HarEntry_AppendString(&name, creator_name_);
  HarEntry_AppendString(&version, creator_version_);
  return "{\n  \"log\":{\n    \"version\":\"1.2\",\n    \"creator\":{\n      \"name\":" + name +
         ",\n      \"version\":" + version + "\n    },\n    \"pages\":[],\n    \"entries\":[";
}

void NetworkLog::SetCreatorName(const char* name) {
  std::lock_guard lock(mutex_);
  creator_name_ = name != nullptr ? name : "";
}

void NetworkLog::SetCreatorVersion(const char* version) {
  std::lock_guard lock(mutex_);
  creator_version_ = version != nullptr ? version : "";
}

void NetworkLog::Push(const WebRequest& request) {
  if (!enabled_) return;
  std::string text = HarEntry_Text(HarEntry_FromRequest(request, Time_GetCurrentEncodedGMT()), indent_);
  std::lock_guard lock(mutex_);
  pending_.push_back(std::move(text));
  // One event serves the whole batch: pushes at 0, 1 and 2 s are written together at 3 s.
  if (scheduled_) return;
  scheduled_ = true;
  ScheduleBatch(this, interval_, BatchEvent);
}

void NetworkLog::ScopedPush::PushNow() {
  if (request_ == nullptr) return;
  NetworkLog::Get().Push(*request_);
  request_ = nullptr;
}

bool NetworkLog::BatchEvent(void* user, void*) {
  static_cast<NetworkLog*>(user)->StartBatch(false);
  return true;
}

void NetworkLog::StartBatch(bool wait_for_writer) {
  std::unique_lock lock(mutex_);
  if (pending_.empty()) {
    scheduled_ = false;
    return;
  }
  if (writer_.valid() && writer_.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
    // The timer path does not block its event queue but tries again later. scheduled_ stays true,
    // so Push adds no second event meanwhile.
    if (!wait_for_writer) {
      ScheduleBatch(this, interval_, BatchEvent);
      return;
    }
    writer_.wait_for(std::chrono::seconds(kFlushWaitSeconds));
  }
  scheduled_ = false;
  std::vector<std::string> batch;
  batch.swap(pending_);
  writer_ = std::async(std::launch::async, [this, header = Header(), batch = std::move(batch)]() mutable {
    WriteBatch(header, std::move(batch));
  });
}

void NetworkLog::Flush() {
  StartBatch(true);
  std::lock_guard lock(mutex_);
  // Also waits for a batch started earlier when nothing was pending. Holding the mutex here cannot
  // stall the writer, which does not take it.
  if (writer_.valid()) writer_.wait_for(std::chrono::seconds(kFlushWaitSeconds));
}

void NetworkLog::WriteBatch(const std::string& header, std::vector<std::string> entries) {
  const std::string path = Log_GetFilename("har");
  bool continuing = continuing_ && access(path.c_str(), F_OK) == 0;
  const int file = webget::DiagnosticsFileOpen(path, !continuing);
  if (file < 0) {
    LOG_ERROR("NetworkLog: cannot open file %s for writing", path.c_str());
    return;
  }
  if (continuing) {
    // Only a file that ends in our footer is continued; anything else (a
    // file cut at exit, a foreign one) would not stay JSON.
    char tail[kFooter.size()];
    // In a file shorter than the footer this seek fails, and the file begins anew. After a match
    // the last seek returns to the footer's start, so the new entries overwrite it.
    const off_t at = lseek(file, -static_cast<off_t>(kFooter.size()), SEEK_END);
    if (at < 0 || read(file, tail, sizeof tail) != static_cast<ssize_t>(sizeof tail) ||
        std::string_view(tail, sizeof tail) != kFooter || lseek(file, at, SEEK_SET) != at) {
      LOG_ERROR("NetworkLog: %s does not end in the log's footer; it begins anew", path.c_str());
      continuing = false;
      // Truncating does not move the file offset; without the seek the header would land behind a
      // gap of zero bytes.
      if (ftruncate(file, 0) != 0 || lseek(file, 0, SEEK_SET) != 0) {
        LOG_ERROR("NetworkLog: cannot open file %s for writing", path.c_str());
        close(file);
        return;
      }
    }
  }
  std::string text;
  if (!continuing) text = header;
  for (size_t i = 0; i < entries.size(); ++i) {
    // A continued file already holds an entry, since StartBatch passes no empty batch, so even the
    // first new one needs a comma: ",a,b" there, "a,b" after a header.
    if (continuing || i > 0) text += ',';
    text += entries[i];
  }
  text += kFooter;
  if (!webget::DiagnosticsFileWrite(file, text)) LOG_ERROR("NetworkLog: cannot write %s", path.c_str());
  close(file);
  // Later batches extend this file even without the append flag.
  continuing_ = true;
}

}  // namespace core
