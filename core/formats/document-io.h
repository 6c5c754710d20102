// The document front end shared by every format bound to a Dictionary: the
// byte sinks a writer emits into, and the loads from memory, through a read
// buffer and from a file, and the saves to a stream, a buffer and a file.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <ostream>
#include <string>
#include <string_view>

#include "core/files/file-replace.h"
#include "core/files/file.h"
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

// Collects a writer's text and hands it to a sink in large pieces. Append to
// text() directly and call Check(), or use Put; the first sink failure (or
// Fail) stops the writing, and Done flushes the rest.
class DocumentText {
 public:
  DocumentText(void* user, DocumentSink sink) : user_(user), sink_(sink) {}

  std::string& text() { return text_; }
  void Put(std::string_view text) {
    text_.append(text);
    Check();
  }
  void Check() {
    if (text_.size() >= kFlushSize) Flush();
  }
  void Fail() { failed_ = true; }
  bool failed() const { return failed_; }
  // Flushes what is left; true when nothing failed.
  bool Done() {
    Flush();
    return !failed_;
  }

 private:
  static constexpr size_t kFlushSize = 65536;

  void Flush() {
    if (!failed_ && !text_.empty() && !sink_(user_, text_.data(), text_.size())) failed_ = true;
    text_.clear();
  }

  void* user_;
  DocumentSink sink_;
  std::string text_;
  bool failed_ = false;
};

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

// The front end over one format class. A format makes this struct its friend
// and supplies:
//   bool LoadStream(Stream*);            the reader
//   int GetLastError() const;            the reader's last error
//   void* GetDictionary() const;         the bound Dictionary (may be null)
//   bool WriteTo(void* user, DocumentSink sink);   the writer
// and, through Printable, Log for the "Unable to open file" line.
struct DocumentFrontEnd {
  static constexpr int kBufferSize = 4096;

  template <typename Document>
  static bool LoadMemory(Document& document, const void* data, size_t length) {
    return LoadFromMemory(data, length, [&document](Stream* stream) { return document.LoadStream(stream); });
  }

  // A failure's code also reaches the caller's stream unless it holds one.
  template <typename Document>
  static bool LoadBuffered(Document& document, Stream* stream) {
    const bool loaded = LoadThroughReadBuffer(stream, kBufferSize,
                                              [&document](Stream* buffered) { return document.LoadStream(buffered); });
    if (!loaded && !Stream_HasError(stream) && document.GetLastError() != 0)
      Stream_SetLastError(stream, document.GetLastError());
    return loaded;
  }

  // Regular files only: a FIFO or device is refused without blocking. A
  // file that cannot be opened logs "Unable to open file (<path>)" and
  // leaves the bound Dictionary as it was.
  template <typename Document>
  static bool LoadFile(Document& document, const char* path) {
    File* file = File_Create();
    bool loaded = false;
    if (File_Open(file, path, kFileOpenRead | kFileOpenRegularOnly)) {
      loaded = LoadBuffered(document, File_GetStreamHandle(file));
      File_Close(file);
    } else {
      document.Log(Document::Severity::kError, "Unable to open file ({})", path);
    }
    File_Delete(&file);
    return loaded;
  }

  // Nothing bound: nothing written, and true.
  template <typename Document>
  static bool SaveStream(Document& document, Stream* stream) {
    if (document.GetDictionary() == nullptr) return true;
    return document.WriteTo(stream, StreamSink);
  }

  // The bytes written into the buffer; 0 when nothing is bound, the text does
  // not fit or cannot be written.
  template <typename Document>
  static size_t SaveBuffer(Document& document, void* buffer, size_t size) {
    if (document.GetDictionary() == nullptr) return 0;
    SinkBuffer target{static_cast<char*>(buffer), size, 0};
    return document.WriteTo(&target, BufferSink) ? target.used : 0;
  }

  template <typename Document>
  static size_t SaveEstimate(Document& document) {
    size_t used = 0;
    if (document.GetDictionary() != nullptr) document.WriteTo(&used, CountSink);
    return used;
  }

  // Writes through a write buffer, then cuts what a longer earlier content
  // left behind. A file that cannot be opened logs "Unable to open file".
  template <typename Document>
  static bool SaveFile(Document& document, const char* path) {
    File* file = File_Create();
    bool saved = false;
    if (File_Open(file, path, kFileOpenWrite)) {
      BufferedStream* buffered = BufferedStream_Create();
      BufferedStream_SetWriteBufferSize(buffered, kBufferSize);
      BufferedStream_SetBaseStreamHandle(buffered, File_GetStreamHandle(file));
      Stream* stream = BufferedStream_GetStreamHandle(buffered);
      saved = SaveStream(document, stream);
      // An empty document leaves nothing to flush, which is no failure.
      int64_t written = 0;
      saved = (Stream_Flush(stream) || (Stream_Tell(stream, &written) && written == 0)) && saved;
      BufferedStream_Delete(&buffered);
      saved = File_Truncate(file) && saved;
      saved = File_Close(file) && saved;
    } else {
      document.Log(Document::Severity::kError, "Unable to open file ({})", path);
    }
    File_Delete(&file);
    return saved;
  }

  // Replaces the file whole (core/files/file-replace.h): a failed save
  // leaves the old file. Logs "Unable to open file" on any failure.
  template <typename Document>
  static bool ReplaceFile(Document& document, const char* path) {
    if (document.GetDictionary() == nullptr) return false;
    const bool saved = File_Replace(path, [&document](Stream* stream) { return SaveStream(document, stream); });
    if (!saved) document.Log(Document::Severity::kError, "Unable to open file ({})", path);
    return saved;
  }
};

}  // namespace core::impl
