// A Stream over a growable byte buffer in memory.
//
// Besides the stream operations it lends raw pointers into its buffer
// (counted: the buffer cannot be released while one is out), appends without
// moving the position (Put), drops consumed bytes from the front and can
// grow on demand. Invariant: 0 <= position <= used <= size <= capacity.
// Failures (no room, end of data, a seek out of range) answer false without
// touching the stream's last error. One thread at a time; only the count of
// lent pointers may be changed from another thread.
#pragma once

#include <cstdint>

#include "core/streams/stream.h"

constexpr unsigned kMemoryStreamClassTag = 0xa2214518;

struct MemoryStream;

// No buffer, size 0, not open, auto-grow off.
MemoryStream* MemoryStream_Create();
// Closes (fatal while pointers are lent), frees and clears *stream; true.
bool MemoryStream_Delete(MemoryStream** stream);
// Sets the writable size; see MemoryStream_Size. Size 0 closes the stream.
// Growing beyond the capacity allocates a new buffer of the size (the first
// time) or 1.5 times the size; `keep` keeps the held bytes and the position,
// otherwise both become 0; `reallocate` allocates even when the capacity
// suffices. Any other size opens the stream. True.
bool MemoryStream_SizeInt(MemoryStream* stream, int size, bool keep, bool reallocate, const char* file, int line);
#define MemoryStream_Size(stream, size, keep, reallocate) \
  MemoryStream_SizeInt((stream), (size), (keep), (reallocate), __FILE__, __LINE__)
// With auto-grow a write that finds no room first raises the size by the
// shortfall, at least 4096 bytes. True.
bool MemoryStream_SetAutoGrow(MemoryStream* stream, bool auto_grow);
// Frees the buffer; capacity, size, position and used become 0 and the
// stream is closed. Fatal while pointers are lent. True.
bool MemoryStream_Close(MemoryStream* stream);

// Writes at the position and advances; the count may be short when the size
// is reached. False for 0 bytes or no room.
bool MemoryStream_Write(MemoryStream* stream, const void* data, int size, int* done);
// Writes behind the held bytes; the position stays.
bool MemoryStream_Put(MemoryStream* stream, const void* data, int size, int* done);
// Copies up to size held bytes from the position and advances; false at the end.
bool MemoryStream_Read(MemoryStream* stream, void* buffer, int size, int* done);
// The same without moving the position.
bool MemoryStream_Peek(MemoryStream* stream, void* buffer, int size, int* done);
// origin 0: to offset, 1: by offset, 2: to the end (offset unused). A target
// outside 0..used answers false and leaves the position.
bool MemoryStream_Seek(MemoryStream* stream, int64_t offset, int origin);
bool MemoryStream_Tell(MemoryStream* stream, int64_t* position);
// The held bytes.
bool MemoryStream_Length(MemoryStream* stream, int64_t* length);
int MemoryStream_GetUsed(MemoryStream* stream);
bool MemoryStream_IsOpen(MemoryStream* stream);
// Drops the first n held bytes (at most all of them); the position moves
// back with the data, not below 0. True when bytes remain.
bool MemoryStream_DiscardBegin(MemoryStream* stream, int n);

// Lends a pointer to the buffer's first byte (null when the size is 0), or to
// the byte at `offset` (null unless 0 <= offset < size). Every non-null
// answer must be given back with MemoryStream_ReleasePointer.
uint8_t* MemoryStream_GetPointer(MemoryStream* stream);
uint8_t* MemoryStream_GetPointerAt(MemoryStream* stream, int offset);
// Takes a lent pointer back and clears it; false for a null one. Fatal for a
// pointer outside buffer .. buffer + size.
bool MemoryStream_ReleasePointer(MemoryStream* stream, uint8_t** pointer);

Stream* MemoryStream_GetStreamHandle(MemoryStream* stream);
