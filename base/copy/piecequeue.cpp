// The piece queue: the lowest eligible piece next, word-wise over the sets.
#include "base/copy/piecequeue.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <vector>

#include "core/core.h"
#include "core/runtime/log.h"
#include "core/runtime/time.h"

// Hands out the pieces of a metafile one at a time and tracks them in two bit sets of equal
// length. Configure sizes the sets and the per-piece tables; Process then borrows a request
// through acquire, marks a piece in flight and passes the request to begin. PieceComplete or
// PieceReturn ends the piece through Finish, which updates the sets before the request goes back
// through release. Error counts and resume times come from outside and steer the next choice.
struct PieceQueue {
  uint32_t tag = kPieceQueueClassTag;
  void* log_user = nullptr;
  PieceQueueLogCallback log = nullptr;
  MetaFile* metafile = nullptr;
  core::BitField complete;
  core::BitField in_flight;
  // Every index below is complete or in flight: scans start here, so a
  // pass costs what changed since the last one, not the whole set.
  int32_t first_open = 0;
  bool allow_vcdiff = false;
  bool is_complete = false;
  std::vector<int32_t> error_counts;
  std::vector<double> resume_times;
  // Before this time Process neither searches nor borrows a request.
  double next_try = 0;
  void* acquire_user = nullptr;
  PieceQueueAcquireCallback acquire = nullptr;
  void* release_user = nullptr;
  PieceQueueReleaseCallback release = nullptr;
  void* begin_user = nullptr;
  PieceQueueBeginCallback begin = nullptr;
  void* complete_user = nullptr;
  PieceQueueCompleteCallback on_complete = nullptr;
};

namespace {

PieceQueue* Self(PieceQueue* queue) {
  CHECK_RECORD(queue, kPieceQueueClassTag);
  return queue;
}

// The first index at or after `from` in neither set (bits fill bytes from
// their high end); bit_count when none. Whole 64-bit words of the union that
// are all set are skipped.
int32_t NextOpen(const core::BitField& complete, const core::BitField& in_flight, int32_t from) {
  const int32_t count = complete.bit_count;
  int32_t index = from;
  while (index < count) {
    // The word test needs an index on a 64-bit boundary and 64 bits left, so the rest is tested
    // singly: with 100 pieces, 64 to 99 go one by one.
    if (index % 64 == 0 && index + 64 <= count) {
      uint64_t done;
      uint64_t busy;
      // The copy avoids an unaligned read, and byte order does not matter because the union is
      // only compared with all ones.
      std::memcpy(&done, complete.bytes.data() + index / 8, sizeof done);
      std::memcpy(&busy, in_flight.bytes.data() + index / 8, sizeof busy);
      if ((done | busy) == ~uint64_t(0)) {
        index += 64;
        continue;
      }
    }
    if (!complete[index] && !in_flight[index]) return index;
    ++index;
  }
  return count;
}

}  // namespace

PieceQueue* PieceQueue_Create() {
  void* block = MEMORY_ALLOC(sizeof(PieceQueue), 0);
  return new (block) PieceQueue();
}

bool PieceQueue_Delete(PieceQueue** queue) {
  CHECK_POINTER(queue);
  if (*queue == nullptr) return true;
  PieceQueue* self = Self(*queue);
  // The object was built by placement new in a MEMORY_ALLOC block, so the destructor runs by hand
  // before the block is freed.
  self->~PieceQueue();
  MEMORY_FREE(self);
  *queue = nullptr;
  return true;
}

bool PieceQueue_SetMetaFileHandle(PieceQueue* queue, MetaFile* metafile) {
  // Only the pointer is kept and Delete does not free the metafile. The sets and tables follow a
  // new metafile only at the next Configure.
  Self(queue)->metafile = metafile;
  return true;
}

bool PieceQueue_SetRequestAcquireCallback(PieceQueue* queue, void* user, PieceQueueAcquireCallback callback) {
  // Self checks the tag here, so the next line can use the pointer directly.
  Self(queue)->acquire_user = user;
  queue->acquire = callback;
  return true;
}

bool PieceQueue_SetRequestReleaseCallback(PieceQueue* queue, void* user, PieceQueueReleaseCallback callback) {
  Self(queue)->release_user = user;
  queue->release = callback;
  return true;
}

bool PieceQueue_SetPieceBeginCallback(PieceQueue* queue, void* user, PieceQueueBeginCallback callback) {
  Self(queue)->begin_user = user;
  queue->begin = callback;
  return true;
}

bool PieceQueue_SetCompleteCallback(PieceQueue* queue, void* user, PieceQueueCompleteCallback callback) {
  Self(queue)->complete_user = user;
  queue->on_complete = callback;
  return true;
}

bool PieceQueue_SetLogCallback(PieceQueue* queue, void* user, PieceQueueLogCallback callback) {
  Self(queue)->log_user = user;
  queue->log = callback;
  return true;
}

bool PieceQueue_VerboseLog(PieceQueue* queue, const char* format, ...) {
  PieceQueue* self = Self(queue);
  if (self->log == nullptr || !Log_IsVerboseLevel("PieceQueue", 1)) return false;
  char text[512];
  va_list args;
  va_start(args, format);
  // Longer messages are cut to 511 characters and the terminator.
  vsnprintf(text, sizeof text, format, args);
  va_end(args);
  // The finished text is passed as an argument, so a percent sign in it is not read as a format
  // again.
  return self->log(self->log_user, "PieceQueue: %s", text);
}

bool PieceQueue_Configure(PieceQueue* queue, const core::BitField* mask, bool allow_vcdiff) {
  PieceQueue* self = Self(queue);
  // Dropping the tables first matters when the new count is 0, because the assignments below are
  // then skipped and old entries would stay.
  PieceQueue_Reset(self);
  self->is_complete = false;
  self->allow_vcdiff = allow_vcdiff;
  self->next_try = 0;
  const int32_t count = self->metafile != nullptr ? MetaFile_GetPieceList(self->metafile)->GetCount() : 0;
  for (core::BitField* bits : {&self->complete, &self->in_flight}) bits->SetTotalBits(count, true);
  self->first_open = 0;
  // A mask of another length is ignored as a whole, and no piece is then complete from the start.
  if (mask != nullptr && mask->bit_count == count) self->complete += *mask;
  if (count > 0) {
    self->error_counts.assign(size_t(count), 0);
    self->resume_times.assign(size_t(count), 0.0);
  }
  return true;
}

bool PieceQueue_Process(PieceQueue* queue) {
  PieceQueue* self = Self(queue);
  if (self->is_complete) return true;
  // A configured metafile without pieces is complete at the first call, since both counts are 0.
  // Without a metafile completion is not reported.
  if (self->metafile != nullptr && self->complete.set_bit_count == self->complete.bit_count) {
    // Set before the callback, so a Process call from inside it returns early and completion is
    // not reported twice.
    self->is_complete = true;
    PieceQueue_VerboseLog(self, "Complete");
    if (self->on_complete != nullptr) self->on_complete(self, self->complete_user);
    return true;
  }
  const double now = Time_GetCurrent();
  if (now < self->next_try || self->acquire == nullptr) return true;
  // The request is borrowed before the search, so the path that finds no piece has to give it
  // back.
  StorageRequest* request = self->acquire(self, self->acquire_user);
  if (request == nullptr) return true;
  const int32_t count = self->complete.bit_count;
  int32_t index = NextOpen(self->complete, self->in_flight, self->first_open);
  // Stored before waiting pieces are skipped, because those are still open: if piece 3 waits and
  // piece 4 is started, the next scan must begin at 3 again.
  self->first_open = index;
  // The bound is tested first, since NextOpen returns count when nothing is open and the table has
  // no such entry.
  while (index < count && now < self->resume_times[size_t(index)])
    index = NextOpen(self->complete, self->in_flight, index + 1);
  if (index >= count) {
    self->next_try = now + 1;
    if (self->release != nullptr) self->release(self, self->release_user, &request);
    return true;
  }
  PieceQueue_VerboseLog(self, "Piece Request (%d)", index);
  // Marked before begin runs, so a PieceReturn from inside the callback clears a bit that is
  // already set, and a nested Process picks another piece.
  self->in_flight.Set(index, true);
  StorageRequest_Reset(request);
  StorageRequest_SetMetaFileHandle(request, self->metafile);
  StorageRequest_SetIndexStart(request, index);
  // VCDiff is allowed only while the piece has no counted error; after one ErrorCountIncrement it
  // is requested without it.
  StorageRequest_SetAllowVCDiff(request, self->allow_vcdiff && self->error_counts[size_t(index)] == 0);
  if (self->begin != nullptr) self->begin(self, self->begin_user, request);
  return true;
}

namespace {

// Reads the index and updates the sets before release, because the request is given away there and
// the callback may clear the caller's pointer.
bool Finish(PieceQueue* self, StorageRequest** request, bool complete) {
  CHECK_POINTER(request);
  const int32_t index = StorageRequest_GetIndexStart(*request);
  if (complete) {
    PieceQueue_VerboseLog(self, "Piece Complete (%d)", index);
    self->complete.Set(index, true);
  } else {
    PieceQueue_VerboseLog(self, "Piece Queue (%d)", index);
    self->in_flight.Set(index, false);
    // The scan would miss a piece below its start: with first_open at 8 and piece 5 returned, it
    // must start at 5 again.
    self->first_open = std::min(self->first_open, index);
  }
  if (self->release != nullptr) self->release(self, self->release_user, request);
  return true;
}

}  // namespace

bool PieceQueue_PieceComplete(PieceQueue* queue, StorageRequest** request) { return Finish(Self(queue), request, true); }

bool PieceQueue_PieceReturn(PieceQueue* queue, StorageRequest** request) { return Finish(Self(queue), request, false); }

int32_t PieceQueue_ErrorCountGet(PieceQueue* queue, int32_t index) {
  PieceQueue* self = Self(queue);
  const int64_t error_count_size = int64_t(self->error_counts.size());
  // After Reset the table is empty, so no index passes this check.
  CHECK_ASSERT(index >= 0 && index < error_count_size, "Index out of range");
  return self->error_counts[size_t(index)];
}

bool PieceQueue_ErrorCountIncrement(PieceQueue* queue, int32_t index) {
  PieceQueue* self = Self(queue);
  const int64_t error_count_size = int64_t(self->error_counts.size());
  CHECK_ASSERT(index >= 0 && index < error_count_size, "Index out of range");
  ++self->error_counts[size_t(index)];
  return true;
}

bool PieceQueue_ResumeTimeSet(PieceQueue* queue, int32_t index, double time) {
  PieceQueue* self = Self(queue);
  const int64_t resume_time_size = int64_t(self->resume_times.size());
  CHECK_ASSERT(index >= 0 && index < resume_time_size, "Index out of range");
  // This only delays the choice of an open piece; one in flight must still come back through
  // PieceReturn before it can be chosen.
  self->resume_times[size_t(index)] = time;
  return true;
}

bool PieceQueue_IndexIsRangeComplete(PieceQueue* queue, int32_t first, int32_t count) {
  PieceQueue* self = Self(queue);
  // Tested before the empty range, so without a metafile even an empty range is not complete.
  if (self->metafile == nullptr) return false;
  if (count < 1) return true;
  return self->complete.IsRangeSet(first, count);
}

int32_t PieceQueue_GetPiecesTotal(PieceQueue* queue) { return Self(queue)->complete.bit_count; }

int32_t PieceQueue_GetPiecesComplete(PieceQueue* queue, const core::BitField* mask) {
  PieceQueue* self = Self(queue);
  if (self->metafile == nullptr) return 0;
  if (mask == nullptr || mask->bit_count != self->complete.bit_count) return self->complete.set_bit_count;
  // Works on a copy, since the subtraction must not reopen pieces. With 0 to 5 complete and a mask
  // of 0 to 3, the result is 2.
  core::BitField left = self->complete;
  left -= *mask;
  return left.set_bit_count;
}

// The flag changes in Process, so after the last PieceComplete it stays false until the next
// Process call.
bool PieceQueue_IsComplete(PieceQueue* queue) { return Self(queue)->is_complete; }

bool PieceQueue_Reset(PieceQueue* queue) {
  PieceQueue* self = Self(queue);
  // The bit sets and the completion flag stay, so progress can still be read. Configure must
  // refill the tables before Process looks for a piece again.
  self->error_counts.clear();
  self->error_counts.shrink_to_fit();
  self->resume_times.clear();
  self->resume_times.shrink_to_fit();
  return true;
}
