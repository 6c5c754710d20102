// Descriptor primitives of asynchronous file I/O: positioned reads and
// writes, page-cache release, seeking and truncating by descriptor (closing
// is Platform_CloseDescriptor of core/platform/platform-file.h).
//
// Each answers as its system call does: -1 (or false) on failure with the
// reason in errno. Interrupted calls are retried.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>

// One read of up to `size` bytes at the absolute `offset`; never moves the
// descriptor's position. 0 at the end of the file.
ssize_t Platform_ReadAt(int descriptor, void* buffer, size_t size, int64_t offset);
// One write of up to `size` bytes at the absolute `offset`; never moves the
// descriptor's position. The descriptor must not be in append mode.
ssize_t Platform_WriteAt(int descriptor, const void* buffer, size_t size, int64_t offset);
// Drops the range from the page cache; with `written` its dirty pages are
// written back first, so they can be dropped at once. Failures are ignored.
void Platform_DropCachedRange(int descriptor, int64_t offset, int64_t length, bool written);
// Starts writing the range's dirty pages back and returns without waiting
// for them: a later sync then finds them on the disk, or on their way. It
// makes nothing durable by itself. Failures are ignored (a sync reports a
// failed write-back).
void Platform_StartWriteBack(int descriptor, int64_t offset, int64_t length);
// lseek; whence 0 from the start, 1 from the position, 2 from the end
// (others fail with EINVAL). The new position or -1.
int64_t Platform_SeekDescriptor(int descriptor, int64_t offset, int whence);
bool Platform_TruncateDescriptor(int descriptor, int64_t length);
