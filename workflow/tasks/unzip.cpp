// The Unzip task: extracts the entries of a zip archive matching a name
// pattern into a folder on a worker thread (workflow/tasks/worker.h), with
// progress, local transfer speeds and the entry being written as status.
#include <string>

#include "core/aio/meter.h"
#include "core/core.h"
#include "core/data/dictionary.h"
#include "core/runtime/time.h"
#include "core/zip/zip-os.h"
#include "core/zip/zip-reader.h"
#include "workflow/app/workflow-app.h"
#include "workflow/tasks/tasks.h"
#include "workflow/tasks/worker.h"

namespace {

// Extracts matching zip entries in two passes over one reader: Work first adds up the uncompressed
// sizes, then has the reader write the entries out, with OnEntry called as an entry begins and
// OnProgress as its bytes are written. Start copies the arguments into the handler beforehand, and
// Work reads them from there. The callbacks share the handler's counters, meter and two status
// dictionaries; OnEntry resets the per-entry counters that OnProgress turns into increments.
constexpr uint32_t kUnzipTag = 0x3a9e0c40;
constexpr int32_t kUtf8CodePage = 65001;
constexpr uint32_t kProgressIntervalMs = 750;

struct UnzipTask : WorkerHandler {
  core::MeterRW meter;
  void* entry_status = nullptr;
  void* progress_status = nullptr;
  std::string archive;
  std::string pattern;
  std::string output;
  std::string password;
  int64_t total = 0;
  // Counts the uncompressed bytes of completed entries only, whereas last_written and last_read
  // are positions inside the current entry.
  int64_t finished = 0;
  int64_t last_written = 0;
  int64_t last_read = 0;
  // Earliest times for the next status of each kind; starting at 0 lets the first one through at
  // once.
  double next_entry_status = 0;
  double next_progress_status = 0;
  ~UnzipTask() {
    if (entry_status != nullptr) Dictionary_Release(&entry_status);
    if (progress_status != nullptr) Dictionary_Release(&progress_status);
  }
};

// The zip callbacks get the handler back as an untyped pointer, so only a pointer to an UnzipTask
// may be registered as their user data.
UnzipTask* AsUnzip(void* handler) { return static_cast<UnzipTask*>(static_cast<WorkerHandler*>(handler)); }

bool Start(WorkerHandler* handler) {
  UnzipTask* unzip = AsUnzip(handler);
  if (!WorkerTask_RequireArgument(unzip->worker, "path") ||
      !WorkerTask_RequireArgument(unzip->worker, "outputDirectory"))
    return false;
  Task_SetProgress(unzip->task, -1);
  unzip->archive = WorkerHandler_String(unzip, "path");
  unzip->output = WorkerHandler_String(unzip, "outputDirectory");
  // Without a pattern, "*" selects every entry.
  unzip->pattern = Task_GetStringArgument(unzip->task, "pathInZip").value_or("*");
  unzip->password = WorkerHandler_String(unzip, "password");
  Task_Log(unzip->task, "Start - %s -> %s", unzip->archive.c_str(), unzip->output.c_str());
  unzip->finished = 0;
  return true;
}

int32_t OnEntry(void*, void* user, mz_zip_file* info, const char* path) {
  UnzipTask* unzip = AsUnzip(user);
  Task_VerboseLog(unzip->task, 1, "Extracting %s -> %s", info->filename, path);
  const double now = Time_GetCurrent();
  // Many small entries can pass within one interval; those in between are logged but set no
  // status.
  if (now >= unzip->next_entry_status) {
    Dictionary_SetStringByKey(unzip->entry_status, "pathInZip", info->filename);
    Dictionary_SetStringByKey(unzip->entry_status, "outputPath", path);
    Task_SetStatusWithDictionary(unzip->task, unzip->entry_status);
    unzip->next_entry_status = now + 1;
  }
  // Positions start again from 0 with each entry. Keeping the old ones would make the first
  // increments of the next entry negative.
  unzip->last_written = 0;
  unzip->last_read = 0;
  return MZ_OK;
}

int32_t OnProgress(void* reader, void* user, mz_zip_file* info, int64_t position) {
  UnzipTask* unzip = AsUnzip(user);
  // Starting from the previous value makes the read increment 0 when the compressed stream can't
  // be reached.
  int64_t read = unzip->last_read;
  void* zip = nullptr;
  void* stream = nullptr;
  if (mz_zip_reader_get_zip_handle(reader, &zip) == MZ_OK && mz_zip_entry_get_compress_stream(zip, &stream) == MZ_OK)
    mz_stream_get_prop_int64(stream, MZ_STREAM_PROP_TOTAL_IN, &read);
  // A partly written entry adds nothing to the overall figure. With entries of 100 and 300 bytes,
  // halfway through the second the file fraction is 0.5 and the overall one still 100/400 = 0.25.
  if (position == info->uncompressed_size) unzip->finished += info->uncompressed_size;
  const double file = info->uncompressed_size > 0 ? static_cast<double>(position) / info->uncompressed_size : 0;
  const double overall = unzip->total > 0 ? static_cast<double>(unzip->finished) / unzip->total : 0;
  // The meter takes increments, while the reader reports running positions: going from 200 to 500
  // reports 300.
  unzip->meter.ReportRead(static_cast<int>(read - unzip->last_read));
  unzip->meter.ReportWrite(static_cast<int>(position - unzip->last_written));
  if (unzip->finished >= unzip->total) unzip->meter.UpdateFinal();
  unzip->last_read = read;
  unzip->last_written = position;
  Task_VerboseLog(unzip->task, 1, "Progress - File %02f Overall %.02f", file, overall);
  const double now = Time_GetCurrent();
  if (now >= unzip->next_progress_status) {
    const auto [read_speed, write_speed] = unzip->meter.GetCurrentBandwidth();
    Dictionary_SetIntByKey(unzip->progress_status, "localReadSpeed", read_speed);
    Dictionary_SetIntByKey(unzip->progress_status, "localWriteSpeed", write_speed);
    Dictionary_SetFloatByKey(unzip->progress_status, "progress", overall);
    Task_SetStatusWithDictionary(unzip->task, unzip->progress_status);
    unzip->next_progress_status = now + 1;
  }
  // Cancellation is looked at only in this callback, so a cancel request shows up at the next
  // progress report, not at once.
  return WorkerHandler_IsCancelled(unzip) ? MZ_INTERNAL_ERROR : MZ_OK;
}

void Work(WorkerHandler* handler) {
  UnzipTask* unzip = AsUnzip(handler);
  void* reader = mz_zip_reader_create();
  if (reader == nullptr) {
    WorkerTask_SetError(unzip->worker, "Unzip_Error_Open");
    return;
  }
  mz_zip_reader_set_encoding(reader, kUtf8CodePage);
  // The last argument makes the name match ignore case.
  mz_zip_reader_set_pattern(reader, unzip->pattern.c_str(), 1);
  mz_zip_reader_set_progress_cb(reader, unzip, OnProgress);
  mz_zip_reader_set_progress_interval(reader, kProgressIntervalMs);
  mz_zip_reader_set_entry_cb(reader, unzip, OnEntry);
  if (!unzip->password.empty()) mz_zip_reader_set_password(reader, unzip->password.c_str());
  if (mz_zip_reader_open_file(reader, unzip->archive.c_str()) != MZ_OK) {
    WorkerTask_SetError(unzip->worker, "Unzip_Error_Open");
    mz_zip_reader_delete(&reader);
    return;
  }
  // The total has to be known before extraction starts, because OnProgress divides by it. This
  // walk applies the same pattern, so entries that won't be extracted don't count.
  int32_t result = mz_zip_reader_goto_first_entry(reader);
  while (result == MZ_OK) {
    mz_zip_file* info = nullptr;
    if (mz_zip_reader_entry_get_info(reader, &info) == MZ_OK) unzip->total += info->uncompressed_size;
    result = mz_zip_reader_goto_next_entry(reader);
  }
  // A walk that went through all entries ends with MZ_END_OF_LIST; any other code means it broke
  // off, and then nothing is extracted.
  if (result != MZ_END_OF_LIST || mz_zip_reader_save_all(reader, unzip->output.c_str()) != MZ_OK)
    WorkerTask_SetError(unzip->worker, "Unzip_Error_Extract");
  mz_zip_reader_close(reader);
  mz_zip_reader_delete(&reader);
}

// Sets the task's own progress to 1; OnProgress publishes its fraction only in the status
// dictionary.
const char* Result(WorkerHandler* handler) {
  Task_SetProgress(handler->task, 1);
  return nullptr;
}

constexpr WorkerHandlerType kUnzip{Start, Work, Result};

}  // namespace

void* UnzipTask_Create(Task* task) {
  UnzipTask* unzip = WorkerHandler_New<UnzipTask>(kUnzipTag, task, &kUnzip);
  unzip->meter.SetParent(WorkflowApp_GetLocalMeterRW());
  // Both dictionaries are refilled for each status and used by the callbacks without a null check,
  // so they are made here, before any work can run; the destructor releases them.
  unzip->entry_status = Dictionary_Create();
  unzip->progress_status = Dictionary_Create();
  return unzip;
}
