// The storage request handle: members of the pieces it carries, the buffer
// and its held positions.
#include "base/storage/storagerequest.h"

#include <algorithm>
#include <cstring>
#include <mutex>

#include "base/storage/storagerequest-internal.h"
#include "core/core.h"
#include "core/platform/platform-info.h"
#include "core/runtime/time.h"
#include "core/threads/thread.h"

namespace {

// Keeps the state of one storage request: which file regions its pieces cover, the page-aligned
// buffer for their bytes, and who may currently write there. Control runs from Reset through
// IndexAdd, which lays out the members and grows the total, to Alloc, which sizes the buffer from
// that total. Writers then enter through GetPointerAt or the body calls, and both count in one
// atomic counter that must be zero before the buffer is reset, replaced or freed. Zeroing is lazy:
// a high-water mark of written bytes and a due flag, both under the fill lock, decide what the
// next user has to clear.
bool DeleteCallback(void** location) {
  auto* self = StorageRequest_Self(static_cast<StorageRequest*>(*location));
  if (self->delta != nullptr) StorageRequest_Delete(&self->delta);
  Class_Release(reinterpret_cast<void**>(&self->decoder));
  // The stream goes before the buffer: a running transfer counts as a held position, and
  // StorageRequest_Free aborts while one is held.
  StorageRequest_StreamFree(self);
  StorageInflater_Delete(&self->inflater);
  StorageRequest_Free(self);
  if (self->metafile != nullptr) MetaFile_Delete(&self->metafile);
  // The object was built by placement new in a MEMORY_ALLOC block, so its destructor is run by
  // hand and the block returned separately; a plain delete would not match.
  self->~StorageRequest();
  MEMORY_FREE(self);
  *location = nullptr;
  return true;
}

void CheckNoHeldPosition(StorageRequest* self) {
  // Pointers from GetPointerAt and a body between BodyBegin and BodyEnd both count here, so either
  // one makes this fatal.
  const int32_t count = self->references.load();
  CHECK_ASSERT(count == 0, "Reference to buffer not released before being reset [%d]", count);
}

// Asks for a zero buffer: the fill runs when the buffer is next used.
void MakeFillDue(StorageRequest* self) {
  std::lock_guard guard(self->fill_lock);
  // With nothing written since the last fill the buffer is already zero and no fill is due. Asking
  // twice is harmless, because dirty keeps its value until the fill has run.
  self->fill_due = self->dirty > 0;
}

}  // namespace

StorageRequest* StorageRequest_Self(StorageRequest* request) {
  CHECK_CLASS(request, kStorageRequestClassTag);
  return request;
}

// Created on first use and then kept for the life of the request, so Reset and Free do not cost a
// new inflater.
StorageInflater* StorageRequest_Inflater(StorageRequest* self) {
  if (self->inflater == nullptr) self->inflater = StorageInflater_Create(StorageInflater_Best());
  return self->inflater;
}

// Runs a due fill, then records that bytes 0 to extent may be written. An extent of 0 only settles
// the fill and leaves the image valid; any other extent drops the image, since the buffer may no
// longer match it. Call it before writing, or the pending fill would wipe the new bytes.
void StorageRequest_Touch(StorageRequest* self, size_t extent) {
  if (extent > 0) self->image.store(nullptr);
  std::lock_guard guard(self->fill_lock);
  if (self->fill_due) {
    // Clearing up to the high-water mark is enough, as everything past it has stayed zero since
    // the block was allocated or last cleared.
    std::memset(self->buffer, 0, self->dirty);
    self->dirty = 0;
    self->fill_due = false;
  }
  if (extent == 0) return;
  self->dirty = std::max(self->dirty, extent);
}

// Scratch memory apart from the buffer. The address holds until a call with a larger length or
// StorageRequest_Free, and growing does not carry the old bytes over.
uint8_t* StorageRequest_Side(StorageRequest* self, size_t length) {
  if (self->side == nullptr || self->side_size < length) {
    // Once to the request's size, which bounds every content: growing by
    // each larger content instead leaves the heap holding the old blocks.
    // Never empty, so that even an empty content is copied to an address.
    const size_t size = std::max({length, size_t(self->allocated), kStorageRequestSideMinimum});
    // The bytes start out uninitialized, so a caller must write them before reading.
    self->side = std::make_unique_for_overwrite<uint8_t[]>(size);
    self->side_size = size;
  }
  return self->side.get();
}

StorageRequest* StorageRequest_Create() {
  void* block = MEMORY_ALLOC(sizeof(StorageRequest), kMemoryZeroFill);
  // The constructor runs over the zeroed block because members such as the vector need real
  // construction; the class header is filled in only afterwards.
  auto* self = new (block) StorageRequest();
  self->header = ClassStruct(kStorageRequestClassTag, DeleteCallback);
  self->decoder = VCDiffDecoder_Create();
  self->start_time = Time_GetCurrent();
  return self;
}

// Gives up one reference; the teardown in DeleteCallback is for the last one.
bool StorageRequest_Delete(StorageRequest** request) {
  CHECK_POINTER(request);
  StorageRequest_Self(*request);
  Class_Release(reinterpret_cast<void**>(request));
  return true;
}

bool StorageRequest_InitDeltaRequestHandle(StorageRequest* request) {
  auto* self = StorageRequest_Self(request);
  if (self->delta != nullptr) StorageRequest_Delete(&self->delta);
  self->delta = StorageRequest_Create();
  return true;
}

// The handle is borrowed: no reference is added, and the next InitDeltaRequestHandle gives up the
// request's own.
StorageRequest* StorageRequest_GetDeltaRequestHandle(StorageRequest* request) {
  return StorageRequest_Self(request)->delta;
}

bool StorageRequest_SetMetaFileHandle(StorageRequest* request, MetaFile* metafile) {
  auto* self = StorageRequest_Self(request);
  // The new reference is taken before the old one is dropped, so that setting the metafile already
  // held cannot destroy it in between.
  if (metafile != nullptr) Class_AddRef(metafile);
  if (self->metafile != nullptr) MetaFile_Delete(&self->metafile);
  self->metafile = metafile;
  return true;
}

MetaFile* StorageRequest_GetMetaFileHandle(StorageRequest* request) { return StorageRequest_Self(request)->metafile; }

bool StorageRequest_SetStorageHandle(StorageRequest* request, base::Storage* storage) {
  // Only the pointer is kept, without a reference, so the storage has to outlive its use through
  // this request.
  StorageRequest_Self(request)->storage = storage;
  return true;
}

base::Storage* StorageRequest_GetStorageHandle(StorageRequest* request) { return StorageRequest_Self(request)->storage; }

bool StorageRequest_SetAllowVCDiff(StorageRequest* request, bool allow) {
  StorageRequest_Self(request)->allow_delta = allow;
  return true;
}

bool StorageRequest_GetAllowVCDiff(StorageRequest* request) { return StorageRequest_Self(request)->allow_delta; }

bool StorageRequest_SetComplete(StorageRequest* request, bool complete) {
  StorageRequest_Self(request)->complete = complete;
  return true;
}

bool StorageRequest_GetComplete(StorageRequest* request) { return StorageRequest_Self(request)->complete; }

bool StorageRequest_SetState(StorageRequest* request, int32_t state) {
  StorageRequest_Self(request)->state = state;
  return true;
}

int32_t StorageRequest_GetState(StorageRequest* request) { return StorageRequest_Self(request)->state; }
double StorageRequest_GetStartTime(StorageRequest* request) { return StorageRequest_Self(request)->start_time; }

bool StorageRequest_SetErrorCount(StorageRequest* request, int32_t count) {
  StorageRequest_Self(request)->error_count = count;
  return true;
}

int32_t StorageRequest_GetErrorCount(StorageRequest* request) { return StorageRequest_Self(request)->error_count; }

bool StorageRequest_IncrementErrorCount(StorageRequest* request) {
  ++StorageRequest_Self(request)->error_count;
  return true;
}

bool StorageRequest_SetReceivedSignal(StorageRequest* request, int thread_id) {
  StorageRequest_Self(request)->received_signal.store(thread_id);
  return true;
}

bool StorageRequest_MarkReceived(StorageRequest* request) {
  auto* self = StorageRequest_Self(request);
  // The mark is stored before the signal, so a thread woken by it already finds IsReceived true.
  self->received.store(true);
  const int thread_id = self->received_signal.load();
  if (thread_id != 0) Thread_Signal(thread_id);
  return true;
}

bool StorageRequest_ClearReceived(StorageRequest* request) {
  StorageRequest_Self(request)->received.store(false);
  return true;
}

bool StorageRequest_IsReceived(StorageRequest* request) { return StorageRequest_Self(request)->received.load(); }

bool StorageRequest_SetIndexStart(StorageRequest* request, int32_t index) {
  StorageRequest_Self(request)->index_start = index;
  return true;
}

int32_t StorageRequest_GetIndexStart(StorageRequest* request) { return StorageRequest_Self(request)->index_start; }

bool StorageRequest_SetContentLength(StorageRequest* request, int32_t length) {
  StorageRequest_Self(request)->content_length.store(length);
  return true;
}

int32_t StorageRequest_GetContentLength(StorageRequest* request) {
  return StorageRequest_Self(request)->content_length.load();
}

bool StorageRequest_AddContentLength(StorageRequest* request, int32_t length) {
  StorageRequest_Self(request)->content_length.fetch_add(length);
  return true;
}

bool StorageRequest_SetFlags(StorageRequest* request, uint32_t flags) {
  // Bits outside the mask are dropped silently, so GetFlags can return less than was set.
  StorageRequest_Self(request)->flags = flags & kStorageRequestFlagMask;
  return true;
}

uint32_t StorageRequest_GetFlags(StorageRequest* request) { return StorageRequest_Self(request)->flags; }

bool StorageRequest_HasFlag(StorageRequest* request, uint32_t flag) {
  // True when at least one of the given bits is set, not necessarily all of them.
  return (StorageRequest_Self(request)->flags & flag) != 0;
}

std::vector<StorageRequestMember>& StorageRequest_MembersGet(StorageRequest* request) {
  return StorageRequest_Self(request)->members;
}

int32_t StorageRequest_AllocSize(StorageRequest* request) { return StorageRequest_Self(request)->allocated; }
int32_t StorageRequest_GetTotal(StorageRequest* request) { return StorageRequest_Self(request)->total; }

bool StorageRequest_Reset(StorageRequest* request) {
  auto* self = StorageRequest_Self(request);
  CheckNoHeldPosition(self);
  self->members.clear();
  self->flags = kStorageRequestFlagPad;
  self->state = 0;
  self->complete = false;
  self->allow_delta = true;
  self->content_length.store(0);
  self->total = 0;
  // A negative value tells IndexAdd that no piece is in yet, so that the first index is taken as
  // it is instead of losing a minimum against 0.
  self->index_start = -1;
  self->start_time = Time_GetCurrent();
  self->received.store(false);
  // A stream target does not survive a Reset and has to be set again after it.
  self->stream_target = nullptr;
  self->landed.store(nullptr);
  self->image.store(nullptr);
  self->rebuilt = false;
  MakeFillDue(self);
  return true;
}

bool StorageRequest_IndexAdd(StorageRequest* request, int32_t index) {
  auto* self = StorageRequest_Self(request);
  // The duplicate check comes first, so adding a piece again succeeds even while a buffer position
  // is held.
  for (const StorageRequestMember& member : self->members)
    if (member.piece_index == index) return true;
  CHECK_ASSERT(index >= 0, "Invalid index %d", index);
  CheckNoHeldPosition(self);
  CHECK_POINTER(self->metafile);
  self->image.store(nullptr);
  self->rebuilt = false;
  const base::FileList& files = *MetaFile_GetFileList(self->metafile);
  const base::PieceList& pieces = *MetaFile_GetPieceList(self->metafile);
  // The sum below is formed in 64 bits and includes the spare, which keeps the later narrowing in
  // StorageRequest_Alloc within int32_t.
  const int32_t size = pieces.GetPieceSize();
  // The metafile's build guarantees the piece table matches the stream;
  // what a caller asks beyond it is refused, not trusted.
  if (index >= pieces.GetCount() || int64_t(self->total) + size + kStorageRequestSpare > INT32_MAX) return false;

  const int64_t first = pieces.GetStartOffset(index);
  const int64_t stream_end = files.StreamLength();
  // The end is inclusive and clipped to the stream: with pieces of 100 bytes and a stream of 250,
  // piece 2 covers 200 to 249.
  const int64_t last = std::min<int64_t>(pieces.GetEndOffset(index), stream_end - 1);
  const bool last_piece = index == pieces.GetCount() - 1;
  int32_t compact = 0;
  int32_t padded = 0;
  // A new piece continues where the last member ended, in both layouts. Take pieces of 100 and a
  // file of 130 bytes with 70 of padding: after pieces 0 and 1 the next member starts at compact
  // position 130 but padded position 200.
  if (!self->members.empty()) {
    const StorageRequestMember& previous = self->members.back();
    compact = previous.compact_position + previous.length;
    padded = previous.padded_position + previous.length + previous.padding_length;
  }
  const size_t before = self->members.size();
  for (size_t i = files.LowerBound(first); i < files.members.size(); ++i) {
    const base::FileListMember& file = files.members[i];
    // Empty files at the stream's end belong to the last piece.
    if (file.offset > last && !(last_piece && file.offset == stream_end && file.size + file.pad == 0)) break;
    StorageRequestMember member;
    // Points into the metafile's own file list, so members are valid only as long as that metafile
    // is.
    member.file = &file;
    member.piece_index = index;
    const int64_t data_end = file.offset + file.size;  // exclusive
    const int64_t data_from = std::max(first, file.offset);
    const int64_t data_to = std::min(last + 1, data_end);
    if (data_to > data_from) {
      member.stream_offset = data_from;
      member.length = int32_t(data_to - data_from);
    } else {
      // No data of the file in this piece: an empty file, or the tail of
      // a file's padding that runs over from the piece before.
      member.stream_offset = std::max(first, data_end);
      member.length = 0;
    }
    // Clamped for a member made of padding alone: a file at offset 0 with 130 bytes and 170 of
    // padding gives, in the piece starting at 200, stream offset 200 but file offset 130.
    member.file_offset = std::min(member.stream_offset - file.offset, file.size);
    // Only the padding inside this piece counts. For a file of 130 bytes padded to 200, piece 0
    // gets 100 data bytes and no padding, piece 1 gets 30 and 70.
    const int64_t pad_from = std::max(first, data_end);
    const int64_t pad_to = std::min(last + 1, file.End());
    member.padding_length = pad_to > pad_from ? int32_t(pad_to - pad_from) : 0;
    member.compact_position = compact;
    member.padded_position = padded;
    compact += member.length;
    padded += member.length + member.padding_length;
    self->members.push_back(member);
  }
  // Nothing matched, and the total and lowest index are still untouched.
  if (self->members.size() == before) return false;
  self->members[before].first_of_piece = true;
  self->members.back().last_of_piece = true;
  // Starts one member early: the previous last member was marked as its file's end, which is wrong
  // once this piece continues the same file.
  for (size_t i = before == 0 ? 0 : before - 1; i < self->members.size(); ++i) {
    const bool next_other = i + 1 == self->members.size() || self->members[i + 1].file != self->members[i].file;
    self->members[i].last_of_file = next_other;
  }
  self->index_start = self->index_start < 0 ? index : std::min(self->index_start, index);
  // The full piece size is counted even for a shorter last piece, so the buffer is sized for whole
  // pieces.
  self->total += size;
  return true;
}

bool StorageRequest_Alloc(StorageRequest* request) {
  auto* self = StorageRequest_Self(request);
  const size_t page = size_t(Platform_GetPageSize());
  const size_t needed = size_t(self->total) + kStorageRequestSpare;
  self->image.store(nullptr);
  self->rebuilt = false;
  // The two extra pages leave room to move the buffer start up to a page boundary. A total of 1000
  // with pages of 4096 needs 9192 bytes and a block of at least 17384.
  if (self->block == nullptr || self->block_size < needed + 2 * page) {
    // Only this branch replaces the block, which would leave held addresses dangling. The old
    // contents are not copied.
    CheckNoHeldPosition(self);
    const size_t size = std::max(needed + 2 * page, self->block_size * 2);
    MEMORY_FREE(self->block);
    self->block = static_cast<uint8_t*>(MEMORY_ALLOC(size, kMemoryZeroFill));
    self->block_size = size;
    const uintptr_t at = reinterpret_cast<uintptr_t>(self->block);
    // The outer remainder keeps an aligned block at shift 0. A block 16 bytes past a boundary
    // shifts by 4080.
    self->buffer = self->block + ((page - at % page) % page);
    std::lock_guard guard(self->fill_lock);
    self->dirty = 0;
    self->fill_due = false;
  } else {
    MakeFillDue(self);
  }
  self->allocated = int32_t(needed);
  return true;
}

bool StorageRequest_Free(StorageRequest* request) {
  auto* self = StorageRequest_Self(request);
  CheckNoHeldPosition(self);
  MEMORY_FREE(self->block);
  self->block = self->buffer = nullptr;
  // Members and total stay, so a later Alloc can make a buffer for the same pieces again.
  self->block_size = 0;
  self->allocated = 0;
  self->side.reset();
  self->side_size = 0;
  StorageRequest_StreamFree(self);
  self->image.store(nullptr);
  self->rebuilt = false;
  std::lock_guard guard(self->fill_lock);
  self->dirty = 0;
  self->fill_due = false;
  return true;
}

uint8_t* StorageRequest_GetPointerAt(StorageRequest* request, int32_t position) {
  auto* self = StorageRequest_Self(request);
  // Counted even when the result is null, so each call needs its ReleasePointer; otherwise the
  // next Reset is fatal.
  self->references.fetch_add(1);
  if (self->buffer == nullptr) return nullptr;
  // The holder may write anywhere in the request's bytes.
  StorageRequest_Touch(self, size_t(self->allocated));
  return self->buffer + position;
}

bool StorageRequest_ReleasePointer(StorageRequest* request, uint8_t** address) {
  auto* self = StorageRequest_Self(request);
  CHECK_POINTER(address);
  self->references.fetch_sub(1);
  *address = nullptr;
  return true;
}

bool StorageRequest_BodyBegin(StorageRequest* request, int32_t position) {
  auto* self = StorageRequest_Self(request);
  CHECK_ASSERT(self->body_position < 0, "A body is already being received (%d)", self->body_position);
  CHECK_ASSERT(position >= 0 && position <= self->allocated, "Body position %d", position);
  self->image.store(nullptr);
  self->references.fetch_add(1);
  // A position of 0 or more means a body is open. A due fill is left waiting here, because BodyEnd
  // clears what surrounds the body.
  self->body_position = position;
  self->body_length = 0;
  return true;
}

bool StorageRequest_BodyWrite(StorageRequest* request, const void* data, size_t length) {
  auto* self = StorageRequest_Self(request);
  CHECK_ASSERT(self->body_position >= 0, "No body is being received");
  CHECK_ASSERT(self->buffer != nullptr, "A body without buffer");
  if (length == 0) return true;
  std::memcpy(self->buffer + self->body_position + self->body_length, data, length);
  self->body_length += length;
  return true;
}

bool StorageRequest_BodyEnd(StorageRequest* request) {
  auto* self = StorageRequest_Self(request);
  CHECK_ASSERT(self->body_position >= 0, "No body is being received");
  // Say 1000 bytes were dirty and a body of 300 landed at 100: bytes 0 to 99 and 400 to 999 are
  // cleared, and the mark drops to 400.
  const size_t from = size_t(self->body_position);
  const size_t to = from + self->body_length;
  {
    std::lock_guard guard(self->fill_lock);
    // The body is the request's content: nothing else in the buffer counts.
    if (self->dirty > 0) {
      // Bytes between the old mark and the body are already zero, hence the minimum.
      std::memset(self->buffer, 0, std::min(from, self->dirty));
      if (self->dirty > to) std::memset(self->buffer + to, 0, self->dirty - to);
    }
    self->dirty = to;
    // The clearing above replaces any due fill; left set, it would erase the body at the next
    // Touch.
    self->fill_due = false;
  }
  self->body_position = -1;
  self->references.fetch_sub(1);
  return true;
}

bool StorageRequest_SetImage(StorageRequest* request, base::Storage* storage) {
  auto* self = StorageRequest_Self(request);
  // The layout is recorded before the pointer is published, so whoever sees the image also sees
  // the layout belonging to it.
  self->image_padded = (self->flags & kStorageRequestFlagPad) != 0;
  self->image.store(self->buffer != nullptr ? storage : nullptr);
  return true;
}

base::Storage* StorageRequest_GetImage(StorageRequest* request) { return StorageRequest_Self(request)->image.load(); }

StorageRequest* StorageRequest_GetRebuiltFrom(StorageRequest* request) {
  StorageRequest* self = StorageRequest_Self(request);
  return self->rebuilt ? self->delta : nullptr;
}

bool StorageRequest_ClearRebuilt(StorageRequest* request) {
  StorageRequest_Self(request)->rebuilt = false;
  return true;
}

// Files are matched by name, not by address, so requests on different metafiles can be equal.
// Piece indexes and buffer positions are ignored, and two requests without members compare equal.
bool StorageRequest_Compare(StorageRequest* a, StorageRequest* b) {
  const auto& left = StorageRequest_Self(a)->members;
  const auto& right = StorageRequest_Self(b)->members;
  if (left.size() != right.size()) return false;
  for (size_t i = 0; i < left.size(); ++i) {
    if (left[i].file == nullptr || right[i].file == nullptr || left[i].file->name.empty() ||
        left[i].file->name != right[i].file->name || left[i].file_offset != right[i].file_offset ||
        left[i].length != right[i].length)
      return false;
  }
  return true;
}
