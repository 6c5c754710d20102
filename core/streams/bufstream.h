// A Stream over a base stream that turns many small reads or writes into
// few large ones: one base read per refill of the read buffer, one base
// write per full write buffer (callers choose 4096 bytes).
//
// Reads and writes may alternate: a write after reads moves the base to the
// logical position first, a read or peek after writes flushes them first.
// Seeks inside the buffered bytes touch nothing. Length and IsOpen are the
// base's; the length does not count bytes still in the write buffer. The
// base is not owned. Failures answer false with the partial count; the
// base's errors stay on the base. One thread at a time.
#pragma once

#include "core/streams/stream.h"

constexpr unsigned kBufferedStreamClassTag = 0xfe7794fa;

struct BufferedStream;

// One reference, no buffers, no base.
BufferedStream* BufferedStream_Create();
// Release one reference and clear *stream; true when it survived. The last
// release frees the buffers without flushing: flush or close first.
bool BufferedStream_Delete(BufferedStream** stream);
// Replace the buffer of that direction; a size of 0 or less leaves the
// direction without one (and unable to read or write). Set once, before use.
bool BufferedStream_SetReadBufferSize(BufferedStream* stream, int size);
bool BufferedStream_SetWriteBufferSize(BufferedStream* stream, int size);
// The buffered position starts where the base is (its Tell, else 0).
bool BufferedStream_SetBaseStreamHandle(BufferedStream* stream, Stream* base);
// Every operation goes through this Stream.
Stream* BufferedStream_GetStreamHandle(BufferedStream* stream);
// A DEBUG line through the object's log prefix when the verbose filters give
// "BufferedStream" at least `level`.
bool BufferedStream_VerboseLog(BufferedStream* stream, int level, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
