// core::WebRequestAsyncFile: the body of a response written straight to a
// file. Body chunks are gathered into 128 KiB blocks and each full block is
// written with asynchronous file I/O, so the main thread never waits for the
// disk during a transfer. The file is opened when the first byte (or an
// empty body) arrives; a transfer that continues a partial download appends
// to the existing file. The number of writes still pending is the request's
// back-pressure signal; at the end the file gets the response's
// modification time.
//
// Ownership: the request owns its writer. The observer (the request) must
// outlive it.
//
// Threading: Push, Flush and Join run on the main thread. Write completions
// arrive on the file I/O queue and touch only the atomic byte count and the
// observer's OnFileError, which must be safe to call from there.
//
// Failures are reported as OnFileError(964, system error) (a failed open, a
// failed write, a failed time stamp), or OnFileError(954, 0) when a resumed
// download does not continue the file on disk.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/aio/meter.h"
#include "core/runtime/printable.h"

struct AsyncFile;

namespace core {

// The size of one write.
constexpr int kWebFileBlockSize = 128 * 1024;

class WebRequestAsyncFile {
 public:
  class Observer {
   public:
    virtual void OnFileError(int code, int sub_code) = 0;

   protected:
    ~Observer() = default;
  };

  WebRequestAsyncFile(Observer& observer, const Printable* parent);
  // Completes the writes (Join).
  ~WebRequestAsyncFile();
  WebRequestAsyncFile(const WebRequestAsyncFile&) = delete;
  WebRequestAsyncFile& operator=(const WebRequestAsyncFile&) = delete;

  // The file to write; while none is open the start position becomes
  // unknown again.
  void SetFileName(std::string_view name);
  const std::string& GetFileName() const { return file_name_; }

  // Reads "Content-Disposition" (a name ending in a separator gets the
  // "filename" parameter appended, reduced to a safe base name) and
  // "Last-Modified" of a response header block.
  void InspectHeaders(std::string_view block);

  // Buffers and writes `bytes`; the first call opens the file (an empty
  // chunk only opens it). False when the file cannot be opened or does not
  // continue the download.
  bool Push(const void* bytes, size_t length);
  // Writes a partly filled block.
  void Flush();
  // Writes what is buffered, waits for every write, sets the modification
  // time (unless skipped) and closes the file.
  void Join();

  bool IsPendingWrite() const;
  int GetPendingWrites() const;
  // The file offset this transfer started writing at; none while unknown.
  std::optional<int64_t> GetStartPosition() const;
  int64_t GetBytesWritten() const { return bytes_written_.load(); }

  // The response continues the file from byte `first` (a 206 answer).
  void SetPartial(bool partial, int64_t first = 0);
  void SetAllowResume(bool allow) { allow_resume_ = allow; }
  bool GetAllowResume() const { return allow_resume_; }
  void SetSkipTimestamp(bool skip) { skip_timestamp_ = skip; }
  // The "Last-Modified" time read by InspectHeaders (seconds since 1970, 0
  // none).
  double GetModifiedTime() const { return modified_time_; }

  MeterRW& meter() { return meter_; }
  Printable& printable() { return printable_; }

 private:
  bool OpenIfNeeded();
  void WriteBuffer();
  static bool FileWriteCallback(AsyncFile* file, void* user, int64_t offset, void* buffer, int bytes_done,
                                int error);

  Printable printable_;
  Observer& observer_;
  std::string file_name_;
  std::vector<uint8_t> buffer_;
  AsyncFile* file_ = nullptr;
  MeterRW meter_;
  double modified_time_ = 0;
  int64_t write_position_ = 0;
  int64_t start_position_ = -1;
  std::atomic<int64_t> bytes_written_{0};
  bool partial_ = false;
  int64_t partial_first_ = 0;
  bool allow_resume_ = false;
  bool skip_timestamp_ = false;
};

namespace webget {

// The base name of a file name a server suggested (after the last "/" or
// "\"); no value for an empty name, "." or "..", or one holding NUL or a
// control character.
std::optional<std::string> SafeFileName(std::string_view name);
// Whether a file name names a directory (ends in "/" or "\").
bool EndsInSeparator(std::string_view name);

}  // namespace webget

}  // namespace core
