/*
 * Implements the stream operations over a block of memory that belongs to the caller.
 * StreamView_SetPointer attaches the block, and the handle's operations then move one position
 * that reads and writes share. They keep 0 <= position <= length <= capacity: seeks stop at the
 * length, and writes may push the length up to the capacity but not past it. Closing or freeing a
 * view forgets the block without releasing it.
 */
#include "core/streams/streamview.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "core/runtime/core-class.h"
#include "core/core.h"

struct StreamView {
  // First member, so that the view's own address can serve the class check and Class_Release.
  ClassStruct header;
  Stream stream;
  void* data;
  size_t capacity;
  int64_t position;
  int64_t length;
};

namespace {

void Empty(StreamView* view) {
  view->data = nullptr;
  view->capacity = 0;
  view->position = 0;
  view->length = 0;
}

// The handle's impl is the view itself; its class tag is checked before the cast is relied on.
StreamView* Checked(void* impl) {
  CHECK_CLASS(impl, kStreamViewClassTag);
  return static_cast<StreamView*>(impl);
}

int64_t Available(const StreamView* view) { return view->length - view->position; }

bool ViewPeek(void* impl, void* buffer, int size, int* done) {
  StreamView* view = Checked(impl);
  CHECK_POINTER(done);
  // The outer maximum turns a negative size into 0, so the later cast to size_t cannot become
  // huge.
  const int64_t n = std::max<int64_t>(0, std::min<int64_t>(size, Available(view)));
  if (view->data != nullptr && n > 0)
    std::memcpy(buffer, static_cast<const char*>(view->data) + view->position, static_cast<size_t>(n));
  *done = static_cast<int>(n);
  return n != 0;
}

// Peeks, then advances by what was delivered. At the end of the data, or for size 0, the answer is
// false and the position stays.
bool ViewRead(void* impl, void* buffer, int size, int* done) {
  if (!ViewPeek(impl, buffer, size, done)) return false;
  static_cast<StreamView*>(impl)->position += *done;
  return true;
}

bool ViewWrite(void* impl, const void* data, int size, int* done) {
  StreamView* view = Checked(impl);
  CHECK_POINTER(done);
  *done = 0;
  if (size <= 0 || view->data == nullptr) return false;
  // Room runs to the capacity, not the length. With capacity 10, length 6 and position 4, a write
  // of 8 bytes stores 6, and length and position both become 10.
  const int64_t room = static_cast<int64_t>(view->capacity) - view->position;
  const int64_t n = std::min<int64_t>(room, size);
  if (n <= 0) return false;
  std::memcpy(static_cast<char*>(view->data) + view->position, data, static_cast<size_t>(n));
  // Overwriting inside the data leaves the length alone; it grows only when the write ends beyond
  // it.
  view->length = std::max(view->length, view->position + n);
  view->position += n;
  *done = static_cast<int>(n);
  return true;
}

bool ViewSeek(void* impl, int64_t offset, int origin) {
  StreamView* view = Checked(impl);
  int64_t target;
  switch (origin) {
    case 0:
      target = offset;
      break;
    case 1:
      target = view->position + offset;
      break;
    case 2:
      // The offset is ignored for origin 2.
      view->position = view->length;
      return true;
    default:
      return false;
  }
  // The length itself is a valid target, where appending starts. A refused seek leaves the
  // position unchanged.
  if (target < 0 || target > view->length) return false;
  view->position = target;
  return true;
}

bool ViewTell(void* impl, int64_t* position) {
  StreamView* view = Checked(impl);
  CHECK_POINTER(position);
  *position = view->position;
  return true;
}

bool ViewLength(void* impl, int64_t* length) {
  StreamView* view = Checked(impl);
  CHECK_POINTER(length);
  *length = view->length;
  return true;
}

// A block attached with length and capacity both 0 counts as not open.
bool ViewIsOpen(void* impl) { return Checked(impl)->capacity != 0; }

bool ViewClose(void* impl) {
  Empty(Checked(impl));
  return true;
}

constexpr StreamVptr kStreamViewVptr = {
    .Peek = ViewPeek,
    .Write = ViewWrite,
    .Read = ViewRead,
    .Seek = ViewSeek,
    .Flush = nullptr,
    .Tell = ViewTell,
    .Length = ViewLength,
    .IsOpen = ViewIsOpen,
    .Close = ViewClose,
};

// Registered in the class header as the function that destroys the view.
bool StreamView_Free(void** location) {
  StreamView* view = Checked(*location);
  Empty(view);
  view->~StreamView();
  MEMORY_FREE(view);
  *location = nullptr;
  return true;
}

}  // namespace

StreamView* StreamView_Create() {
  void* memory = MEMORY_ALLOC(sizeof(StreamView), kMemoryZeroFill);
  auto* view = new (memory) StreamView{
      .header = ClassStruct(kStreamViewClassTag, StreamView_Free),
      .stream = Stream(memory, &kStreamViewVptr),
      .data = nullptr,
      .capacity = 0,
      .position = 0,
      .length = 0,
  };
  return view;
}

bool StreamView_SetPointer(StreamView* view, void* data, size_t length, size_t capacity) {
  CHECK_CLASS(view, kStreamViewClassTag);
  // Emptying first makes null data a way to detach the old block, whatever the sizes say.
  Empty(view);
  if (data == nullptr) return true;
  view->data = data;
  view->length = static_cast<int64_t>(length);
  view->capacity = std::max(capacity, length);
  return true;
}

Stream* StreamView_GetStreamHandle(StreamView* view) {
  CHECK_CLASS(view, kStreamViewClassTag);
  return &view->stream;
}

bool StreamView_Delete(StreamView** view) {
  CHECK_POINTER(view);
  CHECK_CLASS(*view, kStreamViewClassTag);
  return Class_Release(reinterpret_cast<void**>(view)) == 0;
}
