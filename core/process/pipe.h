// Pipe: one end of a pipe between this process and a program it starts, a
// named FIFO in the private pipe directory or an anonymous pipe when it has
// no name. Opened on demand; data read by Pipe_Process arrives as the
// notification "Pipe"/"Read" {"buffer": Base64 of the bytes} with the pipe's
// instance id as sender, at most 4096 bytes per step.
//
// Reference counted (Class_AddRef / Pipe_Release) and tracked by instance id.
// A pipe is used from one thread at a time. Null handles and handles of
// another class are fatal.
#pragma once

#include <cstdint>

#include "core/platform/platform-pipe.h"

constexpr uint32_t kPipeClassTag = 0xd37c58a8;
// Longest name kept by Pipe_SetName.
constexpr int kPipeNameMax = 319;
// Largest block one Pipe_Process step reads.
constexpr int kPipeProcessBlock = 4096;

struct Pipe;

// A closed pipe: anonymous, this side reads, reference count 1.
Pipe* Pipe_Create();
Pipe* Pipe_AddRef(Pipe* pipe);
// Drops one reference and clears `*pipe`; the last closes the platform pipe.
int Pipe_Release(Pipe** pipe);

// Keeps the first kPipeNameMax characters; true. The name must be one file
// name (no "/", not "." or ".."): Pipe_Open refuses any other.
bool Pipe_SetName(Pipe* pipe, const char* name);
const char* Pipe_GetName(Pipe* pipe);
// True and stored for a size above 0; false and unchanged otherwise.
bool Pipe_SetBufferSize(Pipe* pipe, int size);
int Pipe_GetBufferSize(Pipe* pipe);
bool Pipe_SetOpenExisting(Pipe* pipe, bool open_existing);
bool Pipe_GetOpenExisting(Pipe* pipe);
// True: this side reads (a child's standard output or error); false: this
// side writes (a child's standard input).
bool Pipe_SetIsIn(Pipe* pipe, bool is_in);
bool Pipe_GetIsIn(Pipe* pipe);

// Closes a held platform pipe, clears the byte count and opens again: the
// name's FIFO in Platform_GetPipeDirectory, or an anonymous pipe. False (and
// closed) when the name is not one file name or the platform open fails.
bool Pipe_Open(Pipe* pipe);
bool Pipe_Start(Pipe* pipe);
bool Pipe_IsOpen(Pipe* pipe);
// Bytes read (0 when nothing waits), -1 when closed or on a read error. A
// NUL follows the bytes when fewer than `size` arrived.
int Pipe_Read(Pipe* pipe, void* buffer, int size);
// Bytes written, -1 when closed or on a write error.
int Pipe_Write(Pipe* pipe, const void* bytes, int length);
// Bytes read and written since the last open.
int64_t Pipe_GetBytesTransferred(Pipe* pipe);
// One step: when this side reads and the pipe is open, one read of at most
// 4096 bytes, fired as "Pipe"/"Read" when it gave any. True.
bool Pipe_Process(Pipe* pipe);

// Whether the pointer is a pipe (no fatal check).
bool Pipe_ValidHandle(const void* pointer);
// The platform pipe for Platform_Execute; null while closed.
PlatformPipe* Pipe_GetStandardHandle(Pipe* pipe);
const char* Pipe_GetInstanceId(Pipe* pipe);
