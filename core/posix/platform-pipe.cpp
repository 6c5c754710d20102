/*
 * Creates, reads, writes and closes pipes that are either a FIFO at a path or an anonymous kernel
 * pair. Slot 0 of `descriptors` is read and slot 1 is written. A FIFO is opened read-write once
 * and the same descriptor fills both slots, while a non-empty `name` in the record marks this
 * kind. Platform_PipeOpen builds the record, and Platform_PipeDup and Platform_PipeEnsureIsFifo
 * later swap what it holds. The swaps and the close go through CloseDescriptors, which also
 * removes the FIFO file. Failures are reported through errno, so cleanup code saves and restores
 * it.
 */
#include "core/platform/platform-pipe.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "core/core.h"
#include "core/platform/platform-descriptor.h"

namespace {

void CheckPipe(const PlatformPipe* pipe) { CHECK_RECORD(pipe, kPlatformPipeTag); }

// Closes a descriptor keeping the caller's errno.
void CloseQuietly(int descriptor) {
  const int saved = errno;
  close(descriptor);
  errno = saved;
}

// Creates the FIFO, replacing a stale FIFO of the same name. Anything else
// at the path is never deleted.
bool MakeFifo(const char* name) {
  if (mkfifo(name, 0600) == 0) return true;
  if (errno != EEXIST) return false;
  struct stat existing;
  if (lstat(name, &existing) != 0) return false;
  if (!S_ISFIFO(existing.st_mode)) {
    errno = EEXIST;
    return false;
  }
  // If something else takes the name between the two calls, mkfifo fails with EEXIST and does not
  // adopt it.
  return unlink(name) == 0 && mkfifo(name, 0600) == 0;
}

// The FIFO's read-write descriptor, or -1.
int OpenFifo(const char* name, int flags) {
  const bool create = !(flags & kPlatformPipeExisting);
  if (create && !MakeFifo(name)) return -1;
  // O_RDWR lets Linux open a FIFO without waiting for a peer, and since this descriptor also
  // counts as a writer, reads see no end of file while it is open. O_NOFOLLOW refuses a symbolic
  // link as the last path component.
  const int descriptor = open(name, O_RDWR | O_CLOEXEC | O_NOFOLLOW);
  struct stat opened;
  // The type is checked on the open descriptor, so the answer holds for the very file that will be
  // used.
  if (descriptor != -1 && fstat(descriptor, &opened) == 0 && S_ISFIFO(opened.st_mode)) return descriptor;
  if (descriptor != -1) {
    close(descriptor);
    errno = ENXIO;
  }
  if (create) {
    const int saved = errno;
    unlink(name);
    errno = saved;
  }
  return -1;
}

// Deletes the FIFO at `name` only while the path still names the FIFO that
// `descriptor` has open: a file put there since is never deleted.
void UnlinkOwnFifo(const char* name, int descriptor) {
  struct stat at_path;
  struct stat opened;
  // Comparing device and inode needs the descriptor still open, so this must run before it is
  // closed.
  if (descriptor == -1 || lstat(name, &at_path) != 0 || fstat(descriptor, &opened) != 0) return;
  if (S_ISFIFO(at_path.st_mode) && at_path.st_dev == opened.st_dev && at_path.st_ino == opened.st_ino) unlink(name);
}

// Closes the pipe's descriptors; a named pipe's FIFO file is deleted and
// its name cleared.
void CloseDescriptors(PlatformPipe* pipe) {
  if (pipe->name[0] != '\0') {
    UnlinkOwnFifo(pipe->name, pipe->descriptors[0]);
    pipe->name[0] = '\0';
  }
  if (pipe->descriptors[1] != -1) close(pipe->descriptors[1]);
  // A FIFO has one descriptor in both slots; closing it twice could close an unrelated descriptor
  // opened in the meantime.
  if (pipe->descriptors[0] != -1 && pipe->descriptors[0] != pipe->descriptors[1]) close(pipe->descriptors[0]);
  pipe->descriptors[0] = pipe->descriptors[1] = -1;
}

// Result convention of one read or write: a would-block is success with 0.
bool Transferred(ssize_t result, int* count) {
  // End of file also arrives here as 0, so callers can't tell it from a would-block by the count.
  if (result >= 0) {
    *count = static_cast<int>(result);
    return true;
  }
  return errno == EAGAIN || errno == EWOULDBLOCK;
}

// Only a reading end that this process keeps is made non-blocking: the
// setting belongs to the open file, which a child shares.
bool ReadsNonBlocking(int flags) { return (flags & kPlatformPipeRead) && !(flags & kPlatformPipeBlocking); }

}  // namespace

bool Platform_PipeOpen(PlatformPipe** pipe, const char* name, int buffer_size, int flags) {
  CHECK_POINTER(pipe);
  CHECK_POINTER(name);
  const size_t name_length = strlen(name);
  // A name of exactly kPlatformPipeNameSize bytes is refused too, because the terminating NUL
  // needs a place.
  if (name_length >= kPlatformPipeNameSize) {
    errno = ENAMETOOLONG;
    return false;
  }
  int descriptors[2];
  if (name_length > 0) {
    descriptors[0] = descriptors[1] = OpenFifo(name, flags);
    if (descriptors[0] == -1) return false;
  } else {
    if (pipe2(descriptors, O_CLOEXEC) != 0) return false;
  }
  if (ReadsNonBlocking(flags) && !Platform_SetNonBlocking(descriptors[0])) {
    const int saved = errno;
    if (name_length > 0 && !(flags & kPlatformPipeExisting)) unlink(name);
    errno = saved;
    CloseQuietly(descriptors[0]);
    if (descriptors[1] != descriptors[0]) CloseQuietly(descriptors[1]);
    return false;
  }
  // The record is allocated after the last failing step, so the error returns have nothing to free
  // and leave `*pipe` untouched.
  auto* record = static_cast<PlatformPipe*>(MEMORY_ALLOC(sizeof(PlatformPipe), kMemoryZeroFill));
  record->tag = kPlatformPipeTag;
  memcpy(record->name, name, name_length + 1);
  record->buffer_size = buffer_size;
  record->flags = flags;
  record->descriptors[0] = descriptors[0];
  record->descriptors[1] = descriptors[1];
  *pipe = record;
  return true;
}

bool Platform_PipeRead(PlatformPipe* pipe, void* buffer, int size, int* count) {
  CHECK_POINTER(count);
  *count = 0;
  CheckPipe(pipe);
  if (pipe->descriptors[0] == -1) {
    errno = EBADF;
    return false;
  }
  // A negative size would turn into a huge size_t, so it is read as 0.
  return Transferred(read(pipe->descriptors[0], buffer, size > 0 ? size : 0), count);
}

bool Platform_PipeWrite(PlatformPipe* pipe, const void* data, int length, int* count) {
  CHECK_POINTER(count);
  *count = 0;
  CheckPipe(pipe);
  if (pipe->descriptors[1] == -1) {
    errno = EBADF;
    return false;
  }
  return Transferred(write(pipe->descriptors[1], data, length > 0 ? length : 0), count);
}

bool Platform_PipeClose(PlatformPipe** pipe) {
  CHECK_POINTER(pipe);
  CheckPipe(*pipe);
  CloseDescriptors(*pipe);
  (*pipe)->tag = 0;
  MEMORY_FREE(*pipe);
  *pipe = nullptr;
  return true;
}

// Makes the pipe hold a copy of `descriptor` in place of its own ends. The returned number still
// belongs to the pipe and is closed with it.
int Platform_PipeDup(PlatformPipe* pipe, int descriptor) {
  CheckPipe(pipe);
  // Duplicating first keeps the pipe intact on failure and allows `descriptor` to be one of the
  // pipe's own.
  const int duplicate = fcntl(descriptor, F_DUPFD_CLOEXEC, 0);
  if (duplicate == -1) return -1;
  CloseDescriptors(pipe);
  if (pipe->flags & kPlatformPipeRead) {
    if (ReadsNonBlocking(pipe->flags)) Platform_SetNonBlocking(duplicate);
    pipe->descriptors[0] = duplicate;
  } else {
    pipe->descriptors[1] = duplicate;
  }
  return duplicate;
}

bool Platform_PipeEnsureIsFifo(PlatformPipe* pipe, const char* path, int uid) {
  CheckPipe(pipe);
  CHECK_POINTER(path);
  if (pipe->name[0] != '\0') {
    // A pipe that already has a FIFO keeps it whatever `path` says; only the owner changes, and a
    // group of -1 leaves the group alone.
    return uid == -1 || fchown(pipe->descriptors[0], static_cast<uid_t>(uid), static_cast<gid_t>(-1)) == 0;
  }
  const size_t length = strlen(path);
  if (length == 0 || length >= kPlatformPipeNameSize) {
    errno = ENAMETOOLONG;
    return false;
  }
  // Unlike MakeFifo, this replaces nothing: a path already in use fails with EEXIST.
  if (mkfifo(path, 0600) != 0) return false;
  // The FIFO was just made, so the added flag keeps OpenFifo from making it again or deleting it
  // on failure.
  const int descriptor = OpenFifo(path, pipe->flags | kPlatformPipeExisting);
  if (descriptor == -1 || (ReadsNonBlocking(pipe->flags) && !Platform_SetNonBlocking(descriptor)) ||
      (uid != -1 && fchown(descriptor, static_cast<uid_t>(uid), static_cast<gid_t>(-1)) != 0)) {
    const int saved = errno;
    struct stat made;
    if (descriptor != -1) {
      UnlinkOwnFifo(path, descriptor);
      close(descriptor);
    } else if (lstat(path, &made) == 0 && S_ISFIFO(made.st_mode)) {
      unlink(path);
    }
    errno = saved;
    return false;
  }
  // The old descriptors go only after the new FIFO is fully set up, so a failure above leaves the
  // pipe as it was.
  CloseDescriptors(pipe);
  memcpy(pipe->name, path, length + 1);
  pipe->descriptors[0] = pipe->descriptors[1] = descriptor;
  return true;
}

int Platform_PipeChildDescriptor(const PlatformPipe* pipe) {
  CheckPipe(pipe);
  if (pipe->name[0] != '\0') return pipe->descriptors[0];
  // The child gets the end opposite to ours: when this process reads slot 0, the child writes slot
  // 1.
  return (pipe->flags & kPlatformPipeRead) ? pipe->descriptors[1] : pipe->descriptors[0];
}
