/*
 * Moves bytes between callers and one descriptor with direct system calls, and offers the same
 * object as a Stream. The embedded stream points back to its File and its table leads to the
 * public functions, so both ways of calling share one descriptor, one position and one last error.
 * An open must succeed before data can move, and a close must come before the next open. The
 * position is kept by the kernel alone, which is why peeking, measuring and truncating are built
 * on lseek. Reads and writes clear the last error first, so false with error 0 means end of file
 * or a short write rather than a system failure.
 */
#include "core/files/file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <ctime>
#include <new>
#include <string>

#include "core/files/path-fs.h"
#include "core/platform/platform-descriptor.h"
#include "core/runtime/core-class.h"
#include "core/core.h"
#include "core/runtime/file-errors.h"
#include "core/files/path.h"
#include "core/platform/platform-error.h"
#include "core/platform/platform-file.h"
#include "core/platform/platform-thread.h"
#include "core/runtime/time.h"

struct File {
  // Stays the first member: the class check and the release get only the bare File pointer and
  // find the tag through it.
  ClassStruct header;
  ClassPrintStruct print;
  Stream stream;
  int attempts = kFileOpenAttempts;
  // Kept after a close, because log lines, injected errors and the modification time query still
  // go by it.
  std::string path;
  int mode = 0;
  int64_t size_at_open = 0;
  int handle = -1;  // the descriptor; -1 when closed
  bool create_directories = true;
};

namespace {

// Wait before each further open attempt.
constexpr int kFileRetryWaitMs = 1000;
// Error of read, peek and write on a closed File.
constexpr int kFileErrorClosed = EBADF;

File* Self(void* impl) {
  CHECK_CLASS(impl, kFileClassTag);
  return static_cast<File*>(impl);
}

// Replaces the recorded error (a File keeps the error of its last call).
void SetError(File* self, int code) {
  // Clearing first makes code 0 a plain reset and lets a new code replace an older one.
  Stream_SetLastError(&self->stream, 0);
  if (code != 0) Stream_SetLastError(&self->stream, code);
}

// The open(2) flags of a mode; fatal for a mode without access.
int OpenFlags(int mode) {
  // Mode 0x02 gives O_WRONLY with O_CREAT, 0x03 gives O_RDWR with O_CREAT, and 0x13 (append added)
  // gives O_RDWR without it. Truncation is not turned into an open flag; File_Open does it after
  // the regular-file check, so a rejected file is not cut.
  const bool write = mode & (kFileOpenWrite | kFileOpenShareWrite);
  const bool read = mode & (kFileOpenRead | kFileOpenShare);
  if (!write && !read) DEBUG_ABORT("Unknown mode [%d]", mode);
  // Without O_NONBLOCK, opening a FIFO for reading would block until a writer came, before
  // File_Open could look at the file type.
  int flags = O_CLOEXEC | ((mode & kFileOpenRegularOnly) ? O_NONBLOCK : 0);
  if (!write) return flags | O_RDONLY;
  if (!read) return flags | O_WRONLY | O_CREAT;
  return flags | O_RDWR | ((mode & kFileOpenAppend) ? 0 : O_CREAT);
}

// The directory part of a path: up to and including its last separator.
std::string DirectoryPart(const std::string& path) {
  // "/a/b.txt" gives "/a/", and a bare "b.txt" gives an empty string.
  const size_t last = path.find_last_of("/\\:");
  return last == std::string::npos ? std::string() : path.substr(0, last + 1);
}

bool ClosedFailure(File* self, const char* operation, int n, bool set_error) {
  if (set_error) SetError(self, kFileErrorClosed);
  File_Log(self, "No file handle is open - cannot %s [%s] (%d)", operation, self->path.c_str(), n);
  return false;
}

// One system read; EINTR is retried.
ssize_t ReadOnce(int descriptor, void* buffer, int n) {
  ssize_t got;
  do got = ::read(descriptor, buffer, static_cast<size_t>(n));
  while (got < 0 && errno == EINTR);
  return got;
}

bool ReadOrPeek(File* self, void* buffer, int n, int* count, bool peek) {
  *count = 0;
  if (self->handle == -1) return ClosedFailure(self, "read", n, true);
  // A negative count would turn into a huge size_t in the read call. Zero reads nothing and
  // answers false with error 0, just like the end of the file.
  if (n < 0) n = 0;
  const ssize_t got = ReadOnce(self->handle, buffer, n);
  // A peek is a read followed by a step back over the bytes really delivered: 10 bytes got out of
  // 16 asked for move the position by -10. If that step fails, as on a pipe, the whole peek fails
  // and *count stays 0.
  if (got < 0 || (peek && got > 0 && ::lseek(self->handle, -got, SEEK_CUR) < 0)) {
    const int code = Platform_GetLastError();
    SetError(self, code);
    File_Log(self, peek ? "Failed to peek [%s] %d [Err: %d]" : "Failed to read [%s] %d [Err: %d]",
             self->path.c_str(), n, code);
    return false;
  }
  *count = static_cast<int>(got);
  return got > 0;
}

// Unlike ClosedFailure this sets no code, so the last error stays as the caller left it: 0 after a
// seek, flush or truncate, the older value after a tell.
bool SeekClosed(File* self, const char* operation) {
  File_Log(self, "No file handle is open - cannot %s", operation);
  return false;
}

// These adapters turn the table's untyped pointer back into a File, with the tag checked, and
// forward to the public functions.
bool Peek(void* impl, void* buffer, int n, int* count) { return File_Peek(Self(impl), buffer, n, count); }
bool Write(void* impl, const void* data, int n, int* count) { return File_Write(Self(impl), data, n, count); }
bool Read(void* impl, void* buffer, int n, int* count) { return File_Read(Self(impl), buffer, n, count); }
bool Seek(void* impl, int64_t offset, int whence) { return File_Seek(Self(impl), offset, whence); }
bool Flush(void* impl) { return File_Flush(Self(impl)); }
bool Tell(void* impl, int64_t* position) { return File_Tell(Self(impl), position); }
bool Length(void* impl, int64_t* length) { return File_Length(Self(impl), length); }
bool IsOpen(void* impl) { return File_IsOpen(Self(impl)); }
bool Close(void* impl) { return File_Close(Self(impl)); }

constexpr StreamVptr kFileVptr = {
    .Peek = Peek,
    .Write = Write,
    .Read = Read,
    .Seek = Seek,
    .Flush = Flush,
    .Tell = Tell,
    .Length = Length,
    .IsOpen = IsOpen,
    .Close = Close,
};

// Runs as the release handler stored in the header. The destructor is called by hand because the
// object was built with placement new in memory that MEMORY_FREE takes back.
bool File_DeleteInt(void** location) {
  File* self = Self(*location);
  if (self->handle != -1) ::close(self->handle);
  SetError(self, 0);
  self->~File();
  MEMORY_FREE(self);
  *location = nullptr;
  return true;
}

}  // namespace

File* File_Create() {
  void* memory = MEMORY_ALLOC(sizeof(File), kMemoryZeroFill);
  // Members not named here take their default initialisers, so the handle starts at -1 and not at
  // the zero of the filled memory, which would be a valid descriptor. The stream receives the
  // File's own address, so a File must not be moved in memory.
  return new (memory) File{
      .header = ClassStruct(kFileClassTag, File_DeleteInt),
      .print = {},
      .stream = Stream(memory, &kFileVptr),
  };
}

bool File_Delete(File** file) {
  CHECK_POINTER(file);
  Self(*file);
  return Class_Release(reinterpret_cast<void**>(file)) == 0;
}

bool File_Open(File* file, const char* path, int mode) {
  File* self = Self(file);
  CHECK_POINTER(path);
  // Opening over a live handle would lose the old descriptor without closing it.
  CHECK_ASSERT(self->handle == -1, "Previous file [%s] must be closed before opening [%s]", self->path.c_str(), path);
  SetError(self, 0);
  const int flags = OpenFlags(mode);
  self->mode = mode;
  self->size_at_open = 0;
  std::string resolved = Path_Resolve(std::string_view(path));
  self->path = Path_Fix(resolved, kPathFixRemoveTrailing);

  // Only kFileOpenWrite asks for parent directories; kFileOpenShareWrite alone gives write access
  // without creating them.
  const bool create_directories = (mode & kFileOpenWrite) && self->create_directories;
  bool directories_created = false;
  int created_at = -1;
  // Zero attempts make no system call: the failure gets a code of its own.
  int error = kPlatformErrnoBase + EINVAL;
  for (int attempt = 0; attempt < self->attempts; ++attempt) {
    self->handle = Platform_Open(self->path.c_str(), flags, mode & (kFileOpenShare | kFileOpenShareWrite),
                                 kPlatformPermissionRead | kPlatformPermissionWrite);
    if (self->handle != -1) break;
    error = Platform_GetLastError();
    const bool missing = Platform_ErrorMissing(error);
    // With O_CREAT in the flags, a missing error points at a parent directory. The directories are
    // made once and the next attempt follows without a wait. If attempt 0 created them, created_at
    // is 0 and any failure of attempt 1 ends the loop, so a parent that cannot be made costs no
    // series of waits.
    if (missing && create_directories && !directories_created) {
      directories_created = true;
      created_at = attempt;
      Path_CreateDirectory(DirectoryPart(path).c_str(), false, nullptr);
      continue;
    }
    // Retries are for errors that can pass (a lock, a busy file); a missing
    // file and a path the system refuses as such fail at once.
    if (missing || Platform_ErrorPermanent(error) || (directories_created && created_at == attempt - 1)) break;
    // No wait follows the last attempt, so 20 attempts block the calling thread for at most 19
    // waits of one second.
    if (attempt + 1 < self->attempts) {
      Platform_SleepMS(kFileRetryWaitMs);
      File_Log(self, "Retrying open file (%s) (%d) [Err: %d]", self->path.c_str(), attempt, error);
    }
  }
  if (self->handle == -1) {
    SetError(self, error);
    // Only the log line is dropped; the error is already set, so the caller can still recognise a
    // missing file.
    if ((mode & kFileOpenQuietMissing) && Platform_ErrorMissing(error)) return false;
    File_Log(self, "Unable to open file [%s][%.8X](%d : %.8X)", self->path.c_str(), static_cast<unsigned>(flags),
             error, static_cast<unsigned>(error));
    return false;
  }
  struct stat status;
  const bool have_status = Platform_FStat(self->handle, &status);
  // The check uses the opened descriptor and not the path, so it judges the very file that later
  // reads will use. A failed status query also rejects the file.
  if ((mode & kFileOpenRegularOnly) && (!have_status || !S_ISREG(status.st_mode))) {
    ::close(self->handle);
    self->handle = -1;
    SetError(self, kPlatformErrnoBase + EINVAL);
    File_Log(self, "Not a regular file [%s]", self->path.c_str());
    return false;
  }
  // Taken before the truncation below: a 100-byte file opened with kFileOpenTruncate still reports
  // 100.
  if (have_status) self->size_at_open = status.st_size;
  // Append is a single move to the end, not O_APPEND, so later writes go wherever the position
  // then stands. With truncate also set, the position ends at 0 in an empty file.
  if (mode & kFileOpenAppend) File_Seek(self, 0, 2);
  if (mode & kFileOpenTruncate) {
    File_Seek(self, 0, 0);
    File_Truncate(self);
  }
  return true;
}

bool File_IsOpen(File* file) { return Self(file)->handle != -1; }

bool File_Close(File* file) {
  File* self = Self(file);
  SetError(self, 0);
  if (self->handle == -1) return true;
  // Linux frees the descriptor even when close reports an error, so keeping
  // it could later close a descriptor that was reused for another file.
  const int result = ::close(self->handle);
  self->handle = -1;
  if (result == 0) return true;
  // errno is copied before logging can change it. The stored code has the base added while the log
  // shows the bare number: EIO is stored as 100005 and logged as 5.
  const int system_error = errno;
  SetError(self, kPlatformErrnoBase + system_error);
  File_Log(self, "Unable to close [%s] [Err: %d]", self->path.c_str(), system_error);
  return false;
}

bool File_SetRetries(File* file, int count) {
  // The count is not checked; zero or a negative number keeps the open loop from running, and the
  // open fails with the EINVAL code set before it.
  Self(file)->attempts = count;
  return true;
}

bool File_Read(File* file, void* buffer, int n, int* count) {
  File* self = Self(file);
  CHECK_POINTER(count);
  *count = 0;
  // Injected errors come before the closed check, so a test can make a read fail whatever the
  // handle's state. File_Peek does not ask for them.
  if (const int injected = test::UnitTest::FileErrorGet(self->path.c_str(), false, 0)) {
    SetError(self, injected);
    return false;
  }
  SetError(self, 0);
  return ReadOrPeek(self, buffer, n, count, false);
}

bool File_Peek(File* file, void* buffer, int n, int* count) {
  File* self = Self(file);
  CHECK_POINTER(count);
  SetError(self, 0);
  return ReadOrPeek(self, buffer, n, count, true);
}

bool File_Write(File* file, const void* data, int n, int* count) {
  File* self = Self(file);
  CHECK_POINTER(count);
  *count = 0;
  if (const int injected = test::UnitTest::FileErrorGet(self->path.c_str(), true, 0)) {
    SetError(self, injected);
    return false;
  }
  SetError(self, 0);
  if (self->handle == -1) return ClosedFailure(self, "write", n, true);
  // A negative count answers false with error 0 and writes nothing.
  if (n <= 0) return n == 0;
  size_t written = 0;
  // Only a failure with nothing written sets an error. If 1000 of 4096 bytes went out, *count
  // becomes 1000 and the answer is false with error 0, so callers must look at the count.
  if (!Platform_WriteAll(self->handle, data, static_cast<size_t>(n), &written) && written == 0) {
    const int code = Platform_GetLastError();
    SetError(self, code);
    File_Log(self, "Failed to write [%s] %d (%d)", self->path.c_str(), n, code);
    return false;
  }
  *count = static_cast<int>(written);
  return written == static_cast<size_t>(n);
}

bool File_Seek(File* file, int64_t offset, int whence) {
  File* self = Self(file);
  SetError(self, 0);
  if (self->handle == -1) return SeekClosed(self, "seek");
  static constexpr int kWhence[] = {SEEK_SET, SEEK_CUR, SEEK_END};
  off_t result = -1;
  // A whence outside 0 to 2 must not index the table; it sets errno itself and joins the path of a
  // failed lseek.
  if (whence >= 0 && whence <= 2)
    result = ::lseek(self->handle, static_cast<off_t>(offset), kWhence[whence]);
  else
    errno = EINVAL;
  if (result >= 0) return true;
  const int system_error = errno;
  SetError(self, kPlatformErrnoBase + system_error);
  File_Log(self, "Failed to seek [%s] (%d:%lli) [Err: %d]", self->path.c_str(), whence,
           static_cast<long long>(offset), system_error);
  return false;
}

bool File_Tell(File* file, int64_t* position) {
  File* self = Self(file);
  CHECK_POINTER(position);
  *position = 0;
  if (self->handle == -1) return SeekClosed(self, "tell");
  const off_t result = ::lseek(self->handle, 0, SEEK_CUR);
  if (result < 0) return false;
  *position = result;
  return true;
}

bool File_Length(File* file, int64_t* length) {
  File* self = Self(file);
  CHECK_POINTER(length);
  *length = 0;
  if (self->handle == -1) return SeekClosed(self, "tell");
  int64_t position = 0, end = 0;
  // Measures by moving: from position 10 in a 300-byte file it goes to 300, reads that as the
  // length and returns to 10. The seeks reset the last error, so a successful call clears it.
  if (!File_Tell(self, &position) || !File_Seek(self, 0, 2) || !File_Tell(self, &end)) return false;
  if (!File_Seek(self, position, 0)) return false;
  *length = end;
  return true;
}

bool File_Flush(File* file) {
  File* self = Self(file);
  SetError(self, 0);
  if (self->handle == -1) return SeekClosed(self, "flush");
  if (::fsync(self->handle) == 0) return true;
  const int code = Platform_GetLastError();
  SetError(self, code);
  File_Log(self, "Failed to flush [%s] [Err: %d]", self->path.c_str(), code);
  return false;
}

bool File_Truncate(File* file) {
  File* self = Self(file);
  SetError(self, 0);
  if (self->handle == -1) return SeekClosed(self, "tell");
  int64_t position = 0;
  if (!File_Tell(self, &position)) return false;
  // Position 50 in a 200-byte file leaves 50 bytes. A position past the end makes the file longer,
  // filled with zeros.
  if (::ftruncate(self->handle, static_cast<off_t>(position)) == 0) return true;
  const int code = Platform_GetLastError();
  SetError(self, code);
  File_Log(self, "Unable to truncate file [%s] [%lli] [LE: %d]", self->path.c_str(),
           static_cast<long long>(position), code);
  return false;
}

bool File_TruncateAt(File* file, int64_t offset) {
  File* self = Self(file);
  if (!File_Seek(self, offset, 0)) {
    File_Log(self, "Unable to seek to position for truncation [%s] [%lli]", self->path.c_str(),
             static_cast<long long>(offset));
    return false;
  }
  return File_Truncate(self);
}

int64_t File_GetFileSize(File* file) { return Self(file)->size_at_open; }

bool File_GetModifiedTime(File* file, double* time) {
  File* self = Self(file);
  CHECK_POINTER(time);
  *time = 0;
  struct tm modified = {};
  // Asks by path and not by descriptor, so it also works after a close and reports whatever file
  // the path names now.
  if (!Platform_GetFileTime(self->path.c_str(), nullptr, false, nullptr, nullptr, &modified)) {
    SetError(self, Platform_GetLastError());
    return false;
  }
  SetError(self, 0);
  *time = Time_ConvertGMTTmToEncoded(modified);
  return *time != 0;
}

int File_GetLastError(File* file) { return Stream_GetLastError(&Self(file)->stream); }

// The stream is part of the File and becomes invalid when the File is freed.
Stream* File_GetStreamHandle(File* file) { return &Self(file)->stream; }

const char* File_GetPathPtr(File* file) { return Self(file)->path.c_str(); }

bool File_Log(File* file, const char* format, ...) {
  File* self = Self(file);
  ClassPrint_Prepare(&self->print, self->header.id, "File", self);
  va_list args;
  va_start(args, format);
  ClassPrint_VLog(&self->print, 0, format, args);
  va_end(args);
  return true;
}
