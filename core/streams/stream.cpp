/*
 * Dispatches byte-stream calls through a stream's operation table and builds larger operations on
 * the same slots: typed reads, formatted writes, byte-order marks, copies and a std::streambuf
 * bridge. A wrapper checks its pointers, tests the slot and passes on impl, not the Stream itself.
 * A slot may answer false and still deliver bytes, so the copy loops and Stream_Read judge the
 * count along with the result. The recorded error lives in the Stream and changes by atomic
 * exchange, so the first one stays until it is cleared.
 */
#include "core/streams/stream.h"

#include <algorithm>
#include <cstdarg>
#include <string>

#include "core/core.h"
#include "core/text/str-printf.h"

namespace {

// Both sizes become buffers on the stack, so raising them enlarges the frame of the copying
// function.
constexpr int kCopyChunk = 4096;
constexpr int kCopyLengthChunk = 16384;

// The source stopped: true when that was the end of its data, false when it
// failed with an error recorded on it.
bool SourceEndedCleanly(Stream* source) { return !Stream_HasError(source); }

}  // namespace

bool Stream_CanPeek(Stream* stream) {
  CHECK_POINTER(stream);
  return stream->vptr->Peek != nullptr;
}

// A filled slot says that the operation exists, not that it will succeed: a memory view without
// data has a Write slot and refuses each write.
bool Stream_CanWrite(Stream* stream) {
  CHECK_POINTER(stream);
  return stream->vptr->Write != nullptr;
}

bool Stream_CanRead(Stream* stream) {
  CHECK_POINTER(stream);
  return stream->vptr->Read != nullptr;
}

bool Stream_CanSeek(Stream* stream) {
  CHECK_POINTER(stream);
  return stream->vptr->Seek != nullptr;
}

bool Stream_CanTell(Stream* stream) {
  CHECK_POINTER(stream);
  return stream->vptr->Tell != nullptr;
}

bool Stream_Peek(Stream* stream, void* buffer, int size, int* done) {
  CHECK_POINTER(stream);
  CHECK_POINTER(done);
  *done = 0;
  if (stream->vptr->Peek == nullptr) return false;
  return stream->vptr->Peek(stream->impl, buffer, size, done);
}

bool Stream_Write(Stream* stream, const void* data, int size, int* done) {
  CHECK_POINTER(stream);
  CHECK_POINTER(done);
  *done = 0;
  if (stream->vptr->Write == nullptr) return false;
  return stream->vptr->Write(stream->impl, data, size, done);
}

bool Stream_WriteChar(Stream* stream, char value, int* done) {
  return Stream_Write(stream, &value, 1, done);
}

// The terminating NUL is not written. An empty string still calls the slot with size 0, and the
// answer is then the implementation's; a memory view answers false.
bool Stream_WriteString(Stream* stream, const char* text, int* done) {
  CHECK_POINTER(text);
  return Stream_Write(stream, text, static_cast<int>(std::strlen(text)), done);
}

bool Stream_WritePrint(Stream* stream, const char* format, ...) {
  CHECK_POINTER(stream);
  CHECK_POINTER(format);
  // The whole text is built in memory first, so the slot gets it in a single call.
  std::string text;
  va_list args;
  va_start(args, format);
  const bool formatted = String_VPrintFormat(format, text, args);
  va_end(args);
  if (stream->vptr->Write != nullptr) {
    // The count and the answer of the write are dropped; a caller who needs them must format the
    // text and use Stream_Write.
    int done = 0;
    stream->vptr->Write(stream->impl, text.data(), static_cast<int>(text.size()), &done);
  }
  return formatted;
}

// Folds result and count into one number: false with 3 bytes delivered gives 3, false with none
// gives -1, true with none gives 0.
int Stream_Read(Stream* stream, void* buffer, int size) {
  CHECK_POINTER(stream);
  if (stream->vptr->Read == nullptr) return -1;
  int done = 0;
  // A read that reaches the end may answer false together with the bytes it
  // did deliver (the buffered stream does); those bytes are the caller's.
  if (!stream->vptr->Read(stream->impl, buffer, size, &done) && done <= 0) return -1;
  return done;
}

bool Stream_ReadChar(Stream* stream, char* value, int* done) {
  CHECK_POINTER(value);
  CHECK_POINTER(done);
  // The -1 of a failed read must not reach done, which reports bytes; it becomes 0.
  const int count = Stream_Read(stream, value, 1);
  *done = count > 0 ? count : 0;
  return count == 1;
}

namespace {

// Makes one read of sizeof(T) bytes straight into value and does not retry. After a short read,
// say 2 of 4 bytes, the answer is false, done is 2, value is partly overwritten and the stream has
// moved.
template <typename T>
bool ReadValue(Stream* stream, T* value, int* done) {
  CHECK_POINTER(value);
  CHECK_POINTER(done);
  const int count = Stream_Read(stream, value, sizeof(T));
  *done = count > 0 ? count : 0;
  return count == static_cast<int>(sizeof(T));
}

}  // namespace

bool Stream_ReadUInt16(Stream* stream, uint16_t* value, int* done) { return ReadValue(stream, value, done); }
bool Stream_ReadInt32(Stream* stream, int32_t* value, int* done) { return ReadValue(stream, value, done); }
bool Stream_ReadUInt32(Stream* stream, uint32_t* value, int* done) { return ReadValue(stream, value, done); }

bool Stream_Seek(Stream* stream, int64_t offset, int origin) {
  CHECK_POINTER(stream);
  if (stream->vptr->Seek == nullptr) return false;
  return stream->vptr->Seek(stream->impl, offset, origin);
}

bool Stream_Flush(Stream* stream) {
  CHECK_POINTER(stream);
  if (stream->vptr->Flush == nullptr) return false;
  return stream->vptr->Flush(stream->impl);
}

bool Stream_Tell(Stream* stream, int64_t* position) {
  CHECK_POINTER(stream);
  CHECK_POINTER(position);
  *position = 0;
  if (stream->vptr->Tell == nullptr) return false;
  return stream->vptr->Tell(stream->impl, position);
}

bool Stream_Length(Stream* stream, int64_t* length) {
  CHECK_POINTER(stream);
  CHECK_POINTER(length);
  *length = 0;
  if (stream->vptr->Length == nullptr) return false;
  return stream->vptr->Length(stream->impl, length);
}

bool Stream_IsOpen(Stream* stream) {
  CHECK_POINTER(stream);
  if (stream->vptr->IsOpen == nullptr) return false;
  return stream->vptr->IsOpen(stream->impl);
}

bool Stream_Close(Stream* stream) {
  CHECK_POINTER(stream);
  if (stream->vptr->Close == nullptr) return false;
  return stream->vptr->Close(stream->impl);
}

// Peeks at four bytes and moves the stream only when a mark is found, so text without a mark is
// still read from its first byte. A stream that cannot peek is reported as UTF-8.
unsigned Stream_ReadBOM(Stream* stream) {
  CHECK_POINTER(stream);
  if (stream->vptr->Peek == nullptr) return kStreamBOMUtf8;
  uint8_t head[4] = {};
  int seen = 0;
  // The bytes a peek delivers count even when it answers false (a buffered
  // stream whose base ends).
  Stream_Peek(stream, head, sizeof head, &seen);
  // The UTF-16 tests need two bytes; a shorter text counts as UTF-8.
  if (seen < 2) return kStreamBOMUtf8;

  // Steps over the mark by reading it, which needs no Seek slot. The count must not exceed the 3
  // bytes of ignored.
  auto skip = [stream](int count) {
    if (stream->vptr->Read == nullptr) return;
    uint8_t ignored[3];
    int done = 0;
    stream->vptr->Read(stream->impl, ignored, count, &done);
  };
  if (seen >= 3 && head[0] == 0xEF && head[1] == 0xBB && head[2] == 0xBF) {
    skip(3);
    return kStreamBOMUtf8;
  }
  if (head[0] == 0xFE && head[1] == 0xFF) {
    skip(2);
    return kStreamBOMUtf16BE;
  }
  if (head[0] == 0xFF && head[1] == 0xFE) {
    skip(2);
    return kStreamBOMUtf16LE;
  }
  // Without a mark, a zero byte gives the order away for ASCII-range text: "A" is 41 00 in
  // little-endian and 00 41 in big-endian. Two zero bytes count as little-endian because this test
  // comes first.
  if (head[1] == 0) return kStreamNoBOMUtf16LE;
  if (head[0] == 0) return kStreamNoBOMUtf16BE;
  return kStreamBOMUtf8;
}

bool Stream_WriteBOM(Stream* stream, unsigned code, int* done) {
  CHECK_POINTER(stream);
  CHECK_POINTER(done);
  *done = 0;
  static const uint8_t kUtf8[] = {0xEF, 0xBB, 0xBF};
  static const uint8_t kUtf16LE[] = {0xFF, 0xFE};
  static const uint8_t kUtf16BE[] = {0xFE, 0xFF};
  switch (code) {
    case kStreamBOMUtf8:
      return Stream_Write(stream, kUtf8, sizeof kUtf8, done);
    case kStreamBOMUtf16LE:
      return Stream_Write(stream, kUtf16LE, sizeof kUtf16LE, done);
    case kStreamBOMUtf16BE:
      return Stream_Write(stream, kUtf16BE, sizeof kUtf16BE, done);
    // Having nothing to write is a success here, with done left at 0.
    case kStreamNoBOMUtf16LE:
    case kStreamNoBOMUtf16BE:
      return true;
    default:
      return false;
  }
}

// Repeats reads of up to 4096 bytes until one answers false or delivers nothing. A source without
// a Read slot skips the loop and gives true with nothing written.
bool Stream_Copy(Stream* destination, Stream* source) {
  CHECK_POINTER(destination);
  CHECK_POINTER(source);
  uint8_t buffer[kCopyChunk];
  while (source->vptr->Read != nullptr) {
    int got = 0;
    const bool more = source->vptr->Read(source->impl, buffer, sizeof buffer, &got);
    // The bytes are written before the read's answer is looked at, or a last block delivered
    // together with false would be lost.
    if (got > 0) {
      int written = 0;
      if (!Stream_Write(destination, buffer, got, &written) || written < got) return false;
    }
    // A read that answers true with 0 bytes also ends the copy; otherwise the loop could spin
    // forever.
    if (!more || got <= 0) return SourceEndedCleanly(source);
  }
  return true;
}

// Stops at count and does not read beyond it, so the source is left just after the copied bytes.
// Count 0 succeeds without a read. When a write fails, the source has already moved past that
// block.
bool Stream_CopyLength(Stream* destination, Stream* source, int64_t count) {
  CHECK_POINTER(destination);
  CHECK_POINTER(source);
  if (count < 0) return false;
  uint8_t buffer[kCopyLengthChunk];
  int64_t remaining = count;
  while (remaining > 0 && source->vptr->Read != nullptr) {
    // The minimum is taken in 64 bits before the cast, so a large count cannot wrap. A count of
    // 20000 asks for 16384 bytes and, if all arrive, then for 3616.
    const int want = static_cast<int>(std::min<int64_t>(remaining, sizeof buffer));
    int got = 0;
    const bool more = source->vptr->Read(source->impl, buffer, want, &got);
    if (got > 0) {
      int written = 0;
      if (!Stream_Write(destination, buffer, got, &written) || written < got) return false;
      remaining -= got;
    }
    if (!more || got <= 0) break;
  }
  // An early end and a failed read look alike here: bytes are still owed.
  return remaining == 0;
}

// Codes above 0 count as errors; a negative code can be stored but is not reported here.
bool Stream_HasError(Stream* stream) { return Stream_GetLastError(stream) > 0; }

int Stream_GetLastError(Stream* stream) {
  CHECK_POINTER(stream);
  return stream->last_error.load(std::memory_order_acquire);
}

bool Stream_SetLastError(Stream* stream, int code) {
  CHECK_POINTER(stream);
  // Setting expects 0, so with 5 recorded a call with 7 fails and 5 stays. Clearing expects the
  // value just loaded; if another thread changes it in between, the exchange fails and the answer
  // is false.
  int expected = code == 0 ? stream->last_error.load(std::memory_order_acquire) : 0;
  return stream->last_error.compare_exchange_strong(expected, code, std::memory_order_acq_rel);
}

// Stores the bare pointer and takes no reference, so base must stay alive while the stream uses
// it. Null detaches it.
bool Stream_SetBaseStreamHandle(Stream* stream, Stream* base) {
  CHECK_POINTER(stream);
  stream->base = base;
  return true;
}

namespace core {

// The Stream is neither closed nor released; it must outlive the buffer.
StreamBuf::~StreamBuf() = default;

// Goes on after short writes until all is written or a write makes no progress; the standard
// stream sees a failure when the total is below count.
std::streamsize StreamBuf::xsputn(const char* data, std::streamsize count) {
  CHECK_POINTER(data);
  if (stream_->vptr->Write == nullptr) return 0;
  std::streamsize total = 0;
  while (total < count) {
    // The slot takes an int, so longer runs go out in pieces of at most 2147483647 bytes.
    const int chunk = static_cast<int>(std::min<std::streamsize>(count - total, 2147483647));
    int done = 0;
    if (!stream_->vptr->Write(stream_->impl, data + total, chunk, &done) || done <= 0) break;
    total += done;
  }
  return total;
}

// No put area is ever set up, so a single character put into the buffer arrives here and is
// written at once, with nothing left to flush.
StreamBuf::int_type StreamBuf::overflow(int_type c) {
  // An eof argument carries no character; the answer must differ from eof to mean success.
  if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
  const char byte = traits_type::to_char_type(c);
  int done = 0;
  if (stream_->vptr->Write != nullptr && stream_->vptr->Write(stream_->impl, &byte, 1, &done) && done == 1)
    return c;
  return traits_type::eof();
}

}  // namespace core
