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
// not fit the record answers false (ENAMETOOLONG). The descriptor is opened
// read-write and close-on-exec; an existing path that is not a FIFO answers
// false (ENXIO). An empty name opens an anonymous pipe; the end this process
// keeps is close-on-exec. Unless kPlatformPipeBlocking is set the reading end
// is non-blocking. Fatal for a null output or name.
bool Platform_PipeOpen(PlatformPipe** pipe, const char* name, int buffer_size, int flags);
// One read from the reading end: `*count` bytes, 0 at end of data or when
// reading would block (still true). False on error or a closed reading end.
// Fatal for a null count or a wrong tag.
bool Platform_PipeRead(PlatformPipe* pipe, void* buffer, int size, int* count);
// One write to the writing end, with the same conventions.
bool Platform_PipeWrite(PlatformPipe* pipe, const void* data, int length, int* count);
// Closes both ends (a named pipe's FIFO file is deleted), frees the record
// and clears `*pipe`. True; fatal for null.
bool Platform_PipeClose(PlatformPipe** pipe);
// Closes the pipe's descriptors (deleting a named pipe's FIFO) and keeps a
// duplicate of `descriptor` as the reading end when this process reads (made
// non-blocking unless the pipe is blocking), else as the writing end; the
// other end stays closed. Returns the duplicate, -1 when dup fails.
int Platform_PipeDup(PlatformPipe* pipe, int descriptor);
