/*
 * Guards a resource with an exclusive flock on a regular file that is made on demand. The try
 * never waits: it reports taken, busy or failed, and hands out a descriptor only when the lock is
 * held and the name still leads to the locked file. That descriptor is the lock, so the caller
 * keeps it until it unlocks or removes the file. A lost race over the name starts another round,
 * and running out of rounds counts as busy.
 */
#include "core/platform/platform-file-lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "core/platform/platform-error.h"

namespace {

// O_NONBLOCK keeps the open from waiting on a FIFO, which the regular-file check then refuses.
constexpr int kOpenFlags = O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK;
// A name removed and made again between our open and our lock: a few
// rounds settle it, else the next try of the caller does.
constexpr int kRounds = 4;

void CloseQuietly(int descriptor) {
  const int saved = errno;
  close(descriptor);
  errno = saved;
}

// Opens the existing file, or creates it (never over another one). -1
// with errno; EEXIST: another program made it between the two opens.
int OpenLockFile(const char* path, int access) {
  const int descriptor = open(path, access | kOpenFlags);
  if (descriptor >= 0 || errno != ENOENT) return descriptor;
  return open(path, access | kOpenFlags | O_CREAT | O_EXCL, 0644);
}

bool SameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

}  // namespace

int Platform_TryLockFile(const char* path, int* descriptor, int* error) {
  *descriptor = -1;
  *error = 0;
  for (int round = 0; round < kRounds; ++round) {
    int access = O_RDONLY;
    int held = OpenLockFile(path, access);
    if (held < 0) {
      if (errno == EEXIST) continue;
      *error = Platform_GetLastError();
      return kPlatformLockFailed;
    }
    struct stat opened;
    const bool stated = fstat(held, &opened) == 0;
    if (!stated || !S_ISREG(opened.st_mode)) {
      if (stated) errno = EINVAL;
      *error = Platform_GetLastError();
      CloseQuietly(held);
      return kPlatformLockFailed;
    }
    int locked = flock(held, LOCK_EX | LOCK_NB);
    while (locked != 0 && errno == EINTR) locked = flock(held, LOCK_EX | LOCK_NB);
    // Where flock is emulated by byte-range locks, as on NFS, an exclusive lock needs a descriptor
    // open for writing.
    if (locked != 0 && errno == EBADF && access == O_RDONLY) {
      close(held);
      access = O_RDWR;
      held = open(path, access | kOpenFlags);
      if (held < 0) {
        *error = Platform_GetLastError();
        return kPlatformLockFailed;
      }
      locked = flock(held, LOCK_EX | LOCK_NB);
    }
    if (locked != 0) {
      const bool busy = errno == EWOULDBLOCK;
      if (!busy) *error = Platform_GetLastError();
      CloseQuietly(held);
      return busy ? kPlatformLockBusy : kPlatformLockFailed;
    }
    struct stat named;
    // The file is examined again because the reopening may have reached another one.
    if (fstat(held, &opened) == 0 && S_ISREG(opened.st_mode) && lstat(path, &named) == 0 && SameFile(opened, named)) {
      *descriptor = held;
      return kPlatformLockTaken;
    }
    close(held);
  }
  return kPlatformLockBusy;
}

void Platform_UnlockFile(int* descriptor) {
  if (*descriptor < 0) return;
  close(*descriptor);
  *descriptor = -1;
}

bool Platform_RemoveLockFile(const char* path, int* descriptor, int* error) {
  *error = 0;
  // The name goes while the lock is held: whoever locks the old file next fails the name
  // comparison and starts over.
  const bool removed = unlink(path) == 0 || errno == ENOENT;
  if (!removed) *error = Platform_GetLastError();
  Platform_UnlockFile(descriptor);
  return removed;
}
