// A Stream that accepts every write and keeps only a position and a length:
// writers measure their output by writing it here first. It holds no data,
// so reads deliver nothing. Always open; one thread at a time.
#pragma once

#include <cstdint>

#include "core/streams/stream.h"

constexpr unsigned kNullStreamClassTag = 0x3b1f77c2;

struct NullStream;

// Position and length 0, one reference.
NullStream* NullStream_Create();
// Releases one reference and clears *stream; true when it was the last.
bool NullStream_Delete(NullStream** stream);
Stream* NullStream_GetStreamHandle(NullStream* stream);
// The length: the end of what has been written.
int64_t NullStream_GetUsed(NullStream* stream);

// Accepts all n bytes without looking at them and advances by n; the length
// grows to the end of the write when that lies beyond it (a write that
// starts past the end, after a seek, leaves the length). True.
bool NullStream_Write(NullStream* stream, const void* data, int size, int* done);
// Nothing was kept: count 0, false; the position stays.
bool NullStream_Read(NullStream* stream, void* buffer, int size, int* done);
// origin 0: to offset, 1: by offset, 2: to the length (offset unused); no
// bound is checked. Any other origin is fatal. True.
bool NullStream_Seek(NullStream* stream, int64_t offset, int origin);
bool NullStream_Flush(NullStream* stream);
bool NullStream_Tell(NullStream* stream, int64_t* position);
bool NullStream_Length(NullStream* stream, int64_t* length);
bool NullStream_IsOpen(NullStream* stream);
// Position and length become 0; the stream can be written again. True.
bool NullStream_Close(NullStream* stream);
