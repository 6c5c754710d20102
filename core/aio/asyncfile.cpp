// Asynchronous files: operations queued as positioned-transfer jobs, completions, closing.
#include "core/aio/asyncfile.h"

#include <fcntl.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <unordered_set>
#include <vector>

#include "core/core.h"
#include "core/files/file.h"
#include "core/files/path-fs.h"
#include "core/files/path.h"
#include "core/platform/platform-aio.h"
#include "core/platform/platform-error.h"
#include "core/platform/platform-file-below.h"
#include "core/platform/platform-file.h"
#include "core/platform/platform-info.h"
#include "core/platform/platform-thread.h"
#include "core/runtime/core-class.h"
#include "core/runtime/file-errors.h"
#include "core/runtime/log.h"
#include "core/runtime/time.h"
#include "core/threads/concurrent-queue.h"

struct AsyncFile {
  ClassStruct header;
  int handle = -1;  // the descriptor; -1 while closed (guarded by lock)
  core::MeterRW meters;
  std::recursive_mutex lock;  // guards handle, channel, closing and queueing
  std::atomic<int> pending_reads{0};
  std::atomic<int> pending_writes{0};
  // The furthest end of any write queued since opening.
  std::atomic<int64_t> size_{0};
  std::atomic<int64_t> measured_size{0};
  std::string path;
  // Opened below a root (AsyncFile_OpenBelow): its descriptor (not owned)
  // and the file's name below it; -1 for files opened by path.
  int root = -1;
  std::string root_path;
  std::string name;
  int open_tries = kAsyncFileOpenAttempts;
  int open_mode = 0;
  std::atomic<int> last_error{0};
  // The file takes operations onto the queue (false without a queue).
  bool channel = false;
  // Close is waiting: operations queued now complete at once with EBADF.
  bool closing = false;
  // Every queued operation until its callback has returned.
  core::QueueGroup group;
  // Callbacks of this file that are waiting inside Close: their own
  // operations cannot finish before Close returns, so Close does not wait
  // for them.
  std::atomic<int> closers_in_callback{0};

  bool HasPendingOperations() const { return pending_reads.load() + pending_writes.load() > 0; }
  bool HasPendingWrites() const { return pending_writes.load() > 0; }
};

namespace {

// Wait before another attempt to open an existing file.
constexpr int kOpenRetryWaitMs = 100;
// The least number of asynchronous-file workers.
constexpr int kMinimumWorkers = 2;
// How long AsyncFile_Remove waits for open files.
constexpr double kRemoveWaitSeconds = 10.0;

struct AsyncFileState {
  ConcurrentQueue* dispatch_queue = nullptr;
  std::atomic<int> open_channels{0};
  std::mutex open_lock;
  // For the message of a stuck Remove; a set, as a close takes its own
  // file out in constant time whatever the number open.
  std::unordered_set<AsyncFile*> open_files;
};
AsyncFileState g_async_file;

// Copies of written bytes. Large blocks are kept for the next writes: a fresh
// large block costs the system's page faults on every write, which made large
// writes cost twice what the transfer itself does.
class CopyBlocks {
 public:
  static constexpr size_t kKeptFrom = 64 * 1024;
  static constexpr size_t kMaximumKept = 64 * 1024 * 1024;

  // A block of at least `size` bytes and its capacity.
  uint8_t* Take(size_t size, size_t* capacity) {
    if (size >= kKeptFrom) {
      std::lock_guard guard(lock_);
      for (size_t i = 0; i < kept_.size(); ++i) {
        if (kept_[i].capacity >= size && kept_[i].capacity / 2 < size) {
          const Block block = kept_[i];
          kept_[i] = kept_.back();
          kept_.pop_back();
          kept_bytes_ -= block.capacity;
          *capacity = block.capacity;
          return block.data;
        }
      }
    }
    *capacity = size;
    return static_cast<uint8_t*>(MEMORY_ALLOC(size, 0));
  }
  void Give(uint8_t* data, size_t capacity) {
    if (capacity >= kKeptFrom) {
      std::lock_guard guard(lock_);
      if (kept_bytes_ + capacity <= kMaximumKept) {
        kept_.push_back({data, capacity});
        kept_bytes_ += capacity;
        return;
      }
    }
    MEMORY_FREE(data);
  }
  // Frees every kept block (before the allocator goes down).
  void Clear() {
    std::lock_guard guard(lock_);
    for (const Block& block : kept_) MEMORY_FREE(block.data);
    kept_.clear();
    kept_bytes_ = 0;
  }

 private:
  struct Block {
    uint8_t* data;
    size_t capacity;
  };
  std::mutex lock_;
  std::vector<Block> kept_;
  size_t kept_bytes_ = 0;
};
CopyBlocks g_copy_blocks;

// One queued read or write, freed after its callback.
struct Operation {
  AsyncFile* file;
  int64_t offset;
  int buffer_size;
  int bytes_done;
  void* buffer;    // the caller's buffer
  uint8_t* data;   // writes: the copy of the caller's bytes
  size_t data_capacity;
  bool write;
  bool uncached;
  int descriptor;
  void* user;
  AsyncFileCallback callback;
};

// The callbacks running on this thread, innermost first.
struct CallbackFrame {
  AsyncFile* file;
  bool only;  // its operation was the only pending one of its direction
  CallbackFrame* previous;
};
thread_local CallbackFrame* t_frames = nullptr;

AsyncFile* Self(AsyncFile* file) {
  CHECK_CLASS(file, kAsyncFileClassTag);
  return file;
}

bool InCallback(const AsyncFile* file) {
  for (const CallbackFrame* frame = t_frames; frame != nullptr; frame = frame->previous)
    if (frame->file == file) return true;
  return false;
}

// The pending-operation checks are skipped inside the callback of the only
// pending operation of its direction.
bool InOnlyCallback(const AsyncFile* file) {
  for (const CallbackFrame* frame = t_frames; frame != nullptr; frame = frame->previous)
    if (frame->file == file && frame->only) return true;
  return false;
}

void CheckNoPendingOperations(AsyncFile* self) {
  if (InOnlyCallback(self)) return;
  CHECK_ASSERT(!self->HasPendingOperations(), "Not allowed while asynchronous read/write operations are active.");
}

void CheckNoPendingWrites(AsyncFile* self) {
  if (InOnlyCallback(self)) return;
  CHECK_ASSERT(!self->HasPendingWrites(), "Not allowed while asynchronous read/write operations are active.");
}

bool Fail(AsyncFile* self) {
  self->last_error = Platform_GetLastError();
  return false;
}

void FreeOperation(Operation* operation) {
  if (operation->data != nullptr) g_copy_blocks.Give(operation->data, operation->data_capacity);
  MEMORY_FREE(operation);
}

// Runs the callback and retires the operation. `queued`: it ran on the
// queue, inside the group and with a reference to the file.
void Complete(Operation* operation, int error, bool queued) {
  AsyncFile* self = operation->file;
  error = test::UnitTest::FileErrorGet(self->path.c_str(), operation->write, error);
  self->last_error = error;
  std::atomic<int>& pending = operation->write ? self->pending_writes : self->pending_reads;
  if (operation->callback != nullptr) {
    CallbackFrame frame{self, pending.load() == 1, t_frames};
    t_frames = &frame;
    operation->callback(self, operation->user, operation->offset, operation->buffer, operation->bytes_done, error);
    t_frames = frame.previous;
  }
  pending.fetch_sub(1);
  FreeOperation(operation);
  if (!queued) return;
  self->group.Leave();
  AsyncFile_Release(&self);
}

// The job of one operation: positioned transfers until every byte is moved,
// the end of the file is reached or the system refuses.
void RunOperation(void* user) {
  auto* operation = static_cast<Operation*>(user);
  AsyncFile* self = operation->file;
  int error = 0;
  // A write's copy, or for a held write the caller's own buffer.
  const uint8_t* written = operation->data != nullptr ? operation->data : static_cast<uint8_t*>(operation->buffer);
  while (operation->bytes_done < operation->buffer_size) {
    const size_t wanted = static_cast<size_t>(operation->buffer_size - operation->bytes_done);
    const int64_t at = operation->offset + operation->bytes_done;
    const ssize_t moved =
        operation->write
            ? Platform_WriteAt(operation->descriptor, written + operation->bytes_done, wanted, at)
            : Platform_ReadAt(operation->descriptor, static_cast<uint8_t*>(operation->buffer) + operation->bytes_done,
                              wanted, at);
    if (moved < 0) {
      error = errno;
      break;
    }
    if (moved == 0) {
      // The end of the file for a read; a write that moves nothing would
      // otherwise be reported as done.
      if (operation->write) error = EIO;
      break;
    }
    if (operation->uncached) Platform_DropCachedRange(operation->descriptor, at, moved, operation->write);
    if (operation->write) {
      self->meters.ReportWrite(static_cast<int>(moved));
    } else {
      self->meters.ReportRead(static_cast<int>(moved));
    }
    operation->bytes_done += static_cast<int>(moved);
  }
  Complete(operation, error, true);
}

void RaiseExpectedSize(AsyncFile* self, int64_t end) {
  int64_t seen = self->size_.load();
  while (seen < end && !self->size_.compare_exchange_weak(seen, end)) {
  }
}

// `here`: the operation runs on the calling thread before this returns,
// with the same counts, meters and completion as a queued one.
bool Queue(AsyncFile* self, Operation* operation, bool here = false) {
  std::unique_lock guard(self->lock);
  CHECK_ASSERT(self->handle != -1, "Attempted to use an invalid handle");
  (operation->write ? self->pending_writes : self->pending_reads).fetch_add(1);
  if (operation->write) RaiseExpectedSize(self, operation->offset + operation->buffer_size);
  int immediate = 0;
  if (operation->write && self->last_error.load() == kAsyncFileInjectedError) {
    immediate = kAsyncFileInjectedError;
  } else if (!self->channel || self->closing) {
    immediate = EBADF;
  }
  if (immediate != 0) {
    // Completed after the lock is released, so the callback may close; the
    // reference held across it lets the callback release the last one.
    guard.unlock();
    AsyncFile* held = AsyncFile_AddRef(self);
    Complete(operation, immediate, false);
    AsyncFile_Release(&held);
    return true;
  }
  AsyncFile_AddRef(self);
  self->group.Enter();
  operation->descriptor = self->handle;
  operation->uncached = (self->open_mode & kAsyncFileOpenUncached) != 0;
  if (here) {
    guard.unlock();
    RunOperation(operation);
    return true;
  }
  ConcurrentQueue_Async(g_async_file.dispatch_queue, operation, RunOperation);
  return true;
}

Operation* NewOperation(AsyncFile* self, int64_t offset, void* buffer, int size, bool write, void* user,
                        AsyncFileCallback callback) {
  auto* operation = static_cast<Operation*>(MEMORY_ALLOC(sizeof(Operation), kMemoryZeroFill));
  operation->file = self;
  operation->offset = offset;
  operation->buffer_size = std::max(size, 0);
  operation->buffer = buffer;
  operation->write = write;
  operation->user = user;
  operation->callback = callback;
  operation->descriptor = -1;
  return operation;
}

// Under the lock.
void ChannelCreate(AsyncFile* self) {
  CHECK_ASSERT(!self->channel, "File channel already created");
  if (g_async_file.dispatch_queue == nullptr) return;
  self->channel = true;
  g_async_file.open_channels.fetch_add(1);
  std::lock_guard guard(g_async_file.open_lock);
  g_async_file.open_files.insert(self);
}

// Under the lock.
void ChannelClose(AsyncFile* self) {
  if (!self->channel) return;
  self->channel = false;
  {
    std::lock_guard guard(g_async_file.open_lock);
    g_async_file.open_files.erase(self);
  }
  g_async_file.open_channels.fetch_sub(1);
}

int OpenFlags(int mode) {
  const bool read = (mode & kFileOpenRead) != 0;
  const bool write = (mode & kFileOpenWrite) != 0;
  // Never O_APPEND: positioned writes would then all land at the end.
  if (read && write) return O_CLOEXEC | O_RDWR | ((mode & kFileOpenAppend) ? 0 : O_CREAT);
  if (read) return O_CLOEXEC | O_RDONLY;
  if (write) return O_CLOEXEC | O_WRONLY | O_CREAT | O_TRUNC;
  DEBUG_ABORT("Unknown mode [%d]", mode);
}

int ShareArgument(int mode) {
  const bool share_read = (mode & kFileOpenShare) != 0;
  const bool share_write = (mode & kFileOpenShareWrite) != 0;
  if (share_read && share_write) return 128;
  if (share_read) return 32;
  if (share_write) return 64;
  return 16;
}

bool AsyncFile_DeleteInt(void** location) {
  AsyncFile* self = Self(static_cast<AsyncFile*>(*location));
  AsyncFile_Close(self);
  self->~AsyncFile();
  MEMORY_FREE(self);
  *location = nullptr;
  return true;
}

}  // namespace

void AsyncFile_Init() {
  CHECK_ASSERT(!g_async_file.dispatch_queue, "AsyncFile already initialized");
  // One worker per processor the process may run on (at least two, so that
  // one slow call never holds every file back): more only switch between
  // one another on the same processors.
  int processors = 1;
  Platform_GetUsableCPUCount(&processors);
  g_async_file.dispatch_queue = ConcurrentQueue_Create(kAsyncFileQueueLabel, std::max(kMinimumWorkers, processors));
}

void AsyncFile_Remove() {
  if (g_async_file.dispatch_queue == nullptr) return;
  const double deadline = Time_GetCurrent() + kRemoveWaitSeconds;
  while (g_async_file.open_channels.load() > 0 && Time_GetCurrent() < deadline) Platform_Yield();
  if (g_async_file.open_channels.load() > 0) {
    std::string names;
    {
      std::lock_guard guard(g_async_file.open_lock);
      for (AsyncFile* file : g_async_file.open_files) names += " [" + file->path + "]";
    }
    // Ending the queue under open files would strand their operations.
    LOG_ERROR("AsyncFile queue kept: %d files still open:%s", g_async_file.open_channels.load(), names.c_str());
    return;
  }
  ConcurrentQueue_Delete(&g_async_file.dispatch_queue);
  g_copy_blocks.Clear();
}

AsyncFile* AsyncFile_Create() {
  void* memory = MEMORY_ALLOC(sizeof(AsyncFile), kMemoryZeroFill);
  auto* file = new (memory) AsyncFile{.header = ClassStruct(kAsyncFileClassTag, AsyncFile_DeleteInt)};
  return file;
}

AsyncFile* AsyncFile_AddRef(AsyncFile* file) { return static_cast<AsyncFile*>(Class_AddRef(Self(file))); }

void AsyncFile_Release(AsyncFile** file) {
  CHECK_POINTER(file);
  Self(*file);
  Class_Release(reinterpret_cast<void**>(file));
}

bool AsyncFile_Open(AsyncFile* file, const char* path, int mode) {
  AsyncFile* self = Self(file);
  CHECK_POINTER(path);
  std::lock_guard guard(self->lock);
  CHECK_ASSERT(self->handle == -1, "Previous file [%s] must be closed before opening [%s]", self->path.c_str(), path);
  self->last_error = 0;
  const int flags = OpenFlags(mode) | ((mode & kAsyncFileOpenNoFollow) ? O_NOFOLLOW : 0);
  const bool write = (mode & kFileOpenWrite) != 0;
  self->open_mode = mode;
  self->root = -1;
  std::string resolved = Path_Resolve(std::string_view(path));
  self->path = Path_FixSlash(resolved, false);
  const char* name = self->path.c_str();

  int descriptor = -1;
  // No attempt at all still needs a reason.
  int error = kPlatformErrnoBase + EINVAL;
  for (int attempt = 0; attempt < self->open_tries; ++attempt) {
    if (!Platform_FileExists(name)) {
      if (!write) {
        error = kPlatformErrnoBase + ENOENT;
        break;
      }
      if (attempt == 0 && !Path_CreateDirectory(name, true, &error)) break;
      descriptor = Platform_Open(name, flags, ShareArgument(mode), kPlatformPermissionRead | kPlatformPermissionWrite);
      if (descriptor < 0) error = Platform_GetLastError();
      break;
    }
    descriptor = Platform_Open(name, flags, ShareArgument(mode), kPlatformPermissionRead | kPlatformPermissionWrite);
    if (descriptor >= 0) {
      if (mode & kFileOpenAppend) Platform_SeekDescriptor(descriptor, 0, 2);
      if (mode & kFileOpenTruncate) Platform_TruncateDescriptor(descriptor, 0);
      break;
    }
    error = Platform_GetLastError();
    if (error == kPlatformErrnoBase + ELOOP) break;  // a refused link stays one
    if (self->open_tries > 1 && attempt + 1 < self->open_tries) Platform_SleepMS(kOpenRetryWaitMs);
  }
  if (descriptor < 0) {
    self->last_error = error;
    self->handle = -1;
    if ((mode & kFileOpenQuietMissing) && Platform_ErrorMissing(error)) return false;
    LOG_DEBUG("Unable to open file [%s][%.8X](%d : %.8X)", name, static_cast<unsigned>(flags), error,
              static_cast<unsigned>(error));
    return false;
  }
  self->handle = descriptor;
  self->size_ = 0;
  const int64_t size = Path_GetFileSize(name);
  self->measured_size = size > 0 ? size : 0;
  ChannelCreate(self);
  return true;
}

bool AsyncFile_OpenBelow(AsyncFile* file, int root, const char* root_path, const char* name, int mode) {
  AsyncFile* self = Self(file);
  CHECK_POINTER(root_path);
  CHECK_POINTER(name);
  std::lock_guard guard(self->lock);
  CHECK_ASSERT(self->handle == -1, "Previous file [%s] must be closed before opening [%s]", self->path.c_str(), name);
  const int flags = OpenFlags(mode);
  const bool write = (mode & kFileOpenWrite) != 0;
  self->last_error = 0;
  self->open_mode = mode;
  self->root = root;
  self->root_path = root_path;
  self->name = name;
  self->path = self->root_path + name;
  const int descriptor =
      Platform_OpenBelow(root, name, flags, kPlatformPermissionRead | kPlatformPermissionWrite,
                         write ? kBelowParentsReplaceLinks : kBelowParentsExisting);
  if (descriptor < 0) {
    const int error = Platform_GetLastError();
    self->last_error = error;
    if ((mode & kFileOpenQuietMissing) && Platform_ErrorMissing(error)) return false;
    LOG_DEBUG("Unable to open file [%s][%.8X](%d)", self->path.c_str(), static_cast<unsigned>(flags), error);
    return false;
  }
  if (mode & kFileOpenTruncate) Platform_TruncateDescriptor(descriptor, 0);
  self->handle = descriptor;
  self->size_ = 0;
  struct stat status;
  self->measured_size = Platform_FStat(descriptor, &status) ? int64_t(status.st_size) : 0;
  ChannelCreate(self);
  return true;
}

bool AsyncFile_RenameBelow(AsyncFile* file, const char* new_name) {
  AsyncFile* self = Self(file);
  CHECK_POINTER(new_name);
  CHECK_ASSERT(self->root >= 0, "Not opened below a root [%s]", self->path.c_str());
  self->last_error = 0;
  CheckNoPendingOperations(self);
  std::lock_guard guard(self->lock);
  if (!Platform_RenameBelow(self->root, self->name.c_str(), new_name)) return Fail(self);
  self->name = new_name;
  self->path = self->root_path + new_name;
  return true;
}

bool AsyncFile_Close(AsyncFile* file) {
  AsyncFile* self = Self(file);
  {
    std::lock_guard guard(self->lock);
    if (self->handle == -1) return true;
    self->closing = true;
  }
  // Not under the lock: callbacks that queue on this file meanwhile must get
  // their EBADF instead of stalling the queue's workers.
  const bool in_callback = InCallback(self);
  if (in_callback) {
    self->closers_in_callback.fetch_add(1);
    self->group.Notify();
  }
  self->group.Wait(-1, &self->closers_in_callback);
  if (in_callback) self->closers_in_callback.fetch_sub(1);

  std::lock_guard guard(self->lock);
  if (self->handle != -1) {
    Platform_CloseDescriptor(self->handle);
    self->handle = -1;
    ChannelClose(self);
  }
  self->closing = false;
  return true;
}

bool AsyncFile_IsOpen(AsyncFile* file) {
  AsyncFile* self = Self(file);
  std::lock_guard guard(self->lock);
  return self->handle != -1;
}

bool AsyncFile_Read(AsyncFile* file, int64_t offset, void* buffer, int size, void* user, AsyncFileCallback callback) {
  AsyncFile* self = Self(file);
  CHECK_POINTER(buffer);
  return Queue(self, NewOperation(self, offset, buffer, size, false, user, callback));
}

bool AsyncFile_Write(AsyncFile* file, int64_t offset, const void* buffer, int size, void* user,
                     AsyncFileCallback callback) {
  AsyncFile* self = Self(file);
  CHECK_POINTER(buffer);
  Operation* operation = NewOperation(self, offset, const_cast<void*>(buffer), size, true, user, callback);
  // The caller may reuse its buffer as soon as this returns.
  operation->data = g_copy_blocks.Take(static_cast<size_t>(operation->buffer_size), &operation->data_capacity);
  std::memcpy(operation->data, buffer, static_cast<size_t>(operation->buffer_size));
  return Queue(self, operation);
}

bool AsyncFile_WriteHeld(AsyncFile* file, int64_t offset, const void* buffer, int size, void* user,
                         AsyncFileCallback callback) {
  AsyncFile* self = Self(file);
  CHECK_POINTER(buffer);
  // Written from the caller's buffer, which it keeps until the callback.
  return Queue(self, NewOperation(self, offset, const_cast<void*>(buffer), size, true, user, callback));
}

bool AsyncFile_WriteHere(AsyncFile* file, int64_t offset, const void* buffer, int size, void* user,
                         AsyncFileCallback callback) {
  AsyncFile* self = Self(file);
  CHECK_POINTER(buffer);
  return Queue(self, NewOperation(self, offset, const_cast<void*>(buffer), size, true, user, callback), true);
}

bool AsyncFile_StartWriteBack(AsyncFile* file, int64_t offset, int64_t length) {
  AsyncFile* self = Self(file);
  std::lock_guard guard(self->lock);
  if (self->handle == -1 || !self->channel || self->closing) return false;
  Platform_StartWriteBack(self->handle, offset, length);
  return true;
}

bool AsyncFile_Seek(AsyncFile* file, int64_t offset, int whence) {
  AsyncFile* self = Self(file);
  self->last_error = 0;
  CheckNoPendingOperations(self);
  std::lock_guard guard(self->lock);
  if (Platform_SeekDescriptor(self->handle, offset, whence) < 0) return Fail(self);
  return true;
}

int64_t AsyncFile_Tell(AsyncFile* file) {
  AsyncFile* self = Self(file);
  self->last_error = 0;
  std::lock_guard guard(self->lock);
  const int64_t position = Platform_SeekDescriptor(self->handle, 0, 1);
  if (position < 0) Fail(self);
  return position;
}

bool AsyncFile_TruncateAt(AsyncFile* file, int64_t length) {
  AsyncFile* self = Self(file);
  self->last_error = 0;
  const int64_t position = length;
  if (!InOnlyCallback(self))
    CHECK_ASSERT(!self->HasPendingOperations() || position >= self->size_.load(std::memory_order::relaxed),
                 "Not allowed while asynchronous read/write operations are active.");
  std::lock_guard guard(self->lock);
  if (!Platform_TruncateDescriptor(self->handle, length)) {
    Fail(self);
    const int error = self->last_error.load();
    LOG_DEBUG("Unable to truncate file [%s] [%d:%.8X]", self->path.c_str(), error, static_cast<unsigned>(error));
    return false;
  }
  self->measured_size = length;
  return true;
}

int64_t AsyncFile_GetFilesizeBytes(AsyncFile* file) {
  AsyncFile* self = Self(file);
  self->last_error = 0;
  if (self->HasPendingWrites() && !InOnlyCallback(self))
    return std::max(self->size_.load(), self->measured_size.load());
  struct stat status;
  const int64_t size = self->root >= 0 ? (Platform_FStat(self->handle, &status) ? int64_t(status.st_size) : -1)
                                       : Path_GetFileSize(self->path.c_str());
  if (size < 0) {
    const int error = Platform_GetLastError();
    self->last_error = error;
    return error == 0 ? 0 : -1;
  }
  self->measured_size = size;
  return size;
}

double AsyncFile_GetModifiedTime(AsyncFile* file) {
  AsyncFile* self = Self(file);
  self->last_error = 0;
  CheckNoPendingWrites(self);
  if (self->root >= 0) {
    struct stat status;
    if (!Platform_FStat(self->handle, &status)) {
      Fail(self);
      return -1;
    }
    return double(status.st_mtim.tv_sec) + double(status.st_mtim.tv_nsec) / 1e9;
  }
  struct tm modified = {};
  if (!Platform_GetFileTime(self->path.c_str(), nullptr, false, nullptr, nullptr, &modified)) {
    Fail(self);
    return -1;
  }
  return Time_ConvertGMTTmToEncoded(modified);
}

bool AsyncFile_SetModifiedTime(AsyncFile* file, double seconds) {
  AsyncFile* self = Self(file);
  self->last_error = 0;
  CheckNoPendingWrites(self);
  if (self->root >= 0) return Platform_SetDescriptorTime(self->handle, seconds) || Fail(self);
  struct tm modified = {};
  if (!Time_ConvertEncodedToGMTTm(seconds, &modified)) {
    self->last_error = EINVAL;
    return false;
  }
  struct tm accessed = {};
  // The access time stays as it is.
  if (!Platform_GetFileTime(self->path.c_str(), nullptr, false, nullptr, &accessed, nullptr)) return Fail(self);
  if (!Platform_SetFileTime(self->path.c_str(), nullptr, false, nullptr, &accessed, &modified)) return Fail(self);
  return true;
}

bool AsyncFile_GetAttributes(AsyncFile* file, int* attributes) {
  AsyncFile* self = Self(file);
  CHECK_POINTER(attributes);
  self->last_error = 0;
  if (self->root >= 0) {
    struct stat status;
    if (!Platform_FStat(self->handle, &status)) return Fail(self);
    *attributes = ((status.st_mode & 0222) == 0 ? kFileAttributeReadOnly : 0) |
                  ((status.st_mode & 0111) == 0111 ? kFileAttributeExecutable : 0);
    return true;
  }
  if (!Platform_GetFileAttributes(nullptr, self->path.c_str(), attributes)) return Fail(self);
  return true;
}

bool AsyncFile_SetAttributes(AsyncFile* file, int attributes) {
  AsyncFile* self = Self(file);
  self->last_error = 0;
  CheckNoPendingOperations(self);
  if (self->root >= 0) {
    struct stat status;
    if (!Platform_FStat(self->handle, &status)) return Fail(self);
    return Platform_SetDescriptorMode(self->handle, Platform_AttributesMode(int(status.st_mode & 07777), attributes)) ||
           Fail(self);
  }
  if (!Platform_SetFileAttributes(nullptr, self->path.c_str(), attributes)) return Fail(self);
  return true;
}

bool AsyncFile_Rename(AsyncFile* file, const char* new_path) {
  AsyncFile* self = Self(file);
  CHECK_POINTER(new_path);
  self->last_error = 0;
  CheckNoPendingOperations(self);
  std::lock_guard guard(self->lock);
  std::string resolved = Path_Resolve(std::string_view(new_path));
  Path_FixSlash(resolved, false);
  if (!Platform_MoveFile(nullptr, self->path.c_str(), resolved.c_str(), kPlatformMoveReplace | kPlatformMoveFlush))
    return Fail(self);
  self->path = resolved;
  return true;
}

int AsyncFile_GetLastError(AsyncFile* file) { return Self(file)->last_error.load(); }

int AsyncFile_GetOpenFlags(AsyncFile* file) { return Self(file)->open_mode; }

bool AsyncFile_SetRetries(AsyncFile* file, int tries) {
  Self(file)->open_tries = tries;
  return true;
}

const char* AsyncFile_GetPath(AsyncFile* file) { return Self(file)->path.c_str(); }

bool AsyncFile_HasPendingWrites(AsyncFile* file) { return Self(file)->HasPendingWrites(); }

bool AsyncFile_HasPendingOperations(AsyncFile* file) { return Self(file)->HasPendingOperations(); }

void AsyncFile_WaitPending(AsyncFile* file) {
  AsyncFile* self = Self(file);
  CHECK_ASSERT(!InCallback(self), "Waiting for the file's operations inside one of their callbacks");
  self->group.Wait(-1);
}

int AsyncFile_GetPendingWrites(AsyncFile* file) { return Self(file)->pending_writes.load(); }

core::MeterRW* AsyncFile_GetMeterRW(AsyncFile* file) { return &Self(file)->meters; }
