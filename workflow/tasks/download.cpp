// The Download task: one URL fetched into a file on the main thread's request
// pool. A partial file is first measured against the server by a probe (HEAD,
// else GET, aborted after its headers), which decides between resuming,
// starting again and finishing at once; failed attempts are retried after
// 0, 15, 30, 60 ... 3840 s; a status record goes out at most once a second;
// "Pause", "Resume" and "Skip" arrive as "Task" (task sender) or "Download"
// (handler sender) notifications.
//
// The file name taken from the URL is decoded, so it must be one safe
// file-name component ("%2e%2e%2f" would climb out of the folder); the
// request's writer never opens its file through a link.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <string>

#include "core/core.h"
#include "core/data/dictionary.h"
#include "core/files/path-fs.h"
#include "core/files/path.h"
#include "core/platform/platform-error.h"
#include "core/platform/platform-file.h"
#include "core/runtime/time.h"
#include "core/web/url.h"
#include "core/web/webget-errors.h"
#include "core/web/webget-headers.h"
#include "core/web/webrequest.h"
#include "workflow/app/workflow-app.h"
#include "workflow/task/task-request.h"
#include "workflow/tasks/handler.h"
#include "workflow/tasks/tasks.h"

namespace {

// Given to the handler when it is made and compared again in Self, so a callback's user pointer is
// checked before it is used as a Download.
constexpr uint32_t kDownloadTaskTag = 0xd518cae0;
// Size of both speed rings. The literal 11 in UpdateStatus depends on it: sample_count must stop
// growing at 12.
constexpr int kSpeedSamples = 12;

// The server's length as a response states it: the Content-Range end plus
// one when the range decodes with a known end, else the content length.
int64_t ResponseLength(core::WebRequest* request) {
  // A resumed response counts only the rest of the file as its content length. For "bytes
  // 500-999/1000" the content length is 500, but the range end gives 999 + 1 = 1000, the size of
  // the whole file. A negative result means the length is unknown.
  int64_t first = 0, last = -1;
  if (WebGet_HeaderDecodeContentRange(request->GetResponseHeaders(), &first, &last) && last >= 0) return last + 1;
  return request->GetContentLength();
}

struct Download;

// The probe of a partial file: its own request, aborted once the headers
// have told the length (and the time).
class DownloadInspector : public core::WebRequest::Observer {
 public:
  explicit DownloadInspector(Download* download) : download_(download) {}
  ~DownloadInspector() = default;
  // A new probe of `url`; false when it cannot be queued.
  bool InspectSource(const std::string& url, bool head, bool allow_resume, const core::Printable* parent);
  // The probe once more, as GET.
  bool InspectSource();
  // A borrowed pointer, good until a probe of a new URL replaces the request or the inspector is
  // destroyed.
  core::WebRequest* probe() const { return probe_.get(); }

  bool ResponseHeaderDone(core::WebRequest* request, int status) override;
  void RequestDone(core::WebRequest* request) override;

 private:
  bool Queue();

  // The download owns this inspector, so the pointer stays good for as long as the inspector
  // lives.
  Download* download_;
  std::unique_ptr<core::WebRequest> probe_;
};

// The download's own transfer reports its headers here (a member, so the
// handler record itself stays a plain TaskHandler at the front).
class TransferObserver : public core::WebRequest::Observer {
 public:
  explicit TransferObserver(Download* download) : download_(download) {}
  ~TransferObserver() = default;
  bool ResponseHeaderDone(core::WebRequest* transfer, int status) override;

 private:
  Download* download_;
};

// State of one download task. OnProcess drives it: a positive retry_time means waiting, paused
// means held, and otherwise the request is either running or done and to be judged. The inspected
// flag tells SendRequest whether to probe or to transfer.
struct Download : TaskHandler {
  TransferObserver observer{this};
  // Made by the first start and reused for every attempt. It also carries the probe's outcome,
  // which InspectResult copies into it so that OnProcess has one place to look.
  std::unique_ptr<core::WebRequest> request;
  // Made when a partial file is first probed and kept across retries. Pausing drops it, and so
  // does a probe that cannot be queued.
  std::unique_ptr<DownloadInspector> inspector;
  // Size of the whole file: negative when the server did not tell it, 0 while nothing is known
  // yet.
  int64_t total_bytes = 0;
  // Bytes of the partial file to keep; 0 means the transfer starts from the beginning.
  int64_t existing_bytes = 0;
  std::string output_path;
  // Counts the retries scheduled since OnStart. Pausing and resuming do not set it back.
  int retry_count = 0;
  // A negative value means retries without limit.
  double retry_max = 3;
  // Clock time of the next attempt, or 0 when no retry is pending.
  double retry_time = 0;
  int64_t read_ring[kSpeedSamples] = {};
  int64_t write_ring[kSpeedSamples] = {};
  int64_t read_sum = 0, write_sum = 0;
  int read_position = 0, write_position = 0;
  // -1 makes the first status pass after a start or pause skip the averages; after that it counts
  // the samples in the rings, up to 12.
  int sample_count = -1;
  // UpdateStatus builds each record here and then syncs it into the published one, whose change
  // callbacks reveal whether anything differs.
  void* scratch = nullptr;
  void* published = nullptr;
  double next_status_time = 0;
  // interval_start opens the current span, running or paused; 0 means no span is open. Closed
  // spans are added to active_time or pause_time.
  double interval_start = 0, active_time = 0, pause_time = 0;
  int64_t complete_bytes = 0;
  std::string name;
  bool allow_skip = false, allow_head = true, paused = false, skipped = false, inspected = false,
       resume_allowed = true, status_changed = false, observing = false;

  Download() {
    scratch = Dictionary_Create();
    published = Dictionary_Create();
  }
  ~Download() {
    // The probe and the transfer go before the records their callbacks use.
    inspector.reset();
    request.reset();
    // The callbacks hold a pointer to this object, so they are taken off before the dictionaries
    // are released.
    Dictionary_SetItemValueChangeCallback(published, nullptr, nullptr);
    Dictionary_SetItemRemoveCallback(published, nullptr, nullptr);
    Dictionary_SetItemKeyChangeCallback(published, nullptr, nullptr);
    Dictionary_Release(&scratch);
    Dictionary_Release(&published);
  }

  bool ResponseHeaderDone(core::WebRequest* transfer, int status);
  void InspectResult(bool start_again);
};

Download* Self(void* user) { return TaskHandler_Check<Download>(user, kDownloadTaskTag); }

bool OnProcess(void* user, const char*, const char*, const char*, void*);

void Observe(Download* download, bool on) {
  // The flag keeps registration and removal in pairs, so callers may ask for the same state
  // repeatedly.
  if (on == download->observing) return;
  download->observing = on;
  if (on) {
    TaskHandler_ObserveProcess(download, TaskHandler_TaskId(download), OnProcess);
  } else {
    TaskHandler_Unobserve(download, TaskObserverKind::kProcess, nullptr, nullptr, TaskHandler_TaskId(download),
                          OnProcess);
  }
}

bool DownloadInspector::Queue() {
  if (probe_->Enqueue()) return true;
  return false;
}

bool DownloadInspector::InspectSource(const std::string& url, bool head, bool allow_resume,
                                      const core::Printable* parent) {
  probe_.reset(core::WebRequest::Create("downloadInspector", this, parent));
  probe_->SetUrl(url.c_str());
  probe_->SetAllowResume(allow_resume);
  probe_->type_ = head ? kWebGetRequestHead : kWebGetRequestGet;
  probe_->report_error_ = true;
  // With a compressed body the stated length would be that of the compressed data and could not be
  // compared with the file on disk.
  probe_->allow_gzip_ = false;
  return Queue();
}

// Needs an earlier probe, whose request and address it uses again.
bool DownloadInspector::InspectSource() {
  probe_->Dequeue();
  probe_->Reset(true);
  // ResponseHeaderDone detaches the observer when it reaches a verdict, so it has to be attached
  // again or this probe would never report.
  probe_->SetObserver(this);
  probe_->type_ = kWebGetRequestGet;
  probe_->report_error_ = true;
  probe_->allow_gzip_ = false;
  return Queue();
}

bool DownloadInspector::ResponseHeaderDone(core::WebRequest* request, int status) {
  // Other statuses give no verdict here; the request runs on and RequestDone reports it as it
  // ended.
  if (status < 200 || status > 299) return true;
  // Detached so that the abort below does not reach RequestDone and deliver a second verdict.
  request->SetObserver(nullptr);
  Task* task = download_->task;
  const int64_t length = ResponseLength(request);
  const std::string& path = download_->output_path;
  const bool exists = Path_Exists(path.c_str());
  const int64_t existing = download_->existing_bytes;
  bool start_again = false;
  if (length < 0) {
    Task_Log(task, "Content length unknown detected");
    // Without a length there is no telling whether the partial file is complete, so an existing
    // file is fetched from the start.
    start_again = exists;
  } else {
    Task_Log(task, "Content length detected %lliB", static_cast<long long>(length));
    if (existing == 0) start_again = true;
    // A local file of 600 bytes cannot be the beginning of a remote one of 500, so it is
    // discarded.
    if (existing > length) {
      Task_Log(task, "Output file too large (%lli > %lli)", static_cast<long long>(existing),
               static_cast<long long>(length));
      start_again = true;
    }
  }
  if (exists) {
    const std::optional<std::string> modified = request->GetResponseHeader("Last-Modified");
    // A missing header gives 0, which skips both time comparisons below.
    const double remote = modified ? Time_ParseStringEncoded(modified->c_str()) : 0;
    double local = 0;
    int error = 0;
    if (remote != 0 && Path_GetModifiedTime(path.c_str(), &local, &error)) {
      if (Task_GetBooleanArgument(task, "overwriteIfNewer", false) && remote > local) {
        Task_Log(task, "Remote is newer than local (%.0f > %.0f)", remote, local);
        start_again = true;
      }
      if (Task_GetBooleanArgument(task, "overwriteIfOlder", false) && remote < local) {
        Task_Log(task, "Remote is older than local (%.0f < %.0f)", remote, local);
        start_again = true;
      }
    }
  }
  // With resuming turned off, 300 of 1000 bytes are useless and the download starts again, while a
  // complete 1000 of 1000 is still accepted as it is.
  if (existing >= 1 && length >= 0 && length != existing && !request->GetAllowResume()) start_again = true;
  // The body is not wanted: the verdict aborts the probe's transfer.
  request->report_error_ = false;
  // This code is no failure: InspectResult passes it to the download's request, where OnProcess
  // takes it as "probe finished, decide now".
  request->SetErrorCode(kWebGetErrorRetry, 0);
  download_->InspectResult(start_again);
  return false;
}

// Reached only when the headers brought no verdict, so the probe failed or ended with a status
// outside 200 to 299. The partial file is kept for a later attempt.
void DownloadInspector::RequestDone(core::WebRequest*) { download_->InspectResult(false); }

// Turns the probe's result into the state of the main request. With 400 of 1000 bytes on disk,
// OnProcess sees the retry code and unequal sizes and resumes at 400; with 1000 of 1000 it
// finishes. Starting again sets the existing size to 0, so the whole file is fetched.
void Download::InspectResult(bool start_again) {
  core::WebRequest* probe = inspector->probe();
  if (start_again) {
    request->SetAllowResume(false);
    existing_bytes = 0;
    complete_bytes = 0;
  } else {
    complete_bytes = existing_bytes;
  }
  total_bytes = ResponseLength(probe);
  int code = 0, sub_code = 0;
  probe->GetErrorCode(&code, &sub_code);
  // A failed probe without a code failed by its status (a 404): the
  // attempt ends with that status as its code.
  if (code == 0 && !probe->IsOk()) code = probe->GetHttpCode() != 0 ? probe->GetHttpCode() : kWebGetErrorNetwork;
  request->SetErrorCode(code, sub_code);
  request->report_error_ = probe->report_error_;
  // The main request was never queued for this step. Marking it done is what makes OnProcess look
  // at the code on its next pass.
  request->SetIsDone();
  // Makes the next SendRequest transfer the file instead of probing again.
  inspected = true;
}

bool TransferObserver::ResponseHeaderDone(core::WebRequest* transfer, int status) {
  return download_->ResponseHeaderDone(transfer, status);
}

bool Download::ResponseHeaderDone(core::WebRequest* transfer, int status) {
  // The second probe is a GET, so the type test fails after it and another 401 is treated as an
  // ordinary failure. That keeps the two requests from restarting each other forever.
  if (status == 401 && inspector && inspector->probe()->type_ == kWebGetRequestHead) {
    // The server answers HEAD but not this GET: probe again with GET at the
    // address reached.
    inspected = false;
    transfer->report_error_ = false;
    transfer->SetErrorCode(kWebGetErrorRetry, 0);
    inspector->probe()->SetUrlAsGiven(transfer->GetUrl());
    return false;
  }
  // The transfer's own headers replace the length the probe found.
  total_bytes = ResponseLength(transfer);
  return true;
}

void PublishResponse(Download* download) {
  core::WebRequest* request = download->request.get();
  Task* task = download->task;
  void* record = Dictionary_Create();
  void* headers = Dictionary_AddDictionary(record, "#responseHeaders");
  WebGet_HeaderToDictionary(request->GetResponseHeaders(), headers, true);
  // The status line is the unnamed list the conversion adds first.
  std::string words[3];
  void* first = nullptr;
  void* status_line = nullptr;
  // Only an unnamed first item that is a container is taken as the status line; otherwise the
  // three words stay empty and the response code becomes 0.
  if (Dictionary_ItemGetFirst(headers, &first) && !Dictionary_ItemGetKey(headers, first) &&
      Dictionary_ItemGetDictionaryHandle(headers, first, &status_line)) {
    int index = 0;
    void* item = nullptr;
    for (bool more = Dictionary_ItemGetFirst(status_line, &item); more && index < 3;
         more = Dictionary_ItemGetNext(status_line, item, &item)) {
      const char* text = nullptr;
      int length = 0;
      if (Dictionary_ItemGetBufferPtr(status_line, item, &text, &length)) words[index] = std::string(text, length);
      ++index;
    }
    // Taken out so that the published headers hold named entries only.
    Dictionary_Remove(headers, &first);
  }
  Dictionary_SetStringByKey(record, "#responseVersion", words[0].c_str());
  Dictionary_SetIntByKey(record, "responseCode", std::strtol(words[1].c_str(), nullptr, 10));
  Dictionary_SetStringByKey(record, "responseMessage", words[2].c_str());
  Task_SetStatusWithDictionary(task, record);
  Dictionary_Release(&record);
}

// Count 0 gives 0, 1 gives 15, 2 gives 30 and 3 gives 60. The exponent stops at 8, so from count 9
// on the delay stays at 15 * 256 = 3840 s.
double RetryDelay(int count) { return count == 0 ? 0 : 15.0 * std::pow(2.0, std::min(count - 1, 8)); }

void UpdateStatus(Download* download, bool final_pass);

// Starts either a probe or the transfer, depending on the state. It returns false only when the
// transfer cannot be queued; the task is then already complete and the caller has to stop
// observing. A probe that cannot be queued still returns true, since OnProcess judges it.
bool SendRequest(Download* download) {
  CHECK_MAIN_THREAD();
  Task* task = download->task;
  core::WebRequest* request = download->request.get();
  request->Dequeue();
  request->Reset(true);
  request->SetOutputFileName(download->output_path.c_str());
  const bool skip_timestamp = Task_GetBooleanArgument(task, "skipTimestamp", false);
  if (skip_timestamp) Task_Log(task, "Server timestamps sync disabled");
  request->SetSkipTimestamp(skip_timestamp);
  // Drops the range of an earlier attempt; the resume branch below sets a new one.
  request->SetByteRange(-1, -1);
  if (!download->inspected) {
    // A file another user can have planted or can change is no part of
    // this download, whatever its size.
    const char* output = download->output_path.c_str();
    const int64_t size = Platform_IsPrivateFile(output) ? Path_GetFileSize(output) : 0;
    download->existing_bytes = size > 0 ? size : 0;
    // Nothing on disk means nothing to compare, so no probe is needed.
    if (download->existing_bytes < 1) download->inspected = true;
  }
  const double now = Time_GetCurrent();
  if (download->existing_bytes == 0) {
    download->inspected = true;
    download->active_time = download->pause_time = 0;
  } else if (!download->resume_allowed) {
    download->inspected = true;
    Task_Log(task, "Resume not supported");
    download->existing_bytes = 0;
    download->active_time = download->pause_time = 0;
  } else if (download->inspected) {
    Task_Log(task, "Resuming download from %lli", static_cast<long long>(download->existing_bytes));
    // With 400 bytes on disk the request asks for everything from offset 400, the first byte still
    // missing.
    request->SetByteRange(download->existing_bytes, 0);
    if (download->interval_start > 0) download->pause_time += now - download->interval_start;
  } else {
    bool queued = false;
    if (download->inspector) {
      download->inspector->probe()->SetAllowResume(request->GetAllowResume());
      // A later probe with the same inspector is a GET, even if the first one was a HEAD.
      queued = download->inspector->InspectSource();
    } else {
      download->inspector = std::make_unique<DownloadInspector>(download);
      queued = download->inspector->InspectSource(request->GetUrl(), download->allow_head,
                                                  request->GetAllowResume(), &request->printable());
    }
    if (!queued) {
      // The attempt ends with the probe's failure, which the retry rule
      // then judges like any other.
      int code = 0, sub_code = 0;
      download->inspector->probe()->GetErrorCode(&code, &sub_code);
      // Dropped so that the next attempt builds a new probe, which may use HEAD again.
      download->inspector.reset();
      request->SetErrorCode(code != 0 ? code : kWebGetErrorNetwork, sub_code);
      request->SetIsDone();
      download->interval_start = now;
      return true;
    }
  }
  download->interval_start = now;
  // Only the probe is under way now. The main request stays out of the queue until InspectResult
  // marks it done and OnProcess calls this method again.
  if (!download->inspected) {
    Task_Log(task, "Checking content length");
    return true;
  }
  Task_Log(task, "Saving to %s", download->output_path.c_str());
  // A transfer that cannot be queued ends the task at once, without going through the retry rule.
  if (!request->Enqueue()) {
    int code = 0, sub_code = 0;
    request->GetErrorCode(&code, &sub_code);
    Task_AddErrorFromCode(task, code != 0 ? code : kWebGetErrorNetwork, sub_code);
    Task_Complete(task, nullptr);
    return false;
  }
  return true;
}

// Used by OnStart and OnResume. It cancels a pending retry and clears the flags of the last
// attempt, so the file on disk is measured afresh, but it leaves retry_count alone.
void StartAttempt(Download* download) {
  download->retry_time = 0;
  download->resume_allowed = true;
  download->skipped = false;
  download->inspected = false;
  Task_ClearErrors(download->task);
  if (SendRequest(download)) Observe(download, true);
}

void StopRequest(Download* download) {
  // Observation ends first, so OnProcess does not judge a request that has just been reset.
  Observe(download, false);
  if (download->request) {
    download->request->Dequeue();
    download->request->Reset(true);
  }
}

void Finish(Download* download) {
  Task* task = download->task;
  if (download->interval_start > 0) download->active_time += Time_GetCurrent() - download->interval_start;
  // The span is closed here, so UpdateStatus does not add it a second time.
  download->interval_start = 0;
  std::string file = std::string(Path_ParseFilename(download->output_path, false));
  // The name in the address serves only when the output path yields none.
  if (file.empty() && download->request) file = std::string(Path_ParseFilename(download->request->GetUrl(), false));
  Task_SetStatusString(task, "outputPath", download->output_path.c_str());
  Task_SetStatusString(task, "outputFilename", file.c_str());
  Task_SetStatusString(task, "outputDirectory", std::string(Path_RemoveFilename(std::string_view(download->output_path))).c_str());
  // The final status has to go out before the task completes, and the request is reset last
  // because the status still reads its meters.
  UpdateStatus(download, true);
  Task_Complete(task, nullptr);
  StopRequest(download);
}

// Runs on each process notification while the download is observed. It looks for a pending retry
// first, then for a request still running, and only then judges a finished one.
bool OnProcess(void* user, const char*, const char*, const char*, void*) {
  Download* download = Self(user);
  Task* task = download->task;
  core::WebRequest* request = download->request.get();
  if (download->retry_time > 0) {
    if (Time_GetCurrent() < download->retry_time) return true;
    download->retry_time = 0;
    download->resume_allowed = true;
    download->skipped = false;
    download->inspected = false;
    Task_ClearErrors(task);
    // False means the task has already completed, so only the observation and the request remain
    // to be stopped.
    if (!SendRequest(download)) StopRequest(download);
    return true;
  }
  // The paused test matters because a paused request has been taken off the queue and must not be
  // judged as finished or failed.
  if (download->paused || !request->IsDone()) {
    UpdateStatus(download, false);
    return true;
  }
  bool finished = false;
  if (request->IsOk()) {
    // The network side is done but data is still being written; a later pass finishes the task.
    if (request->IsWritingFile()) return true;
    finished = true;
  } else {
    int code = 0, sub_code = 0;
    request->GetErrorCode(&code, &sub_code);
    // A failure without a code of its own is reported by its HTTP status, such as 404.
    if (code == 0) code = request->GetHttpCode();
    // Falls back to a full download at once, without delay and without using up a retry.
    // resume_allowed is then false, so a second refusal goes to the ordinary retry rule.
    if (code == kWebGetErrorRangeNotSupported && download->resume_allowed) {
      Task_Log(task, "Partial resume not supported due to no range request support");
      download->resume_allowed = false;
      if (!SendRequest(download)) StopRequest(download);
      return true;
    }
    if (code == kWebGetErrorRetry) {
      // Equal sizes mean the file on disk is already complete. Otherwise SendRequest goes on, with
      // the transfer or with another probe if the inspected flag was cleared.
      if (download->total_bytes == download->existing_bytes) {
        Task_Log(task, "File already exists at %s", download->output_path.c_str());
        finished = true;
      } else {
        if (!SendRequest(download)) StopRequest(download);
        return true;
      }
    } else {
      // The error stays on the task if this was the last attempt; a retry clears it before
      // sending.
      Task_AddErrorFromCode(task, code, sub_code);
      if (code == kWebGetErrorOS && Platform_ErrorNotEnoughSpace(sub_code)) {
        Task_Log(task, "Not enough disk space to retry");
        // With retry_max 3 the counts 0, 1 and 2 allow a retry after 0, 15 and 30 s, and count 3
        // ends the task, so there are at most four such attempts.
        finished = true;
      } else if (download->retry_max < 0 || download->retry_max > download->retry_count) {
        const double delay = RetryDelay(download->retry_count);
        Task_Log(task, "Waiting for retry %.02fs (%d/%d)", delay, download->retry_count,
                 static_cast<int>(download->retry_max));
        // Even a delay of 0 leaves retry_time positive, so the first retry starts on the next pass
        // and not inside this one.
        download->retry_time = Time_GetCurrent() + delay;
        download->retry_count++;
      } else {
        finished = true;
      }
    }
  }
  // Attempts that will be retried publish their response too; the early returns above do not.
  PublishResponse(download);
  if (finished) Finish(download);
  return true;
}

// Speed averages over the ring of the last 12 passes.
int64_t Sample(int64_t* ring, int64_t* sum, int* position, int count, int64_t value) {
  *sum += value - ring[*position];
  // The sum has already taken in the new value and let go of the one stored here, so the order of
  // the two lines matters.
  ring[*position] = value;
  *position = (*position + 1) % kSpeedSamples;
  // Divides by the samples taken so far, not by 12: speeds of 100 and 300 give 400 / 2 = 200. The
  // lower bound of 1 avoids a division by zero.
  return *sum / std::max(count, 1);
}

void UpdateStatus(Download* download, bool final_pass) {
  const double now = Time_GetCurrent();
  core::WebRequest* request = download->request.get();
  // The final pass ignores the one-second limit, so the last figures are not lost.
  if (!final_pass && now < download->next_status_time) return;
  if (final_pass && request) {
    request->network_meter().UpdateFinal();
    request->storage_meter().UpdateFinal();
  }
  // While paused, the name and the position keep their last values.
  if (!download->paused && request) {
    download->name = URL_DecodeString(URL_ParseFilename(request->GetUrl().c_str()));
    // Without a file position, complete_bytes keeps the figure set from the probe.
    if (const std::optional<int64_t> position = request->GetFilePosition()) download->complete_bytes = *position;
  }
  void* record = download->scratch;
  Dictionary_SetStringByKey(record, "task", TaskHandler_TaskId(download));
  if (!download->name.empty()) Dictionary_SetStringByKey(record, "name", download->name.c_str());
  Dictionary_SetBooleanByKey(record, "paused", download->paused);
  Dictionary_SetBooleanByKey(record, "active", !download->paused);
  Dictionary_SetBooleanByKey(record, "skipped", download->skipped);
  Dictionary_SetIntByKey(record, "totalBytes", download->total_bytes);
  Dictionary_SetIntByKey(record, "existingBytes", download->existing_bytes);
  const int64_t total = download->total_bytes, complete = download->complete_bytes;
  int64_t remaining = -1;
  // 250 of 1000 bytes give a progress of 0.25 and 750 remaining.
  if (total >= 1) {
    remaining = total - complete;
    Dictionary_SetFloatByKey(record, "progress", static_cast<double>(complete) / static_cast<double>(total));
    // A negative total means the length is unknown, so progress is -1 and only the byte count is
    // meaningful. A total of 0 sets no progress at all.
    Dictionary_SetIntByKey(record, "completeBytes", complete);
  } else if (total < 0) {
    Dictionary_SetIntByKey(record, "progress", -1);
    Dictionary_SetIntByKey(record, "completeBytes", complete);
  } else {
    Dictionary_SetIntByKey(record, "completeBytes", 0);
  }
  Dictionary_SetIntByKey(record, "remainingBytes", remaining);
  // An unknown length leaves remaining at -1, which also makes this false.
  Dictionary_SetBooleanByKey(record, "canPauseResume", remaining > 0);
  std::pair<int64_t, int64_t> usage{0, 0}, speed{0, 0}, max_speed{0, 0};
  std::pair<int64_t, int64_t> local_usage{0, 0}, local_speed{0, 0}, local_max{0, 0};
  if (request) {
    usage = request->network_meter().GetOverallUsage();
    speed = request->network_meter().GetCurrentBandwidth();
    max_speed = request->network_meter().GetMaxBandwidth();
    local_usage = request->storage_meter().GetOverallUsage();
    local_speed = request->storage_meter().GetCurrentBandwidth();
    local_max = request->storage_meter().GetMaxBandwidth();
  }
  Dictionary_SetIntByKey(record, "remoteReadBytes", usage.first);
  Dictionary_SetIntByKey(record, "remoteWriteBytes", usage.second);
  Dictionary_SetIntByKey(record, "remoteReadSpeed", speed.first);
  Dictionary_SetIntByKey(record, "remoteWriteSpeed", speed.second);
  int64_t average_read = -1, average_write = -1, remaining_time = -1;
  if (!download->paused) {
    const int count = download->sample_count;
    // Counts up to 12 and stays there. The old value is tested below, so the pass that finds -1
    // only starts the count and takes no sample.
    if (count <= 11) download->sample_count++;
    if (count != -1) {
      const int samples = download->sample_count;
      average_read = Sample(download->read_ring, &download->read_sum, &download->read_position, samples, speed.first);
      average_write =
          Sample(download->write_ring, &download->write_sum, &download->write_position, samples, speed.second);
      // Whole seconds: 6000 bytes left at an average of 200 per second give 30. With an average
      // below 1 the time stays -1, which also avoids dividing by zero.
      if (average_read >= 1 && remaining >= 0) remaining_time = remaining / average_read;
    }
  }
  Dictionary_SetIntByKey(record, "remoteAvgReadSpeed", average_read);
  Dictionary_SetIntByKey(record, "remoteAvgWriteSpeed", average_write);
  Dictionary_SetIntByKey(record, "remainingTime", remaining_time);
  Dictionary_SetIntByKey(record, "remoteMaxReadSpeed", max_speed.first);
  Dictionary_SetIntByKey(record, "remoteMaxWriteSpeed", max_speed.second);
  Dictionary_SetIntByKey(record, "localReadBytes", local_usage.first);
  Dictionary_SetIntByKey(record, "localWriteBytes", local_usage.second);
  Dictionary_SetIntByKey(record, "localReadSpeed", local_speed.first);
  Dictionary_SetIntByKey(record, "localWriteSpeed", local_speed.second);
  Dictionary_SetIntByKey(record, "localMaxReadSpeed", local_max.first);
  Dictionary_SetIntByKey(record, "localMaxWriteSpeed", local_max.second);
  Dictionary_SetBooleanByKey(record, "supportResume", true);
  Dictionary_SetBooleanByKey(record, "supportPause", true);
  Dictionary_SetBooleanByKey(record, "supportSkip", download->allow_skip);
  // The open span counts as active or as paused time, depending on the current state, without
  // being added to the stored totals.
  const double running = download->interval_start > 0 ? now - download->interval_start : 0;
  Dictionary_SetFloatByKey(record, "activeTime", download->active_time + (download->paused ? 0 : running));
  Dictionary_SetFloatByKey(record, "pauseTime", download->pause_time + (download->paused ? running : 0));
  Dictionary_SetIntByKey(record, "retryCount", download->retry_count);
  Dictionary_SetFloatByKey(record, "retryMax", download->retry_max);
  // Differences between the two records fire the change callbacks, which set status_changed; an
  // unchanged record sends no notification.
  Dictionary_Sync(download->published, record, nullptr, nullptr);
  // The last record is set at once: its notification would arrive after
  // the task completed, when the task records no status any more.
  if (final_pass) Task_SetStatusWithDictionary(download->task, download->published);
  if (download->status_changed) {
    NotificationCenter_FireAfterDelay("Download", "Status", TaskHandler_Id(download), 0, download->published);
    download->status_changed = false;
  }
  download->next_status_time = now + 1;
  // Emptied so that a key not set on the next pass, such as progress, does not keep an old value.
  Dictionary_Reset(record);
}

// Shared by the three change callbacks of the published record.
bool MarkChanged(Download* download) {
  download->status_changed = true;
  return true;
}

// Each sum must equal the contents of its ring, so they are cleared together. Without this, speeds
// from before a pause would distort the averages after it.
void ResetSpeeds(Download* download) {
  std::fill(std::begin(download->read_ring), std::end(download->read_ring), 0);
  std::fill(std::begin(download->write_ring), std::end(download->write_ring), 0);
  download->read_sum = download->write_sum = 0;
  download->read_position = download->write_position = 0;
  download->sample_count = -1;
}

bool OnPause(void* user, const char*, const char*, const char*, void*) {
  Download* download = Self(user);
  CHECK_MAIN_THREAD();
  // A repeated "Pause" must do nothing, or the paused span would be added to the active time.
  if (!download->request || download->paused || Task_IsCompleted(download->task)) return true;
  download->paused = true;
  ResetSpeeds(download);
  const double now = Time_GetCurrent();
  if (download->interval_start > 0) download->active_time += now - download->interval_start;
  // The running span ends here and the paused one starts at the same moment.
  download->interval_start = now;
  // Destroying the probe keeps a late verdict from marking the paused request done; the next
  // attempt makes a new one.
  download->inspector.reset();
  // The process observation stays on, so status records still go out while paused.
  download->request->Dequeue();
  return true;
}

bool OnResume(void* user, const char*, const char*, const char*, void*) {
  Download* download = Self(user);
  if (!download->request || !download->paused || Task_IsCompleted(download->task)) return true;
  download->paused = false;
  // The partial file is measured and probed again, since it or the server's copy may have changed
  // during the pause.
  StartAttempt(download);
  return true;
}

bool OnSkip(void* user, const char*, const char*, const char*, void*) {
  Download* download = Self(user);
  if (Task_IsCompleted(download->task)) return true;
  download->skipped = true;
  // Errors of earlier attempts are removed, so a skipped task completes without them.
  Task_ClearErrors(download->task);
  // The same order as in Finish: last status, completion, then the request.
  UpdateStatus(download, true);
  Task_Complete(download->task, nullptr);
  StopRequest(download);
  return true;
}

// Stops the transfer when the task completes for a reason outside this handler. After Finish or
// OnSkip it may run as well, which the flag in Observe allows for.
bool OnComplete(void* user, const char*, const char*, const char*, void*) {
  StopRequest(Self(user));
  return true;
}

bool OnStatus(void* user, const char*, const char*, const char*, void* payload) {
  Download* download = Self(user);
  // The status notification is delivered later than it is fired, so the task may have completed in
  // between.
  if (payload != nullptr && !Task_IsCompleted(download->task)) Task_SetStatusWithDictionary(download->task, payload);
  return true;
}

// The output path with the URL's decoded file name appended where the path
// names a folder; false (InvalidArg added) when there is no safe name.
bool CompleteOutputPath(Download* download, const std::string& url) {
  Task* task = download->task;
  std::string& path = download->output_path;
  // Without the separator the folder's own name would pass for a file name. "/data/out" becomes
  // "/data/out/", which has no file name, so the name comes from the address.
  if (Path_DirectoryExists(path.c_str()) && !core::webget::EndsInSeparator(path)) path += "/";
  // A path that already names a file is used as it stands, and the address is not looked at.
  if (!Path_ParseFilename(path, false).empty()) return true;
  const std::string decoded = URL_DecodeString(URL_ParseFilename(url.c_str()));
  if (decoded.empty()) {
    Task_Log(task, "Filename not specified in output path or url");
    Task_AddError(task, "Task_Error_InvalidArg");
    return false;
  }
  const std::optional<std::string> safe = core::webget::SafeFileName(decoded);
  // A name that would need changing is refused, not stored under a different name.
  if (!safe || *safe != decoded) {
    Task_Log(task, "Unsafe filename in url [%s]", decoded.c_str());
    Task_AddError(task, "Task_Error_InvalidArg");
    return false;
  }
  path += *safe;
  return true;
}

bool OnStart(void* user, const char*, const char*, const char*, void*) {
  Download* download = Self(user);
  Task* task = download->task;
  CHECK_MAIN_THREAD();
  if (!TaskHandler_Require(task, "url") || !TaskHandler_Require(task, "outputPath")) return true;
  Task_SetProgress(task, 0);
  Task_SetProgress(task, -1);
  double retries = 3;
  // The default of 3 is in place before the argument is read.
  if (Task_HasArgument(task, "maxRetries")) Task_GetNumberArgument(task, "maxRetries", &retries);
  download->retry_max = retries;
  download->retry_count = 0;
  download->allow_head = Task_GetBooleanArgument(task, "allowHeadRequest", true);
  download->allow_skip = Task_GetBooleanArgument(task, "allowSkip", false);
  // A download that may be skipped retries without limit, so that the user decides when to give
  // up; a negative limit already means that.
  if (download->allow_skip && download->retry_max >= 0) {
    Task_Log(task, "Re-configuring for ability to skip download");
    download->retry_max = -1;
  }
  const std::optional<std::string> url_argument = Task_GetStringArgument(task, "url");
  if (!url_argument) {
    Task_Log(task, "url argument is not defined");
    return TaskHandler_FailWith(task, "Task_Error_InvalidArg");
  }
  const std::string url = URL_FixPath(*url_argument, false);
  download->output_path = Task_GetStringArgument(task, "outputPath").value_or("");
  Task_Log(task, "Request for url %s", url.c_str());
  // The error has been added by the time this returns false, so completing the task is all that is
  // left.
  if (!CompleteOutputPath(download, url)) return Task_Complete(task, nullptr);

  // A handler started again reuses its request after stopping and resetting it.
  if (download->request) {
    download->request->Dequeue();
    download->request->Reset(true);
  } else {
    download->request.reset(core::WebRequest::Create("download", &download->observer, nullptr));
  }
  core::WebRequest* request = download->request.get();
  // The request's meters get the application-wide ones as parents, network to remote and storage
  // to local.
  request->network_meter().SetParent(WorkflowApp_GetRemoteMeterRW());
  request->storage_meter().SetParent(WorkflowApp_GetLocalMeterRW());
  request->SetUrl(url.c_str());
  request->type_ = kWebGetRequestGet;
  request->report_error_ = true;
  // Applied after the settings above and before the first attempt, which copies the address and
  // the resume setting into the probe.
  Task_RequestConfig(task, request);
  StartAttempt(download);
  return true;
}

}  // namespace

void* DownloadTask_Create(Task* task) {
  Download* download = TaskHandler_New<Download>(kDownloadTaskTag, task);
  // The three callbacks on the published record only mark it as changed; sending is left to
  // UpdateStatus. The destructor takes them off again.
  Dictionary_SetItemValueChangeCallback(download->published, download,
                                        [](void*, void*, void* user, const char*, const char*, int) {
                                          return MarkChanged(static_cast<Download*>(user));
                                        });
  Dictionary_SetItemRemoveCallback(download->published, download, [](void*, void*, void* user, const char*) {
    return MarkChanged(static_cast<Download*>(user));
  });
  Dictionary_SetItemKeyChangeCallback(download->published, download,
                                      [](void*, void*, void* user, const char*, const char*) {
                                        return MarkChanged(static_cast<Download*>(user));
                                      });
  const char* task_id = TaskHandler_TaskId(download);
  const char* id = TaskHandler_Id(download);
  TaskHandler_ObserveStart(download, OnStart);
  TaskHandler_Observe(download, "Task", "Complete", task_id, OnComplete);
  // Both senders reach the same three handlers. The pointer comparison tells them apart: the
  // handler's own id goes with "Download" and the task id with "Task".
  for (const char* sender : {task_id, id}) {
    TaskHandler_Observe(download, sender == id ? "Download" : "Task", "Pause", sender, OnPause);
    TaskHandler_Observe(download, sender == id ? "Download" : "Task", "Resume", sender, OnResume);
    TaskHandler_Observe(download, sender == id ? "Download" : "Task", "Skip", sender, OnSkip);
  }
  // The download listens to its own status notification, and OnStatus copies the record into the
  // task.
  TaskHandler_Observe(download, "Download", "Status", id, OnStatus);
  return download;
}
