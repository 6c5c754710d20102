// core::WebRequestAsyncFile: response bodies written to files in 128 KiB
// blocks with asynchronous file I/O.
#include "core/web/webrequest-file.h"

#include <cmath>
#include <cstring>

#include "core/aio/asyncfile.h"
#include "core/files/file.h"
#include "core/files/path-fs.h"
#include "core/platform/platform-thread.h"
#include "core/runtime/time.h"
#include "core/web/webget-errors.h"
#include "core/web/webget-headers.h"

namespace core {

namespace webget {

std::optional<std::string> SafeFileName(std::string_view name) {
  // Only the part after the last separator of either kind counts, so "../../a.txt" becomes
  // "a.txt", while "dir/" leaves an empty name and is refused below.
  const size_t separator = name.find_last_of("/\\");
  if (separator != std::string_view::npos) name.remove_prefix(separator + 1);
  if (name.empty() || name == "." || name == "..") return std::nullopt;
  for (const char c : name) {
    // Without the cast, where char is signed, bytes from 0x80 up would compare as negative and
    // every non-ASCII UTF-8 name would be refused.
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return std::nullopt;
  }
  return std::string(name);
}

bool EndsInSeparator(std::string_view name) { return !name.empty() && (name.back() == '/' || name.back() == '\\'); }

}  // namespace webget

WebRequestAsyncFile::WebRequestAsyncFile(Observer& observer, const Printable* parent)
    : printable_("WebRequestAsyncFile", parent), observer_(observer) {}

WebRequestAsyncFile::~WebRequestAsyncFile() {
  // Pending writes call back into this object and the observer, so they have to end before any
  // member goes away.
  Join();
  meter_.SetParent(nullptr);
}

void WebRequestAsyncFile::SetFileName(std::string_view name) {
  file_name_ = name;
  // The start position belongs to the file being written, so a new name resets it only when there
  // is no such file.
  if (file_ == nullptr) start_position_ = -1;
}

void WebRequestAsyncFile::InspectHeaders(std::string_view block) {
  const std::optional<std::string_view> disposition = webget::HeaderGetValue(block, "Content-Disposition");
  // The name is completed only while it still ends in a separator: "in/" with "a.zip" becomes
  // "in/a.zip", and a later header block then appends nothing more.
  if (disposition && webget::EndsInSeparator(file_name_)) {
    const std::optional<std::string_view> suggested =
        webget::HeaderParamGet(*disposition, std::string_view("filename"), ';');
    const std::optional<std::string> safe = suggested ? webget::SafeFileName(*suggested) : std::nullopt;
    if (safe) {
      file_name_ += *safe;
    } else if (suggested) {
      printable_.Log(Printable::Severity::kWarning, "Refused file name from server [{}]", *suggested);
    }
  }
  // A time from an earlier block must not survive a block without the header; 0 also turns off the
  // comparison on resuming and the stamp in Join.
  modified_time_ = 0;
  if (const std::optional<std::string_view> modified = webget::HeaderGetValue(block, "Last-Modified")) {
    modified_time_ = Time_ParseStringEncoded(std::string(*modified).c_str());
  }
}

// Takes effect only before the first Push, because opening the file is what reads these values.
void WebRequestAsyncFile::SetPartial(bool partial, int64_t first) {
  partial_ = partial;
  partial_first_ = partial ? first : 0;
}

bool WebRequestAsyncFile::OpenIfNeeded() {
  if (file_ == nullptr) file_ = AsyncFile_Create();
  if (AsyncFile_IsOpen(file_)) return true;
  AsyncFile_GetMeterRW(file_)->SetParent(&meter_);
  meter_.ResetCounters();

  // Never through a link: a name planted in the folder must not redirect
  // the body to another file.
  int mode = kFileOpenWrite | kFileOpenTruncate | kAsyncFileOpenUncached | kAsyncFileOpenNoFollow;
  // For an answer that is not partial the size stays 0, so the body replaces the old file even
  // when resuming is allowed.
  const int64_t size = allow_resume_ && partial_ ? Path_GetFileSize(file_name_.c_str()) : 0;
  if (allow_resume_ && partial_ && size > 0) {
    printable_.Log(0, "Existing file being resumed [{}][{}]", file_name_, size);
    // The answer continues the document at its first byte: appending is
    // only right when the file on disk ends exactly there.
    // The part on disk was stamped with the document's time when it was
    // written; another time in the answer is another document.
    double disk_time = 0;
    int error = 0;
    // Times are compared in whole seconds, as HTTP dates carry no fraction: 1000.75 on disk
    // matches 1000. A time missing on either side does not count as a change.
    const bool changed = modified_time_ > 0 && Path_GetModifiedTime(file_name_.c_str(), &disk_time, &error) &&
                         disk_time > 0 && std::floor(disk_time) != std::floor(modified_time_);
    // With 1000 bytes on disk only an answer starting at byte 1000 fits: one from 900 would repeat
    // 100 bytes, one from 1100 would leave a gap.
    if (size != partial_first_ || changed) {
      printable_.Log(Printable::Severity::kError, "Partial file does not match the answer [{}] [size {} first {}]",
                     file_name_, size, partial_first_);
      observer_.OnFileError(kWebGetErrorBadByteRange, 0);
      return false;
    }
    start_position_ = size;
    mode = kFileOpenRead | kFileOpenWrite | kFileOpenAppend | kAsyncFileOpenUncached | kAsyncFileOpenNoFollow;
  } else {
    printable_.Log(0, "New file being created [{}][{}]", file_name_, size);
    start_position_ = 0;
  }
  write_position_ = start_position_;
  // Counts this transfer's bytes alone; the part already on disk is not included.
  bytes_written_ = 0;
  printable_.Log(Printable::Severity::kInfo, "Start file [{}] [S:{}k] [E:{}k] [P:{}k]", file_name_,
                 start_position_ / 1024, start_position_ / 1024, start_position_ / 1024);
  if (!AsyncFile_Open(file_, file_name_.c_str(), mode)) {
    printable_.Log(Printable::Severity::kError, "Unable to open file [{}]", file_name_);
    observer_.OnFileError(kWebGetErrorOS, AsyncFile_GetLastError(file_));
    return false;
  }
  return true;
}

// With 100 KiB buffered, a chunk of 200 KiB first adds 28 KiB and writes a block, then fills and
// writes a second one, and leaves 44 KiB for later.
bool WebRequestAsyncFile::Push(const void* bytes, size_t length) {
  if (!OpenIfNeeded()) return false;
  const auto* data = static_cast<const uint8_t*>(bytes);
  if (buffer_.capacity() < static_cast<size_t>(kWebFileBlockSize)) buffer_.reserve(kWebFileBlockSize);
  while (length > 0) {
    const size_t room = kWebFileBlockSize - buffer_.size();
    const size_t take = length < room ? length : room;
    buffer_.insert(buffer_.end(), data, data + take);
    data += take;
    length -= take;
    // A full block leaves the buffer at once, so each round starts with room and the loop makes
    // progress.
    if (buffer_.size() == static_cast<size_t>(kWebFileBlockSize)) WriteBuffer();
  }
  return true;
}

void WebRequestAsyncFile::WriteBuffer() {
  if (buffer_.empty()) return;
  // The write copies the block, so the buffer is reused at once.
  AsyncFile_Write(file_, write_position_, buffer_.data(), static_cast<int>(buffer_.size()), this, FileWriteCallback);
  // The position advances when the write is queued, not when it completes, so the next block gets
  // its own offset while this one is still pending.
  write_position_ += static_cast<int64_t>(buffer_.size());
  buffer_.clear();
}

bool WebRequestAsyncFile::FileWriteCallback(AsyncFile* file, void* user, int64_t offset, void* buffer,
                                            int bytes_done, int error) {
  (void)file;
  (void)offset;
  (void)buffer;
  auto* self = static_cast<WebRequestAsyncFile*>(user);
  if (error != 0) {
    self->observer_.OnFileError(kWebGetErrorOS, error);
  } else {
    // Atomic because completions arrive off the main thread; a failed write adds nothing here,
    // although the write position has already moved past it.
    self->bytes_written_.fetch_add(bytes_done);
  }
  return true;
}

void WebRequestAsyncFile::Flush() {
  // Only queues the short block and does not wait for it; the next block continues at the offset
  // right behind it.
  if (file_ != nullptr && AsyncFile_IsOpen(file_)) WriteBuffer();
}

void WebRequestAsyncFile::Join() {
  if (file_ == nullptr) return;
  if (AsyncFile_IsOpen(file_)) {
    WriteBuffer();
    while (AsyncFile_HasPendingWrites(file_)) Platform_Yield();
    // The stamp comes after the last write has finished, since a later write would set the
    // modification time to the present again.
    if (!skip_timestamp_ && modified_time_ > 0 && !AsyncFile_SetModifiedTime(file_, modified_time_)) {
      observer_.OnFileError(kWebGetErrorOS, AsyncFile_GetLastError(file_));
    }
    AsyncFile_Close(file_);
  }
  // The file's meter is detached while the file still exists; after the release it could no longer
  // be reached.
  AsyncFile_GetMeterRW(file_)->SetParent(nullptr);
  AsyncFile_Release(&file_);
  buffer_.clear();
}

bool WebRequestAsyncFile::IsPendingWrite() const { return file_ != nullptr && AsyncFile_HasPendingWrites(file_); }

int WebRequestAsyncFile::GetPendingWrites() const { return file_ != nullptr ? AsyncFile_GetPendingWrites(file_) : 0; }

std::optional<int64_t> WebRequestAsyncFile::GetStartPosition() const {
  // Start position 0 is a known value, that of a new file; only the negative mark means that no
  // file has been started.
  if (start_position_ < 0) return std::nullopt;
  return start_position_;
}

}  // namespace core
