// An advisory lock between processes on one file (flock(2)). The lock
// belongs to the open file: the kernel drops it when the holder closes it
// or dies, however it ends, so a killed holder never leaves a lock behind.
// It binds only programs that take the same lock.
//
// The lock file's bytes mean nothing; it is opened without following a
// symbolic link and only when it is a regular file, never truncated nor
// written, so that a link or a FIFO planted at its name is refused, not
// used. A new one is created 0644 less the creation mask: a lock needs only
// a descriptor open for reading, so every user who may read the folder (the
// members of a group sharing it) takes the same lock, and none can change
// the file. Where the file system wants a descriptor open for writing for
// an exclusive lock (NFS), the file is opened again for writing.
//
// A holder may remove the name while it holds the lock
// (Platform_RemoveLockFile): a program that opened the old file and then
// got its lock sees that the path names another file, or none, and tries
// again, so that two programs never hold one path at once.
//
// Threading: no shared state; a descriptor belongs to its caller.
#pragma once

enum PlatformLockResult : int {
  kPlatformLockTaken = 0,
  kPlatformLockBusy = 1,
  kPlatformLockFailed = 2,
};

// Tries once, without waiting, to take the lock of `path` (created when
// missing; its folder must exist). Taken: *descriptor holds it until
// Platform_UnlockFile. Busy: another open file of it holds the lock.
// Failed: *error is the platform code (a link: ELOOP; anything but a
// regular file: EINVAL; a folder that cannot be written: EACCES, ...).
int Platform_TryLockFile(const char* path, int* descriptor, int* error);
// Gives the lock back and closes the descriptor; sets it to -1. A negative
// descriptor is accepted.
void Platform_UnlockFile(int* descriptor);
// Removes `path`, whose lock `*descriptor` holds, then gives the lock back.
// False with *error when the name could not be removed (the lock is given
// back either way); a missing name succeeds.
bool Platform_RemoveLockFile(const char* path, int* descriptor, int* error);
