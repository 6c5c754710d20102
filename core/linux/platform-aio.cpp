// Descriptor primitives of asynchronous file I/O.
#include "core/platform/platform-aio.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

// pread leaves the descriptor's own position alone, so reads at different offsets can share it.
// The result may be shorter than size, and 0 means the end of the file.
ssize_t Platform_ReadAt(int descriptor, void* buffer, size_t size, int64_t offset) {
  ssize_t got;
  do got = ::pread(descriptor, buffer, size, static_cast<off_t>(offset));
  while (got < 0 && errno == EINTR);
  return got;
}

// A short write is returned as it is; the caller has to go on from offset plus the result.
ssize_t Platform_WriteAt(int descriptor, const void* buffer, size_t size, int64_t offset) {
  ssize_t written;
  do written = ::pwrite(descriptor, buffer, size, static_cast<off_t>(offset));
  while (written < 0 && errno == EINTR);
  return written;
}

// Failures are ignored and errno is restored, so a caller can still read the errno of an earlier
// operation. A length of 0 reaches to the end of the file.
void Platform_DropCachedRange(int descriptor, int64_t offset, int64_t length, bool written) {
  const int saved = errno;
  // Dirty pages cannot be dropped: write them back and wait for that first.
  if (written)
    ::sync_file_range(descriptor, offset, length,
                      SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER);
  ::posix_fadvise(descriptor, offset, length, POSIX_FADV_DONTNEED);
  errno = saved;
}

// Starts the write without waiting for it to finish, which leaves a later Platform_DropCachedRange
// less to wait for.
void Platform_StartWriteBack(int descriptor, int64_t offset, int64_t length) {
  const int saved = errno;
  ::sync_file_range(descriptor, offset, length, SYNC_FILE_RANGE_WRITE);
  errno = saved;
}

int64_t Platform_SeekDescriptor(int descriptor, int64_t offset, int whence) {
  static constexpr int kWhence[] = {SEEK_SET, SEEK_CUR, SEEK_END};
  if (whence < 0 || whence > 2) {
    errno = EINVAL;
    return -1;
  }
  return ::lseek(descriptor, static_cast<off_t>(offset), kWhence[whence]);
}

bool Platform_TruncateDescriptor(int descriptor, int64_t length) {
  int result;
  do result = ::ftruncate(descriptor, static_cast<off_t>(length));
  while (result < 0 && errno == EINTR);
  return result == 0;
}
