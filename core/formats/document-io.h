// Plumbing shared by the document readers and writers: the byte sinks their
// writers emit into, and the memory and read-buffer wrappers around a load.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <ostream>

#include "core/streams/bufstream.h"
#include "core/streams/stream.h"
#include "core/streams/streamview.h"

namespace core::impl {

// A writer's output: false stops the write.
using DocumentSink = bool (*)(void* user, const char* data, size_t size);

// Writes everything to a Stream; a refused or empty write fails.
inline bool StreamSink(void* user, const char* data, size_t size) {
  Stream* stream = static_cast<Stream*>(user);
  while (size > 0) {
    int done = 0;
    const int piece = static_cast<int>(std::min<size_t>(size, 1 << 30));
    if (!Stream_Write(stream, data, piece, &done) || done <= 0) return false;
    data += done;
    size -= static_cast<size_t>(done);
  }
  return true;
}

// A caller's fixed buffer; overflowing it fails.
struct SinkBuffer {
  char* data;
  size_t size;
  size_t used;
};

inline bool BufferSink(void* user, const char* data, size_t size) {
  SinkBuffer* buffer = static_cast<SinkBuffer*>(user);
  if (size > buffer->size - buffer->used) return false;
  std::memcpy(buffer->data + buffer->used, data, size);
  buffer->used += size;
  return true;
}

// Counts the bytes into a size_t.
inline bool CountSink(void* user, const char*, size_t size) {
  *static_cast<size_t*>(user) += size;
  return true;
}

inline bool OstreamSink(void* user, const char* data, size_t size) {
  std::ostream* stream = static_cast<std::ostream*>(user);
  stream->write(data, static_cast<std::streamsize>(size));
  return stream->good();
}

// Runs `load` over a view of the caller's bytes.
template <typename Load>
bool LoadFromMemory(const void* data, size_t length, Load load) {
  StreamView* view = StreamView_Create();
  StreamView_SetPointer(view, const_cast<void*>(data), length, length);
  const bool loaded = load(StreamView_GetStreamHandle(view));
  StreamView_Delete(&view);
  return loaded;
}

// Runs `load` over a read buffer of `buffer_size` bytes on top of `stream`.
template <typename Load>
bool LoadThroughReadBuffer(Stream* stream, int buffer_size, Load load) {
  BufferedStream* buffered = BufferedStream_Create();
  BufferedStream_SetReadBufferSize(buffered, buffer_size);
  BufferedStream_SetBaseStreamHandle(buffered, stream);
  const bool loaded = load(BufferedStream_GetStreamHandle(buffered));
  BufferedStream_Delete(&buffered);
  return loaded;
}

}  // namespace core::impl
