// The byte-stream contract shared by files, memory streams, the null stream,
// the stream adapters and memory views.
//
// A stream is an implementation handle plus a table of nine operations; an
// empty slot means the stream does not support that operation. Sizes are int;
// an operation that answers true with fewer bytes than asked made a short
// transfer, not an error. A stream keeps the first non-zero error set on it.
#pragma once

#include <atomic>
#include <cstdint>
#include <streambuf>

// Slots in this order: Peek, Write, Read, Seek, Flush, Tell, Length, IsOpen, Close.
struct StreamVptr {
  // Copies up to size bytes from the current position without moving it.
  bool (*Peek)(void* impl, void* buffer, int size, int* done);
  // Writes up to size bytes at the current position and advances.
  bool (*Write)(void* impl, const void* data, int size, int* done);
  // Reads up to size bytes and advances; false at the end or on failure.
  bool (*Read)(void* impl, void* buffer, int size, int* done);
  // origin 0: from the start, 1: from the position, 2: from the end.
  bool (*Seek)(void* impl, int64_t offset, int origin);
  bool (*Flush)(void* impl);
  bool (*Tell)(void* impl, int64_t* position);
  bool (*Length)(void* impl, int64_t* length);
  bool (*IsOpen)(void* impl);
  bool (*Close)(void* impl);
};

struct Stream {
  Stream(void* implementation, const StreamVptr* table)
      : impl(implementation), vptr(table), last_error(0), base(nullptr) {}

  void* impl;                  // the object the operations are called with
  const StreamVptr* vptr;      // the operations
  std::atomic<int> last_error; // changed only by compare-exchange; 0 = none
  Stream* base;                // the stream a layered stream works on, or null
};

// Byte-order mark codes: the mark's bytes read as a little-endian number, and
// two codes for UTF-16 text without a mark.
constexpr unsigned kStreamBOMUtf8 = 0xBFBBEF;
constexpr unsigned kStreamBOMUtf16LE = 0xFEFF;
constexpr unsigned kStreamBOMUtf16BE = 0xFFFE;
constexpr unsigned kStreamNoBOMUtf16LE = 1;
constexpr unsigned kStreamNoBOMUtf16BE = 2;

// Every function stops the process with "Pointer is NULL" for a null stream
// (or a null output it must write). Counts are set to 0 before the call; an
// empty slot answers false (Stream_Read: -1).
bool Stream_CanPeek(Stream* stream);
bool Stream_CanWrite(Stream* stream);
bool Stream_CanRead(Stream* stream);
bool Stream_CanSeek(Stream* stream);
bool Stream_CanTell(Stream* stream);

bool Stream_Peek(Stream* stream, void* buffer, int size, int* done);
bool Stream_Write(Stream* stream, const void* data, int size, int* done);
bool Stream_WriteChar(Stream* stream, char value, int* done);
bool Stream_WriteString(Stream* stream, const char* text, int* done);
// Formats with the system's printf engine and writes the whole text; the
// result is that of the formatting, not of the write.
bool Stream_WritePrint(Stream* stream, const char* format, ...)
    __attribute__((format(printf, 2, 3)));

// The count read, or -1 when the slot is empty or the read answered false
// without delivering a byte.
int Stream_Read(Stream* stream, void* buffer, int size);
bool Stream_ReadChar(Stream* stream, char* value, int* done);
// Read 2 or 4 bytes in the host's byte order; true only when all were read.
bool Stream_ReadUInt16(Stream* stream, uint16_t* value, int* done);
bool Stream_ReadInt32(Stream* stream, int32_t* value, int* done);
bool Stream_ReadUInt32(Stream* stream, uint32_t* value, int* done);

bool Stream_Seek(Stream* stream, int64_t offset, int origin);
bool Stream_Flush(Stream* stream);
bool Stream_Tell(Stream* stream, int64_t* position);
bool Stream_Length(Stream* stream, int64_t* length);
bool Stream_IsOpen(Stream* stream);
bool Stream_Close(Stream* stream);

// Detects a byte-order mark at the current position, stepping over a UTF-8
// or UTF-16 mark; answers one of the kStreamBOM / kStreamNoBOM codes.
unsigned Stream_ReadBOM(Stream* stream);
// Writes the mark of a code; the no-mark codes write nothing and answer true;
// any other code answers false.
bool Stream_WriteBOM(Stream* stream, unsigned code, int* done);

// Copies the source to its end. False when a write fails or is short, or when
// the source read fails with an error recorded on it (the end of the data is
// not an error).
bool Stream_Copy(Stream* destination, Stream* source);
// Copies exactly count bytes; true only when all of them were copied. False
// as well when the source read fails with an error recorded on it.
bool Stream_CopyLength(Stream* destination, Stream* source, int64_t count);

bool Stream_HasError(Stream* stream);
int Stream_GetLastError(Stream* stream);
// A non-zero code is stored only while no error is recorded (the first error
// wins); 0 clears the recorded error. True when the exchange took place.
bool Stream_SetLastError(Stream* stream, int code);
bool Stream_SetBaseStreamHandle(Stream* stream, Stream* base);

namespace core {

// Lets standard output streams write into a Stream; it only writes.
class StreamBuf : public std::streambuf {
 public:
  explicit StreamBuf(Stream* stream) : stream_(stream) {}
  ~StreamBuf() override;

 protected:
  std::streamsize xsputn(const char* data, std::streamsize count) override;
  int_type overflow(int_type c) override;

 private:
  Stream* stream_;
};

}  // namespace core
