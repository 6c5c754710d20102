// The two byte queues of one network connection: the read side carries the
// bytes received from the socket to the request parser, the write side the
// bytes of the response writer to the socket. It is not a Stream.
//
// Each side holds at most kDuplexStreamCapacity bytes, front first, and has a
// recursive mutex of its own, so the two directions never wait for each
// other. A put is all or nothing: either every byte is queued behind the
// bytes already there or none is (the caller keeps them and tries again once
// left says there is room). Puts and gets into a buffer lock by themselves;
// the read view and the discard need the caller to hold the read lock (look
// at the view, discard what was consumed, unlock). A holder of a side's lock
// may also put and get on that side.
//
// Used and left are read without the lock: hints for how much to read from
// or send to the socket, exact only for the side's one producer or consumer.
// Creation and deletion happen while no other thread uses the object.
//
// Every function stops the process with "Pointer is NULL" for a null object
// and with "Class mismatch pointer ..." for an object that is not a
// DuplexStream.
#pragma once

#include <cstdint>

constexpr unsigned kDuplexStreamClassTag = 0x6d8a9d1f;
// Bytes one side holds at most (1 MiB).
constexpr int kDuplexStreamCapacity = 1048576;

struct DuplexStream;

// Both sides empty.
DuplexStream* DuplexStream_Create();
// Frees the queues and the object and clears *stream. Fatal for a null
// location.
void DuplexStream_Delete(DuplexStream** stream);

// Read side.
// Appends all n bytes when they fit (used + n <= capacity), else nothing;
// true when appended. The room is checked under the lock, so concurrent
// producers cannot take the side past its capacity. Fatal for n < 0 or null
// bytes with n > 0.
bool DuplexStream_ReadPut(DuplexStream* stream, const void* bytes, int n);
// Moves min(used, capacity) bytes from the front into `destination` and
// removes them; the count moved (0 for an empty queue or capacity 0).
int DuplexStream_ReadGet(DuplexStream* stream, void* destination, int capacity);
// A view of every queued byte, front first, without removing any: *bytes
// (null when empty) and *count. Valid while the caller holds the read lock
// and changes nothing on the read side. True.
bool DuplexStream_ReadGet(DuplexStream* stream, const uint8_t** bytes, int* count);
// Removes the first n queued bytes, all of them when n is larger than the
// used count; n <= 0 removes nothing. Meant to be called under the read lock.
void DuplexStream_ReadDiscard(DuplexStream* stream, int n);
int DuplexStream_ReadGetBufferUsed(DuplexStream* stream);
// kDuplexStreamCapacity - used.
int DuplexStream_ReadGetBufferLeft(DuplexStream* stream);
void DuplexStream_ReadLock(DuplexStream* stream);
void DuplexStream_ReadUnlock(DuplexStream* stream);

// Write side: the same rules, without view and discard.
bool DuplexStream_WritePut(DuplexStream* stream, const void* bytes, int n);
int DuplexStream_WriteGet(DuplexStream* stream, void* destination, int capacity);
int DuplexStream_WriteGetBufferUsed(DuplexStream* stream);
int DuplexStream_WriteGetBufferLeft(DuplexStream* stream);
void DuplexStream_WriteLock(DuplexStream* stream);
void DuplexStream_WriteUnlock(DuplexStream* stream);
