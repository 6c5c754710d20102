/*
 * Keeps a stream's bytes in one heap buffer. Write and Put both go through WriteAt, at the
 * position or behind the held bytes, and Read and Peek both go through CopyOut.
 * MemoryStream_SizeInt is the one place that allocates, for callers and for auto-grow alike, and
 * MemoryStream_Close the one place that frees the buffer. Since a new buffer replaces the old one
 * through MemoryStream_Close, pointers lent out must be returned before any step that reallocates.
 */
#include "core/streams/memstream.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstring>

#include "core/core.h"
#include "core/runtime/printable.h"

// Growth step of an auto-growing stream.
constexpr int kMemoryStreamGrowth = 4096;

struct MemoryStream : core::MemoryTrackable {
  MemoryStream();

  uint32_t tag = kMemoryStreamClassTag;
  Stream stream;
  uint8_t* buffer = nullptr;
  // A plain count of loans, not a list of pointers; MemoryStream_Close insists that it is 0.
  std::atomic<int> lent{0};
  // Capacity is what was allocated, size the limit that writes obey, and used the end of the held
  // bytes. Resizing within the capacity changes size without touching the buffer.
  int capacity = 0;
  int size = 0;
  int64_t position = 0;
  int used = 0;
  const char* resize_file = nullptr;  // the last MemoryStream_SizeInt call, for diagnostics
  int resize_line = 0;
  bool open = false;
  bool auto_grow = false;
};

namespace {

MemoryStream* Self(void* impl) {
  CHECK_RECORD(impl, kMemoryStreamClassTag);
  return static_cast<MemoryStream*>(impl);
}

// Each slot checks the untyped impl and then runs the public function, so calls through the Stream
// and direct calls share one position and one buffer.
const StreamVptr kMemoryStreamVptr = {
    .Peek = [](void* impl, void* buffer, int size, int* done) {
      return MemoryStream_Peek(Self(impl), buffer, size, done);
    },
    .Write = [](void* impl, const void* data, int size, int* done) {
      return MemoryStream_Write(Self(impl), data, size, done);
    },
    .Read = [](void* impl, void* buffer, int size, int* done) {
      return MemoryStream_Read(Self(impl), buffer, size, done);
    },
    .Seek = [](void* impl, int64_t offset, int origin) { return MemoryStream_Seek(Self(impl), offset, origin); },
    .Flush = nullptr,
    .Tell = [](void* impl, int64_t* position) { return MemoryStream_Tell(Self(impl), position); },
    .Length = [](void* impl, int64_t* length) { return MemoryStream_Length(Self(impl), length); },
    .IsOpen = [](void* impl) { return MemoryStream_IsOpen(Self(impl)); },
    .Close = [](void* impl) { return MemoryStream_Close(Self(impl)); },
};

// Sizes are added in 64 bits and cut here, so growth near INT_MAX ends in a short write instead of
// a negative size.
int ClampToInt(int64_t value) { return static_cast<int>(std::min<int64_t>(value, INT_MAX)); }

// Copies n bytes to position p, growing first when allowed; the count copied.
int WriteAt(MemoryStream* self, int64_t p, const void* data, int n) {
  CHECK_POINTER(data);
  // Both callers pass a p of at most used, so a write never leaves a gap of unset bytes. With size
  // 100, p 90 and n 30, m is 10.
  int m = static_cast<int>(std::clamp<int64_t>(self->size - p, 0, n));
  if (m < n && self->auto_grow) {
    // In that example 20 bytes are missing, so the size rises by 4096 to 4196 and all 30 fit. If
    // this has to reallocate while a pointer is lent, the process stops.
    const int grown = ClampToInt(int64_t{self->size} + std::max(n - m, kMemoryStreamGrowth));
    MemoryStream_SizeInt(self, grown, true, false, __FILE__, __LINE__);
    m = static_cast<int>(std::clamp<int64_t>(self->size - p, 0, n));
  }
  if (m > 0) {
    std::memmove(self->buffer + p, data, m);
    // Overwriting earlier bytes must not shorten the content: with 100 held, writing 10 at
    // position 20 leaves used at 100.
    self->used = static_cast<int>(std::max<int64_t>(self->used, p + m));
  }
  return m;
}

// Copies up to n held bytes from the position; the count copied.
int CopyOut(MemoryStream* self, void* buffer, int n) {
  // A negative n becomes 0, and the buffer is only checked when bytes are really copied, so null
  // is accepted at the end of the data.
  const int m = static_cast<int>(std::clamp<int64_t>(self->used - self->position, 0, std::max(n, 0)));
  if (m > 0) {
    CHECK_POINTER(buffer);
    std::memcpy(buffer, self->buffer + self->position, m);
  }
  return m;
}

}  // namespace

// The embedded Stream is given this object's address, so the object must not be copied or moved.
MemoryStream::MemoryStream() : stream(this, &kMemoryStreamVptr) {}

MemoryStream* MemoryStream_Create() { return new MemoryStream; }

bool MemoryStream_Delete(MemoryStream** stream) {
  CHECK_POINTER(stream);
  MemoryStream* self = Self(*stream);
  MemoryStream_Close(self);
  delete self;
  *stream = nullptr;
  return true;
}

bool MemoryStream_SizeInt(MemoryStream* stream, int size, bool keep, bool reallocate, const char* file, int line) {
  MemoryStream* self = Self(stream);
  self->resize_file = file;
  self->resize_line = line;
  if (size == 0) {
    self->used = 0;
    self->position = 0;
    return MemoryStream_Close(self);
  }
  // Shrinking takes this path too and keeps the allocation. With 80 held and the position at 70, a
  // size of 50 with keep leaves used and position at 50.
  if (self->capacity >= size && !reallocate) {
    if (keep) {
      // A shrinking size cuts the held bytes, so the invariant holds.
      self->used = std::min(self->used, size);
      self->position = std::min<int64_t>(self->position, self->used);
    } else {
      self->used = 0;
      self->position = 0;
    }
    self->size = size;
    self->open = true;
    return true;
  }
  // The first buffer is exact and later ones get half as much again: going from 100 to 200
  // allocates 300, so the next growth up to 300 needs no copy.
  const int capacity = self->capacity == 0 ? size : ClampToInt(int64_t{size} + size / 2);
  CHECK_ASSERT(capacity > 0, "SIZE(%d) too small to hold TYPE(%s)", capacity, "uint8_t");
  auto* buffer = static_cast<uint8_t*>(MEMORY_ALLOC(capacity, 0));
  // When a smaller size is forced into a new buffer, the tail is cut: 80 held bytes and a size of
  // 50 keep 50.
  const int kept = keep ? std::min({self->used, self->size, size}) : 0;
  if (kept > 0) std::memcpy(buffer, self->buffer, kept);
  const int64_t position = keep ? std::min<int64_t>(self->position, kept) : 0;
  // The bytes and the position must be saved before this call, which frees the old buffer and sets
  // the fields to 0.
  MemoryStream_Close(self);
  self->buffer = buffer;
  self->capacity = capacity;
  self->size = size;
  self->used = kept;
  self->position = position;
  self->open = true;
  return true;
}

bool MemoryStream_SetAutoGrow(MemoryStream* stream, bool auto_grow) {
  Self(stream)->auto_grow = auto_grow;
  return true;
}

bool MemoryStream_Close(MemoryStream* stream) {
  MemoryStream* self = Self(stream);
  const int cnt = self->lent.load();
  // Freeing the buffer would leave lent pointers dangling, so this stops the process before
  // anything is released.
  CHECK_ASSERT(cnt == 0, "Reference to buffer not released before being reset [%d]", cnt);
  MEMORY_FREE(self->buffer);
  self->buffer = nullptr;
  self->capacity = self->size = self->used = 0;
  self->position = 0;
  self->open = false;
  return true;
}

bool MemoryStream_Write(MemoryStream* stream, const void* data, int size, int* done) {
  MemoryStream* self = Self(stream);
  CHECK_POINTER(done);
  *done = 0;
  if (size <= 0) return false;
  *done = WriteAt(self, self->position, data, size);
  self->position += *done;
  return *done != 0;
}

bool MemoryStream_Put(MemoryStream* stream, const void* data, int size, int* done) {
  MemoryStream* self = Self(stream);
  CHECK_POINTER(done);
  *done = 0;
  // Appending at used while the position stays lets a reader go on from where it was, with the new
  // bytes behind.
  if (size <= 0) return false;
  *done = WriteAt(self, self->used, data, size);
  return *done != 0;
}

bool MemoryStream_Read(MemoryStream* stream, void* buffer, int size, int* done) {
  MemoryStream* self = Self(stream);
  CHECK_POINTER(done);
  *done = CopyOut(self, buffer, size);
  self->position += *done;
  return *done != 0;
}

bool MemoryStream_Peek(MemoryStream* stream, void* buffer, int size, int* done) {
  MemoryStream* self = Self(stream);
  CHECK_POINTER(done);
  *done = CopyOut(self, buffer, size);
  return *done != 0;
}

bool MemoryStream_Seek(MemoryStream* stream, int64_t offset, int origin) {
  MemoryStream* self = Self(stream);
  int64_t target;
  switch (origin) {
    case 0: target = offset; break;
    case 1: target = self->position + offset; break;
    case 2: target = self->used; break;
    default: return false;
  }
  // The end itself is a valid target. With 10 bytes held, 10 is accepted, where a read finds
  // nothing and a write appends; 11 is refused.
  if (target < 0 || target > self->used) return false;
  self->position = target;
  return true;
}

bool MemoryStream_Tell(MemoryStream* stream, int64_t* position) {
  MemoryStream* self = Self(stream);
  CHECK_POINTER(position);
  *position = self->position;
  return true;
}

bool MemoryStream_Length(MemoryStream* stream, int64_t* length) {
  MemoryStream* self = Self(stream);
  CHECK_POINTER(length);
  *length = self->used;
  return true;
}

int MemoryStream_GetUsed(MemoryStream* stream) { return Self(stream)->used; }

bool MemoryStream_IsOpen(MemoryStream* stream) { return Self(stream)->open; }

bool MemoryStream_DiscardBegin(MemoryStream* stream, int n) {
  MemoryStream* self = Self(stream);
  n = std::clamp(n, 0, self->used);
  if (n > 0) {
    // The ranges may overlap, hence memmove. Dropping 8 of 10 bytes with the position at 5 leaves
    // 2 held and the position at 0; the size stays, so the room at the back grows by 8.
    std::memmove(self->buffer, self->buffer + n, self->used - n);
    self->used -= n;
    self->position = std::max<int64_t>(self->position - n, 0);
  }
  return self->used > 0;
}

uint8_t* MemoryStream_GetPointer(MemoryStream* stream) { return MemoryStream_GetPointerAt(stream, 0); }

uint8_t* MemoryStream_GetPointerAt(MemoryStream* stream, int offset) {
  MemoryStream* self = Self(stream);
  // The bound is size, not used, so the pointer also reaches room not yet filled. Bytes stored
  // there through it do not raise used.
  if (offset < 0 || offset >= self->size) return nullptr;
  self->lent.fetch_add(1);
  return self->buffer + offset;
}

bool MemoryStream_ReleasePointer(MemoryStream* stream, uint8_t** buffer_ptr) {
  MemoryStream* self = Self(stream);
  CHECK_POINTER(buffer_ptr);
  if (!*buffer_ptr) return false;
  // The end of the buffer is included, so a pointer that was advanced past the last byte can still
  // be returned.
  CHECK_ASSERT((self->buffer <= (uint8_t *)*buffer_ptr) && ((uint8_t *)*buffer_ptr <= self->buffer + self->size),
               "Invalid pointer (0x%p <= 0x%p <= 0x%p)", self->buffer, *buffer_ptr, self->buffer + self->size);
  *buffer_ptr = nullptr;
  self->lent.fetch_sub(1);
  return true;
}

Stream* MemoryStream_GetStreamHandle(MemoryStream* stream) { return &Self(stream)->stream; }
