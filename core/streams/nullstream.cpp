/*
 * Counts bytes instead of storing them: a writer can run its normal output code against this
 * Stream and then ask how long the result would be. Writes and seeks move a position, and writes
 * push the length forward when they pass it. Reading yields nothing. The object is counted by its
 * class header, so deletion releases a reference and NullStream_DeleteInt does the actual freeing.
 */
#include "core/streams/nullstream.h"

#include <new>

#include "core/runtime/core-class.h"
#include "core/core.h"

struct NullStream {
  ClassStruct header;
  Stream stream;
  int64_t position;
  int64_t length;
};

namespace {

NullStream* Self(void* impl) {
  CHECK_CLASS(impl, kNullStreamClassTag);
  return static_cast<NullStream*>(impl);
}

bool NullStream_DeleteInt(void** location) {
  auto* self = Self(*location);
  self->~NullStream();
  MEMORY_FREE(self);
  *location = nullptr;
  return true;
}

const StreamVptr kNullStreamVptr = {
    .Peek = nullptr,
    .Write = [](void* impl, const void* data, int size, int* done) {
      return NullStream_Write(static_cast<NullStream*>(impl), data, size, done);
    },
    .Read = [](void* impl, void* buffer, int size, int* done) {
      return NullStream_Read(static_cast<NullStream*>(impl), buffer, size, done);
    },
    .Seek = [](void* impl, int64_t offset, int origin) {
      return NullStream_Seek(static_cast<NullStream*>(impl), offset, origin);
    },
    .Flush = [](void* impl) { return NullStream_Flush(static_cast<NullStream*>(impl)); },
    .Tell = [](void* impl, int64_t* position) { return NullStream_Tell(static_cast<NullStream*>(impl), position); },
    .Length = [](void* impl, int64_t* length) { return NullStream_Length(static_cast<NullStream*>(impl), length); },
    .IsOpen = [](void* impl) { return NullStream_IsOpen(static_cast<NullStream*>(impl)); },
    .Close = [](void* impl) { return NullStream_Close(static_cast<NullStream*>(impl)); },
};

}  // namespace

NullStream* NullStream_Create() {
  auto* self = static_cast<NullStream*>(MEMORY_ALLOC(sizeof(NullStream), kMemoryZeroFill));
  // The header receives the function that destroys the object, since NullStream_Delete itself only
  // releases.
  new (&self->header) ClassStruct(kNullStreamClassTag, NullStream_DeleteInt);
  new (&self->stream) Stream(self, &kNullStreamVptr);
  return self;
}

bool NullStream_Delete(NullStream** stream) {
  CHECK_POINTER(stream);
  // Checks the class first, so that an object of another kind is stopped here and not released.
  Self(*stream);
  return Class_Release(reinterpret_cast<void**>(stream)) == 0;
}

Stream* NullStream_GetStreamHandle(NullStream* stream) { return &Self(stream)->stream; }

int64_t NullStream_GetUsed(NullStream* stream) { return Self(stream)->length; }

bool NullStream_Write(NullStream* stream, const void* data, int size, int* done) {
  NullStream* self = Self(stream);
  CHECK_POINTER(done);
  *done = 0;
  // A size of 0 is a success with a count of 0, and data is never looked at.
  if (size < 0) return false;
  *done = size;
  const int64_t end = self->position + size;
  // Only bytes past the end add to the length. From position 4 with length 6, writing 5 moves both
  // to 9; writing 1 would leave the length at 6.
  if (self->position <= self->length && end > self->length) self->length = end;
  self->position = end;
  return true;
}

bool NullStream_Read(NullStream* stream, void* buffer, int size, int* done) {
  Self(stream);
  CHECK_POINTER(done);
  *done = 0;
  return false;
}

bool NullStream_Seek(NullStream* stream, int64_t offset, int origin) {
  NullStream* self = Self(stream);
  // Only the position moves, so going back to rewrite a header is not counted twice. At length
  // 100, seeking to 0, writing 4 and seeking with origin 2 ends at position 100 with the length
  // unchanged.
  switch (origin) {
    case 0: self->position = offset; break;
    case 1: self->position += offset; break;
    case 2: self->position = self->length; break;
    default: DEBUG_ABORT("Invalid seek origin (%d)", origin);
  }
  return true;
}

bool NullStream_Flush(NullStream* stream) { return true; }

bool NullStream_Tell(NullStream* stream, int64_t* position) {
  NullStream* self = Self(stream);
  CHECK_POINTER(position);
  *position = self->position;
  return true;
}

bool NullStream_Length(NullStream* stream, int64_t* length) {
  NullStream* self = Self(stream);
  CHECK_POINTER(length);
  *length = self->length;
  return true;
}

// Stays true after NullStream_Close, which only resets the counters.
bool NullStream_IsOpen(NullStream* stream) { return true; }

bool NullStream_Close(NullStream* stream) {
  NullStream* self = Self(stream);
  // With both counters at 0 the same object can measure another output.
  self->position = 0;
  self->length = 0;
  return true;
}
