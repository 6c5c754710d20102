/*
 * Puts a read buffer and a write buffer in front of a base stream and offers the result as a
 * stream of its own. Only one buffer holds data at a time: reading or peeking first flushes
 * pending writes, and writing first drops the read bytes and seeks the base back to where the
 * caller stands. base_position records where the base was left, and the caller's logical position
 * is derived from it and the buffer offsets. Both buffers start with no capacity, so a base and
 * the buffer sizes must be set before data can flow.
 */
#include "core/streams/bufstream.h"

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <new>

#include "core/runtime/core-class.h"
#include "core/core.h"
#include "core/platform/platform-error.h"

struct BufferedStream {
  ClassStruct header;
  ClassPrintStruct print;
  Stream stream;
  // Read buffer: bytes [read_pos, fill) are unread; they end at base_position.
  uint8_t* read_buffer;
  int read_capacity;
  int fill;
  // Keeps 0 <= read_pos <= fill <= read_capacity. Bytes before read_pos stay in place, so a short
  // seek backwards needs no base call.
  int read_pos;
  // Counts copies out of the read buffer; with refills, the base reads, it gives the efficiency
  // logged on Close.
  int hits;
  int refills;
  // Write buffer: bytes [0, length) begin at base_position.
  uint8_t* write_buffer;
  int write_capacity;
  int length;
  // Where the next byte goes, 0 <= write_pos <= length. It falls below length after a seek back
  // into unflushed bytes, which are then overwritten.
  int write_pos;
  int copies;
  int flushes;
  // Where this stream last moved the base.
  int64_t base_position;
};

namespace {

// Level of the per-operation verbose lines.
constexpr int kVerboseDetail = 11;

// The function table hands over a bare pointer, so the class tag is checked before the cast.
BufferedStream* Self(void* impl) {
  CHECK_CLASS(impl, kBufferedStreamClassTag);
  return static_cast<BufferedStream*>(impl);
}

bool Verbose(BufferedStream* self, int level) {
  ClassPrint_Prepare(&self->print, self->header.id, "BufferedStream", self);
  return ClassPrint_IsVerboseLevel(&self->print, level);
}

// The level is tested before the arguments are evaluated, so a silent stream formats nothing.
#define VERBOSE(self, level, ...)                                                    \
  do {                                                                                \
    if (Verbose((self), (level))) BufferedStream_VerboseLog((self), (level), __VA_ARGS__); \
  } while (0)

Stream* Base(BufferedStream* self) { return self->stream.base; }

// Must hold before BASE_CALL, which follows both pointers unchecked. FlushWrites calls the base's
// Write without this test, so its callers make it.
#define BASE_SLOT(self, slot) (Base(self) && Base(self)->vptr->slot)
#define BASE_CALL(self, slot, ...) Base(self)->vptr->slot(Base(self)->impl __VA_OPT__(, ) __VA_ARGS__)

// While reading, the base is ahead of the caller by the unread bytes: base_position 100, fill 100
// and read_pos 30 give 30. While writing it is behind: base_position 500 and write_pos 20 give
// 520.
int64_t LogicalPosition(const BufferedStream* self) {
  if (self->fill > 0) return self->base_position - (self->fill - self->read_pos);
  return self->base_position + self->write_pos;
}

void DropReadBuffer(BufferedStream* self) { self->fill = self->read_pos = 0; }

bool SeekBase(BufferedStream* self, int64_t position) {
  if (!BASE_SLOT(self, Seek) || !BASE_CALL(self, Seek, position, 0)) return false;
  // Updated only once the base has accepted the seek, so a refused one leaves the record
  // unchanged.
  self->base_position = position;
  return true;
}

// Writes the write buffer to the base, where the buffered position goes back
// to the logical position afterwards. A base write that accepts nothing ends
// the flush with an error; the bytes it did accept leave the buffer either way.
bool FlushWrites(BufferedStream* self) {
  if (self->length == 0) {
    self->write_pos = 0;
    return true;
  }
  // Taken before the loop, which advances base_position with each accepted piece.
  const int64_t logical = self->base_position + self->write_pos;
  int written = 0;
  while (written < self->length) {
    int accepted = 0;
    BASE_CALL(self, Write, self->write_buffer + written, self->length - written, &accepted);
    ++self->flushes;
    VERBOSE(self, kVerboseDetail, "Write flush [%d:%d Len %d]", self->length, self->length - written,
            self->length);
    if (accepted <= 0) {
      if (!Stream_HasError(Base(self))) Stream_SetLastError(&self->stream, kPlatformErrnoBase + EIO);
      // Moves the unwritten rest to the front, so that the buffer again begins at base_position
      // and a later flush can go on from there. With 100 bytes buffered and 60 accepted, length
      // becomes 40 and a write_pos of 100 becomes 40.
      std::memmove(self->write_buffer, self->write_buffer + written, self->length - written);
      self->length -= written;
      self->write_pos = std::max(self->write_pos - written, 0);
      return false;
    }
    written += accepted;
    self->base_position += accepted;
  }
  // The base now stands after the last buffered byte, but a caller who had seeked back stands
  // earlier: with length 10 and write_pos 4 the base must return by 6. Plain appending needs no
  // seek, so a base without Seek works there.
  const bool moved_back = self->write_pos != self->length;
  self->length = self->write_pos = 0;
  return !moved_back || SeekBase(self, logical);
}

// Copies the unread bytes without moving read_pos and asks the base to peek only for the rest,
// which follows directly because the base stands at the end of the buffer.
bool Peek(void* impl, void* destination, int n, int* count) {
  BufferedStream* self = Self(impl);
  CHECK_POINTER(count);
  *count = 0;
  if (n <= 0) return n == 0;
  // Pending writes go out first, since until then the base is not at the logical position.
  if (self->length > 0 && (!BASE_SLOT(self, Write) || !FlushWrites(self))) return false;
  const int buffered = std::min(self->fill - self->read_pos, n);
  if (buffered > 0) std::memcpy(destination, self->read_buffer + self->read_pos, buffered);
  *count = buffered;
  if (buffered == n) return true;
  // The buffered bytes stay reported in count even though the request fails.
  if (!BASE_SLOT(self, Peek)) return false;
  int peeked = 0;
  const bool result = BASE_CALL(self, Peek, static_cast<uint8_t*>(destination) + buffered, n - buffered, &peeked);
  *count = buffered + std::max(peeked, 0);
  return result;
}

bool Read(void* impl, void* destination, int n, int* count) {
  BufferedStream* self = Self(impl);
  CHECK_POINTER(count);
  *count = 0;
  if (!BASE_SLOT(self, Read)) return false;
  if (n <= 0) return n == 0;
  // Without a read buffer nothing can be read.
  if (self->read_capacity <= 0) return false;
  const bool verbose = Verbose(self, kVerboseDetail);
  if (verbose) BufferedStream_VerboseLog(self, kVerboseDetail, "Read [Size %d Pos %lli]", n,
                                         static_cast<long long>(self->base_position));
  // The base must receive the pending bytes before it is read, or the refill would start at the
  // wrong position.
  if (self->length > 0) {
    if (verbose)
      BufferedStream_VerboseLog(self, kVerboseDetail, "Switch from write to read [%lli]",
                                static_cast<long long>(self->base_position));
    if (!BASE_SLOT(self, Write) || !FlushWrites(self)) return false;
  }
  auto* out = static_cast<uint8_t*>(destination);
  int copied = 0;
  while (copied < n) {
    if (self->read_pos == self->fill) {
      // A refill goes behind the bytes already read while there is room, which keeps them
      // reachable for SeekInside. With capacity 4096 and fill 1000, it asks for 3096 bytes; only a
      // full buffer starts again from the front.
      if (self->fill == self->read_capacity) DropReadBuffer(self);
      const int asked = self->read_capacity - self->fill;
      int got = 0;
      BASE_CALL(self, Read, self->read_buffer + self->fill, asked, &got);
      got = std::max(got, 0);
      ++self->refills;
      self->fill += got;
      self->base_position += got;
      if (verbose)
        BufferedStream_VerboseLog(self, kVerboseDetail, "Filled [Read %d/%d Buf %d:%d Pos %lli]", got, asked,
                                  self->read_pos, self->fill, static_cast<long long>(self->base_position));
      // A base that delivers nothing ends the read with false, and count tells how many bytes were
      // copied before that. Shorter reads than asked just continue the loop.
      if (got == 0) {
        *count = copied;
        return false;
      }
    }
    const int take = std::min(self->fill - self->read_pos, n - copied);
    std::memcpy(out + copied, self->read_buffer + self->read_pos, take);
    self->read_pos += take;
    copied += take;
    ++self->hits;
    if (verbose)
      BufferedStream_VerboseLog(self, kVerboseDetail, "Emptied [Copied %d Remaining %d Buf %d:%d Pos %lli]", take,
                                n - copied, self->read_pos, self->fill, static_cast<long long>(self->base_position));
  }
  *count = n;
  return true;
}

bool Write(void* impl, const void* source, int n, int* count) {
  BufferedStream* self = Self(impl);
  CHECK_POINTER(count);
  *count = 0;
  if (!BASE_SLOT(self, Write)) return false;
  if (n <= 0) return n == 0;
  const bool verbose = Verbose(self, kVerboseDetail);
  if (verbose)
    BufferedStream_VerboseLog(self, kVerboseDetail, "Write [Size %d Len %d Pos %lli]", n, self->length,
                              static_cast<long long>(self->base_position));
  if (self->fill > 0) {
    // Must be computed before the drop, which clears the offsets it depends on. With base_position
    // 100 and 70 bytes unread, the base has to go back to 30 so that the write lands where the
    // caller stopped reading.
    const int64_t logical = LogicalPosition(self);
    DropReadBuffer(self);
    if (verbose)
      BufferedStream_VerboseLog(self, kVerboseDetail, "Switch from read to write [%lli]",
                                static_cast<long long>(logical));
    if (!SeekBase(self, logical)) return false;
  }
  if (self->write_capacity <= 0) return false;
  const auto* in = static_cast<const uint8_t*>(source);
  int remaining = n;
  while (remaining > 0) {
    // Measured from write_pos rather than length, because writing after a seek back replaces
    // buffered bytes. No room means write_pos equals length, so the flush below needs no seek.
    const int room = self->write_capacity - self->write_pos;
    if (room == 0) {
      if (!FlushWrites(self)) return false;
      continue;
    }
    const int take = std::min(room, remaining);
    std::memcpy(self->write_buffer + self->write_pos, in + (n - remaining), take);
    self->write_pos += take;
    // Overwriting earlier bytes must not cut off those behind them: length 10 with write_pos moved
    // from 2 to 5 stays 10.
    self->length = std::max(self->length, self->write_pos);
    ++self->copies;
    if (verbose)
      BufferedStream_VerboseLog(self, kVerboseDetail, "Write copy [Remaining %d Write %d:%d Len %d]", take, n,
                                remaining, self->length);
    remaining -= take;
  }
  *count = n;
  return true;
}

bool Flush(void* impl) {
  BufferedStream* self = Self(impl);
  if (!BASE_SLOT(self, Write)) return false;
  return FlushWrites(self);
}

// Moves inside the buffered bytes; false when the target lies outside them.
bool SeekInside(BufferedStream* self, int64_t offset, int origin) {
  if (origin == 0) {
    // The end is included, so that a seek to just after the last buffered byte continues appending
    // without a flush.
    if (self->length > 0 && offset >= self->base_position && offset <= self->base_position + self->length) {
      self->write_pos = static_cast<int>(offset - self->base_position);
      return true;
    }
    // The read buffer ends at base_position: at 1000 with fill 400 it covers 600 to 1000, and a
    // seek to 700 sets read_pos to 100.
    const int64_t start = self->base_position - self->fill;
    if (self->fill > 0 && offset >= start && offset <= self->base_position) {
      self->read_pos = static_cast<int>(offset - start);
      return true;
    }
  } else if (origin == 1) {
    if (self->fill > 0 && offset >= -self->read_pos && offset <= self->fill - self->read_pos) {
      self->read_pos += static_cast<int>(offset);
      return true;
    }
    if (self->length > 0 && offset >= -self->write_pos && offset <= self->length - self->write_pos) {
      self->write_pos += static_cast<int>(offset);
      return true;
    }
  }
  return false;
}

bool Seek(void* impl, int64_t offset, int origin) {
  BufferedStream* self = Self(impl);
  VERBOSE(self, kVerboseDetail, "Seek [Origin %d Offset %lli Pos %lli]\n", origin, static_cast<long long>(offset),
          static_cast<long long>(self->base_position));
  if (SeekInside(self, offset, origin)) return true;
  if (origin < 0 || origin > 2) return false;
  // A relative target is resolved here because the flush and the drop below change the state
  // LogicalPosition reads.
  const int64_t target = origin == 1 ? LogicalPosition(self) + offset : offset;
  if (self->length > 0 && (!BASE_SLOT(self, Write) || !FlushWrites(self))) return false;
  DropReadBuffer(self);
  // Only the base knows where its end is, so a seek from the end is passed on and the resulting
  // absolute position is asked back through Tell.
  if (origin != 2) return SeekBase(self, target);
  int64_t end = 0;
  if (!BASE_SLOT(self, Seek) || !BASE_CALL(self, Seek, offset, 2)) return false;
  if (!BASE_SLOT(self, Tell) || !BASE_CALL(self, Tell, &end)) return false;
  self->base_position = end;
  return true;
}

bool Tell(void* impl, int64_t* position) {
  BufferedStream* self = Self(impl);
  CHECK_POINTER(position);
  *position = 0;
  if (!BASE_SLOT(self, Tell)) return false;
  int64_t base = 0;
  if (!BASE_CALL(self, Tell, &base)) return false;
  // Takes over the position the base reports; the logical position then follows from it and the
  // buffer offsets.
  self->base_position = base;
  VERBOSE(self, kVerboseDetail, "Tell [Pos %lli ReadPos %d WritePos %d]\n", static_cast<long long>(base),
          self->read_pos, self->write_pos);
  *position = LogicalPosition(self);
  return true;
}

bool Length(void* impl, int64_t* length) {
  BufferedStream* self = Self(impl);
  CHECK_POINTER(length);
  *length = 0;
  return BASE_SLOT(self, Length) && BASE_CALL(self, Length, length);
}

bool IsOpen(void* impl) {
  BufferedStream* self = Self(impl);
  return BASE_SLOT(self, IsOpen) && BASE_CALL(self, IsOpen);
}

bool Close(void* impl) {
  BufferedStream* self = Self(impl);
  // Has to come before the buffer state is cleared and the base closed.
  if (BASE_SLOT(self, Write)) FlushWrites(self);
  if (Verbose(self, 0)) {
    BufferedStream_VerboseLog(self, 0, "Close");
    // Guards the division when nothing was read. Nine copies for one refill give 90%.
    if (self->hits + self->refills > 0)
      BufferedStream_VerboseLog(self, 0, "Read efficiency %.02f%%",
                                100.0 * self->hits / (self->hits + self->refills));
    if (self->copies + self->flushes > 0)
      BufferedStream_VerboseLog(self, 0, "Write efficiency %.02f%%",
                                100.0 * self->copies / (self->copies + self->flushes));
  }
  // Only the contents are dropped; the buffers stay allocated until the stream is deleted.
  DropReadBuffer(self);
  self->length = self->write_pos = 0;
  return BASE_SLOT(self, Close) && BASE_CALL(self, Close);
}

constexpr StreamVptr kBufferedStreamVptr = {
    .Peek = Peek,
    .Write = Write,
    .Read = Read,
    .Seek = Seek,
    .Flush = Flush,
    .Tell = Tell,
    .Length = Length,
    .IsOpen = IsOpen,
    .Close = Close,
};

// Frees the buffers without flushing them, so pending writes must go out through Flush or Close
// before the last reference is released.
bool BufferedStream_DeleteInt(void** location) {
  BufferedStream* self = Self(*location);
  MEMORY_FREE(self->read_buffer);
  MEMORY_FREE(self->write_buffer);
  self->~BufferedStream();
  MEMORY_FREE(self);
  *location = nullptr;
  return true;
}

// Replaces one direction's buffer.
void SetBuffer(uint8_t*& buffer, int& capacity, int size) {
  // The old contents are not kept. A size of 0 or less leaves the direction without a buffer, and
  // Read or Write of any bytes then fails.
  MEMORY_FREE(buffer);
  buffer = nullptr;
  capacity = 0;
  if (size <= 0) return;
  buffer = static_cast<uint8_t*>(MEMORY_ALLOC(size, 0));
  capacity = size;
}

}  // namespace

BufferedStream* BufferedStream_Create() {
  // Only header and stream are constructed below; the buffers, offsets and counters rely on the
  // zero fill.
  auto* self = static_cast<BufferedStream*>(MEMORY_ALLOC(sizeof(BufferedStream), kMemoryZeroFill));
  new (&self->header) ClassStruct(kBufferedStreamClassTag, BufferedStream_DeleteInt);
  new (&self->stream) Stream(self, &kBufferedStreamVptr);
  return self;
}

bool BufferedStream_Delete(BufferedStream** stream) {
  CHECK_POINTER(stream);
  // Checks the class tag before the reference is given up.
  Self(*stream);
  return Class_Release(reinterpret_cast<void**>(stream)) > 0;
}

bool BufferedStream_SetReadBufferSize(BufferedStream* stream, int size) {
  BufferedStream* self = Self(stream);
  SetBuffer(self->read_buffer, self->read_capacity, size);
  // Unread bytes are discarded and the base is not moved back to them, so set the size before
  // reading starts.
  DropReadBuffer(self);
  return true;
}

bool BufferedStream_SetWriteBufferSize(BufferedStream* stream, int size) {
  BufferedStream* self = Self(stream);
  SetBuffer(self->write_buffer, self->write_capacity, size);
  // Pending bytes are discarded with the old buffer; flush before changing the size.
  self->length = self->write_pos = 0;
  return true;
}

bool BufferedStream_SetBaseStreamHandle(BufferedStream* stream, Stream* base) {
  BufferedStream* self = Self(stream);
  const bool result = Stream_SetBaseStreamHandle(&self->stream, base);
  // Logical positions are absolute positions of the base.
  int64_t position = 0;
  // A base handed over in mid-stream keeps its own position as the start. One without Tell, or
  // whose Tell fails, counts from 0.
  if (BASE_SLOT(self, Tell) && !BASE_CALL(self, Tell, &position)) position = 0;
  self->base_position = position;
  return result;
}

Stream* BufferedStream_GetStreamHandle(BufferedStream* stream) { return &Self(stream)->stream; }

bool BufferedStream_VerboseLog(BufferedStream* stream, int level, const char* format, ...) {
  BufferedStream* self = Self(stream);
  // Tests the level itself, so a direct caller needs no check beforehand.
  if (!Verbose(self, level)) return false;
  va_list args;
  va_start(args, format);
  ClassPrint_VLog(&self->print, 0, format, args);
  va_end(args);
  return true;
}
