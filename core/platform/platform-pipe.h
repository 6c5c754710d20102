// Byte pipes between this process and a program it starts: anonymous pipes
// and named FIFOs.
//
// A pipe is used by one thread at a time. Failures answer false with errno
// left for Platform_GetLastError.
#pragma once

#include <cstdint>

constexpr uint32_t kPlatformPipeTag = 0x309a40cd;
constexpr int kPlatformPipeNameSize = 320;

// Flags of Platform_PipeOpen.
constexpr int kPlatformPipeExisting = 0x1;  // the FIFO exists already: do not create it
constexpr int kPlatformPipeBlocking = 0x2;  // otherwise the reading end is non-blocking
constexpr int kPlatformPipeRead = 0x4;      // this process reads (otherwise it writes)

struct PlatformPipe {
  uint32_t tag;
  char name[kPlatformPipeNameSize];  // the FIFO's path; empty for an anonymous pipe
  int32_t buffer_size;               // kept for the pipe layer
  int32_t flags;
  int32_t descriptors[2];  // reading end, writing end; -1 when closed. A FIFO's
                           // one read-write descriptor is in both places.
};

// A non-empty name opens a named pipe: the FIFO (mode 0600) is created unless
// kPlatformPipeExisting is set, replacing a FIFO of that name; any other kind
// of file there is left alone and answers false (EEXIST). A name that does
// not fit the record answers false (ENAMETOOLONG): paths are never cut. The
// descriptor is opened read-write, close-on-exec and without following a
// symbolic link; an existing path that is not a FIFO answers false (ENXIO).
// An empty name opens an anonymous pipe with both ends close-on-exec (a
// launch duplicates the child's end onto 0 to 2, which clears the flag, so no
// other program started meanwhile inherits either end). With kPlatformPipeRead
// and without kPlatformPipeBlocking the reading end is non-blocking; a pipe
// this process writes stays blocking, so a child's standard input blocks.
// Fatal for a null output or name.
bool Platform_PipeOpen(PlatformPipe** pipe, const char* name, int buffer_size, int flags);
// One read from the reading end: `*count` bytes, 0 at end of data or when
// reading would block (still true). False on error or a closed reading end.
// Fatal for a null count or a wrong tag.
bool Platform_PipeRead(PlatformPipe* pipe, void* buffer, int size, int* count);
// One write to the writing end, with the same conventions.
bool Platform_PipeWrite(PlatformPipe* pipe, const void* data, int length, int* count);
// Closes both ends (a named pipe's FIFO file is deleted when the path still
// names that FIFO; nothing else is ever unlinked), frees the record
// and clears `*pipe`. True; fatal for null.
bool Platform_PipeClose(PlatformPipe** pipe);
// Closes the pipe's descriptors (deleting a named pipe's FIFO) and keeps a
// duplicate of `descriptor` as the reading end when this process reads (made
// non-blocking unless the pipe is blocking), else as the writing end; the
// other end stays closed. Returns the duplicate, -1 when dup fails.
int Platform_PipeDup(PlatformPipe* pipe, int descriptor);

// Gives an anonymous pipe a name: a new FIFO (mode 0600) at `path` replaces
// its descriptors (one read-write, close-on-exec descriptor, non-blocking when
// this process reads unless the pipe is blocking) and the path becomes its
// name. A pipe that already has a name keeps it. With `uid` other than -1 the
// FIFO's owner becomes that user (on the descriptor). False, the pipe
// unchanged, when the FIFO cannot be made (an existing file is left alone).
bool Platform_PipeEnsureIsFifo(PlatformPipe* pipe, const char* path, int uid);
// The descriptor a started program gets: the writing end of a pipe this
// process reads, the reading end of one it writes, a FIFO's one descriptor.
int Platform_PipeChildDescriptor(const PlatformPipe* pipe);
