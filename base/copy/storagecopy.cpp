// The storage copy engine: per-piece states over the piece queue, file
// completions behind their pieces, error answers through the owner.
#include "base/copy/storagecopy.h"

#include "base/copy/durations.h"
#include "base/storage/storagefile.h"
#include "base/storage/storagefilepiece.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <list>
#include <set>
#include <vector>

#include "core/core.h"
#include "core/data/dictionary.h"
#include "core/runtime/log.h"
#include "core/runtime/time.h"
#include "core/threads/eventqueue.h"
#include "core/threads/thread.h"
#include "core/web/webget-errors.h"

namespace {

constexpr int kMaskBitsPerPass = 1000;
// Files asked in one request of a storage that completes many at once:
// a tree of small files costs a pool job and an answer per batch, not per
// file, and the batches still spread over the storage's pool.
constexpr size_t kFilesPerBatch = 64;

// A pending file completion: one file, or a batch of consecutive files
// asked at once (`batch` of them; 0 for one file asked alone). One in
// flight outlives a reset or deletion of its engine (engine cleared) until
// its storage answers.
struct FileCompletion {
  StorageCopy* engine;
  const base::FileListMember* file;
  double due;
  int32_t errors;
  int code;
  int sub_code;
  size_t batch = 0;
  // Its place in the engine's waiting or issued list, for an O(1) move.
  std::list<FileCompletion*>::iterator place;
};

}  // namespace

struct StorageCopy {
  ClassStruct header;
  void* log_user = nullptr;
  StorageCopyLogCallback log = nullptr;
  // The files whose pieces are all complete and whose completion has not
  // come back: waiting to be issued (in order, a retry at the end) and
  // issued to the storage. Each answer moves or drops its own entry.
  std::list<FileCompletion*> waiting;
  std::list<FileCompletion*> issued;
  EventQueue* queue = nullptr;
  base::Storage* dest = nullptr;
  base::Storage* pending = nullptr;
  MetaFile* source_meta = nullptr;
  MetaFile* dest_meta = nullptr;
  PieceQueue* pieces = nullptr;
  const core::BitField* mask = nullptr;
  size_t file_cursor = 0;
  // The cursor's file's pieces below this index are known complete
  // (complete pieces stay complete): a large file is not scanned whole on
  // every pass. -1: not scanned yet.
  int32_t file_pieces_done = -1;
  int owner = 0;
  uint8_t flags = 0xD;
  bool shutdown = false;
  bool alive = false;
  bool pieces_complete = false;
  bool files_complete = false;
  int32_t requests = 0;
  bool begun = false;  // a piece began in the current Process call
  int32_t completes_max = 10;
  int32_t completes_in_flight = 0;
  int32_t files_done = 0;
  int32_t skipped = 0;
  int32_t auto_masked = 0;
  int32_t written = 0;
  int32_t mask_scan = 0;
  int64_t bytes_masked = 0;
  int64_t bytes_skipped = 0;
  int64_t bytes_written = 0;
  double last_piece = 0;
  double last_file = 0;
  // Pieces whose streamed write failed: fetched whole from then on, so
  // that a write that keeps failing (a full disk) is retried from the
  // request's buffer and the piece is not fetched again for every retry.
  std::set<int32_t> fetch_whole;
  // The pieces in place in the destination (see the header), and those whose
  // put in flight goes over it.
  core::BitField placed;
  std::set<int32_t> putting_changes;
  base::DurationRing piece_times;
  double file_weight = 0.8;
  double piece_weight = 0.2;
  void* error_user = nullptr;
  StorageCopyErrorCallback error = nullptr;
  void* source_user = nullptr;
  StorageCopySourceCallback source = nullptr;
  void* acquire_user = nullptr;
  StorageCopyAcquireCallback acquire = nullptr;
  void* release_user = nullptr;
  StorageCopyReleaseCallback release = nullptr;
};

namespace {

StorageCopy* Self(StorageCopy* copy) {
  CHECK_CLASS(copy, kStorageCopyClassTag);
  return copy;
}

void VerboseLog(StorageCopy* self, const char* format, ...) __attribute__((format(printf, 2, 3)));
void VerboseLog(StorageCopy* self, const char* format, ...) {
  if (self->log == nullptr || !Log_IsVerboseLevel("StorageCopy", 1)) return;
  char text[512];
  va_list args;
  va_start(args, format);
  vsnprintf(text, sizeof text, format, args);
  va_end(args);
  self->log(self->log_user, "StorageCopy: %s", text);
}

void Wake(StorageCopy* self) {
  if (self->owner != 0) Thread_Signal(self->owner);
}

bool Has(StorageCopy* self, uint8_t flag) { return (self->flags & flag) != 0; }

// Where fetched pieces are put.
base::Storage* PutTarget(StorageCopy* self) {
  return Has(self, base::kStorageCopyPendingMode) ? self->pending : self->dest;
}

int32_t Index(StorageRequest* request) { return StorageRequest_GetIndexStart(request); }

int64_t Unpadded(StorageCopy* self, int32_t index) { return MetFile_GetUnpaddedPieceLength(self->source_meta, index); }

void BeginState(StorageCopy* self, StorageRequest* request, int32_t state);
bool StorageDone(base::StorageOperations*, void* user, StorageRequest* request, int code, int sub_code);

void MarkSkipped(StorageCopy* self, StorageRequest* request, const char* why, bool in_place) {
  VerboseLog(self, "Piece Skipped (%s) (%d)", why, Index(request));
  if (in_place) self->placed.Set(Index(request), true);
  ++self->skipped;
  self->bytes_skipped += Unpadded(self, Index(request));
  StorageRequest_SetComplete(request, true);
}

void PieceDone(StorageCopy* self, StorageRequest* request) {
  const double now = Time_GetCurrent();
  self->last_piece = now;
  if (!StorageRequest_GetComplete(request) && self->written > 0) {
    self->piece_times.Add(now - StorageRequest_GetStartTime(request));
  }
  StorageRequest_SetErrorCount(request, 0);
  VerboseLog(self, "Piece Complete (%d)", Index(request));
  PieceQueue_PieceComplete(self->pieces, &request);
  Wake(self);
}

void NextState(StorageCopy* self, StorageRequest* request) {
  const int32_t state = StorageRequest_GetState(request);
  if (state == base::kStorageCopyStateNone) {
    BeginState(self, request, base::kStorageCopyStateInit);
    return;
  }
  const bool open = !StorageRequest_GetComplete(request);
  const struct {
    int32_t state;
    uint8_t flag;
  } order[] = {{base::kStorageCopyStatePending, base::kStorageCopyCheckPending},
               {base::kStorageCopyStateExists, base::kStorageCopyCheckDest},
               {base::kStorageCopyStateSource, base::kStorageCopyGetSource},
               {base::kStorageCopyStatePut, base::kStorageCopyPut}};
  for (const auto& next : order) {
    if (next.state > state && open && Has(self, next.flag)) {
      BeginState(self, request, next.state);
      return;
    }
  }
  PieceDone(self, request);
}

// Automask: a destination piece with the same digest and the same files,
// offsets and lengths holds these bytes already.
bool AutoMasked(StorageCopy* self, StorageRequest* request) {
  if (!Has(self, base::kStorageCopyAutoMask) || self->dest_meta == nullptr) return false;
  const base::PieceList& source = *MetaFile_GetPieceList(self->source_meta);
  const base::PieceList& dest = *MetaFile_GetPieceList(self->dest_meta);
  if (source.GetAlgorithmName() != dest.GetAlgorithmName() || source.GetDigestLength() != dest.GetDigestLength())
    return false;
  const uint8_t* digest = source.GetDigestPointer(Index(request));
  int32_t match = dest.GetIndexByDigest(digest);
  if (match < 0) return false;
  StorageRequest* probe = StorageRequest_Create();
  StorageRequest_SetMetaFileHandle(probe, self->dest_meta);
  bool found = false;
  for (; match < dest.GetCount() && !found; ++match) {
    if (!dest.CompareByIndex(match, digest, source.GetDigestLength())) continue;
    StorageRequest_Reset(probe);
    found = StorageRequest_IndexAdd(probe, match) && StorageRequest_Compare(probe, request);
  }
  StorageRequest_Delete(&probe);
  return found;
}

// Where a fetched piece may land as it arrives, before its digest is known.
// In pending mode the pending storage's files or piece files: deltas read
// the destination, never the pending storage, and each piece's place there
// is its own (a piece file already there is kept until verified bytes
// replace it). Else the destination's files, when no delta of this copy
// reads them (a piece's own place holds nothing that another piece needs:
// pieces do not share bytes, and automask skips a piece only where its old
// bytes already are its new ones). Failed bytes in that place count for
// nothing, as a write cut short by a kill would not: the piece is not
// complete until a fetch of it verified, and a later run checks the place
// first. Null: the piece comes whole, as does a piece whose streamed write
// failed before.
base::Storage* StreamTarget(StorageCopy* self, int32_t index) {
  if (!Has(self, base::kStorageCopyPut) || self->fetch_whole.count(index) != 0) return nullptr;
  base::Storage* target = self->dest;
  if (Has(self, base::kStorageCopyPendingMode)) {
    target = self->pending;
  } else if (Has(self, base::kStorageCopyAllowVCDiff)) {
    return nullptr;
  }
  if (target == nullptr) return nullptr;
  const StorageInterface* table = Storage_GetInterface(target);
  bool padded = false;
  if (table == &kStorageFileInterface ||
      (table == &kStorageFilePieceInterface && StorageFilePiece_TakesStream(target, &padded)))
    return target;
  return nullptr;
}

// Whether the piece goes over the destination's old version rather than
// into the pending storage (see the header): rebuilt from a delta whose
// source run the destination holds.
bool PutsChanges(StorageCopy* self, StorageRequest* request) {
  if (!Has(self, base::kStorageCopyPutChanged) || !Has(self, base::kStorageCopyPendingMode) || self->dest == nullptr)
    return false;
  const StorageInterface* table = Storage_GetInterface(self->dest);
  StorageRequest* source = StorageRequest_GetRebuiltFrom(request);
  return table != nullptr && table->PutChanged != nullptr && source != nullptr &&
         StorageRequest_GetStorageHandle(source) == self->dest;
}

bool NoSourceEvent(void* user, void* data) {
  StorageRequest* request;
  std::memcpy(&request, data, sizeof request);
  return StorageDone(nullptr, user, request, kWebGetErrorStorage, 0);
}

void BeginState(StorageCopy* self, StorageRequest* request, int32_t state) {
  if (self->shutdown) return;
  StorageRequest_SetState(request, state);
  StorageRequest_SetStorageHandle(request, nullptr);
  VerboseLog(self, "Run state - %p %d %d %d %d", static_cast<void*>(request), state, 1, 0, 0);
  switch (state) {
    case base::kStorageCopyStateInit:
    {
      const bool added = StorageRequest_IndexAdd(request, Index(request));
      CHECK_ASSERT(added, "Piece index out of range");
    }
      if (AutoMasked(self, request)) {
        MarkSkipped(self, request, "Mask", true);
        ++self->auto_masked;
      } else {
        StorageRequest_Alloc(request);
      }
      NextState(self, request);
      return;
    case base::kStorageCopyStatePending:
      Storage_Get(self->pending, request, nullptr, self, StorageDone);
      return;
    case base::kStorageCopyStateExists:
      Storage_Get(self->dest, request, nullptr, self, StorageDone);
      return;
    case base::kStorageCopyStateSource: {
      StorageRequest_SetStreamTarget(request, StreamTarget(self, Index(request)));
      base::Storage* source = self->source != nullptr ? self->source(self, self->source_user) : nullptr;
      if (source == nullptr) {
        // Remotes come from a catalog: none fails the piece, not the
        // process; through the queue, as a storage would answer.
        EventQueue_Add(self->queue, self, &request, int(sizeof request), NoSourceEvent);
        return;
      }
      Storage_Get(source, request, nullptr, self, StorageDone);
      return;
    }
    case base::kStorageCopyStatePut:
      if (PutsChanges(self, request)) {
        self->putting_changes.insert(Index(request));
        Storage_PutChanged(self->dest, request, self, StorageDone);
        return;
      }
      self->putting_changes.erase(Index(request));
      Storage_Put(PutTarget(self), request, self, StorageDone);
      return;
    default:
      DEBUG_ABORT("Unhandled state (StorageCopy: %d)", state);
  }
}

void Respond(StorageCopy* self, StorageRequest* request, int response) {
  switch (response) {
    case base::kStorageCopyResponseIgnore:
      NextState(self, request);
      return;
    case base::kStorageCopyResponseRetry: {
      int32_t state = StorageRequest_GetState(request);
      // A piece that streamed into its place has no bytes to write again:
      // it is fetched again, whole this time, and its write retried from
      // the buffer.
      if (state == base::kStorageCopyStatePut && StorageRequest_GetLanded(request) != nullptr) {
        self->fetch_whole.insert(Index(request));
        state = base::kStorageCopyStateSource;
      }
      BeginState(self, request, state);
      return;
    }
    case base::kStorageCopyResponseReset:
      PieceQueue_PieceReturn(self->pieces, &request);
      Wake(self);
      return;
    default:
      DEBUG_ABORT("Unhandled StorageCopy error response (%d)", response);
  }
}

struct DelayedResponse {
  StorageRequest* request;
  int response;
};

bool DelayedResponseEvent(void* user, void* data) {
  auto* self = static_cast<StorageCopy*>(user);
  DelayedResponse delayed;
  std::memcpy(&delayed, data, sizeof delayed);
  if (!self->shutdown) Respond(self, delayed.request, delayed.response);
  return true;
}

void EngineError(StorageCopy* self, StorageRequest* request, int code, int sub_code) {
  const int32_t state = StorageRequest_GetState(request);
  int origin = base::kStorageCopyOriginLocal;
  int type = base::kStorageCopyTypeGet;
  const bool pending_mode = Has(self, base::kStorageCopyPendingMode);
  switch (state) {
    case base::kStorageCopyStatePending:
      origin = base::kStorageCopyOriginPending;
      break;
    case base::kStorageCopyStateExists:
      break;
    case base::kStorageCopyStateSource:
      origin = code < 0 ? base::kStorageCopyOriginDelta : base::kStorageCopyOriginRemote;
      if (code < 0) code = -code;
      break;
    case base::kStorageCopyStatePut:
      origin = pending_mode && self->putting_changes.count(Index(request)) == 0 ? base::kStorageCopyOriginPending
                                                                                 : base::kStorageCopyOriginLocal;
      type = base::kStorageCopyTypePut;
      break;
    default:
      DEBUG_ABORT("Unhandled storage copy state (%d)", state);
  }
  const int32_t index = Index(request);
  double resume = 0;
  int response = base::kStorageCopyResponseRetry;
  if (self->error != nullptr) {
    response = self->error(self, self->error_user, request, origin, index, PieceQueue_ErrorCountGet(self->pieces, index),
                           type, code, sub_code, &resume);
  }
  // An ignored failure's storage error is given back by the callback,
  // which knows which storage counted it.
  if (response != base::kStorageCopyResponseIgnore) {
    PieceQueue_ErrorCountIncrement(self->pieces, index);
    PieceQueue_ResumeTimeSet(self->pieces, index, resume);
    StorageRequest_IncrementErrorCount(request);
  }
  if (response == base::kStorageCopyResponseRetry && resume > Time_GetCurrent()) {
    const DelayedResponse delayed{request, response};
    EventQueue_AddTime(self->queue, self, resume, &delayed, int(sizeof delayed), DelayedResponseEvent);
    return;
  }
  Respond(self, request, response);
}

void PutDone(StorageCopy* self, StorageRequest* request) {
  if (self->putting_changes.erase(Index(request)) != 0) self->placed.Set(Index(request), true);
  ++self->written;
  self->bytes_written += Unpadded(self, Index(request));
  NextState(self, request);
}

bool StorageDone(base::StorageOperations*, void* user, StorageRequest* request, int code, int sub_code) {
  auto* self = static_cast<StorageCopy*>(user);
  if (self->shutdown) return true;
  const int32_t state = StorageRequest_GetState(request);
  VerboseLog(self, "Run state - %p %d %d %d %d", static_cast<void*>(request), state, 0, code, sub_code);
  if (code != 0) {
    // Every region read whole, only the digest differs: what the buffer
    // holds is what the files hold, and the piece streamed into them next
    // writes only what changed.
    if (state == base::kStorageCopyStateExists && code == kWebGetErrorHashFailure &&
        Storage_GetInterface(self->dest) == &kStorageFileInterface)
      StorageRequest_SetImage(request, self->dest);
    EngineError(self, request, code, sub_code);
    return true;
  }
  switch (state) {
    case base::kStorageCopyStatePending:
      if (Has(self, base::kStorageCopyPendingMode)) {
        MarkSkipped(self, request, "Pending", false);
        NextState(self, request);
      } else {
        VerboseLog(self, "Piece Pending (%d)", Index(request));
        BeginState(self, request, base::kStorageCopyStatePut);
      }
      return true;
    case base::kStorageCopyStateExists:
      MarkSkipped(self, request, "Exists", true);
      NextState(self, request);
      return true;
    case base::kStorageCopyStateSource:
      if (Has(self, base::kStorageCopyPut) && StorageRequest_GetLanded(request) == PutTarget(self)) {
        // Streamed into its place and verified there: the put would write
        // nothing, so the piece is done without it. A region that failed
        // to land fails the put, which fetches the piece again.
        StorageRequest_SetState(request, base::kStorageCopyStatePut);
        const int landed_error = StorageRequest_GetLandedWriteError(request);
        if (landed_error != 0) {
          EngineError(self, request, kWebGetErrorOS, landed_error);
          return true;
        }
        PutDone(self, request);
        return true;
      }
      NextState(self, request);
      return true;
    case base::kStorageCopyStatePut:
      PutDone(self, request);
      return true;
    default:
      DEBUG_ABORT("Unhandled storage copy state (%d)", state);
  }
  return true;
}

bool FileDone(base::StorageOperations*, void* user, StorageRequest*, int code, int sub_code) {
  auto* completion = static_cast<FileCompletion*>(user);
  StorageCopy* self = completion->engine;
  if (self == nullptr) {
    delete completion;
    return true;
  }
  --self->completes_in_flight;
  if (self->shutdown) {
    // Not answered: issued again if the engine goes on.
    self->waiting.splice(self->waiting.end(), self->issued, completion->place);
    return true;
  }
  if (completion->batch > 0) {
    // What the batch completed counts; each other file is asked alone,
    // and its own answer says why it is not complete.
    base::Storage* storage = PutTarget(self);
    const double now = Time_GetCurrent();
    for (size_t i = 0; i < completion->batch; ++i) {
      const base::FileListMember* file = completion->file + i;
      if (Storage_FileIsComplete(storage, file)) {
        ++self->files_done;
        self->last_file = now;
        continue;
      }
      auto* alone = new FileCompletion{self, file, now, 0, 0, 0};
      alone->place = self->waiting.insert(self->waiting.end(), alone);
    }
    self->issued.erase(completion->place);
    delete completion;
    Wake(self);
    return true;
  }
  if (code != 0) {
    double resume = 0;
    int response = base::kStorageCopyResponseRetry;
    if (self->error != nullptr) {
      const int origin =
          Has(self, base::kStorageCopyPendingMode) ? base::kStorageCopyOriginPending : base::kStorageCopyOriginLocal;
      response = self->error(self, self->error_user, nullptr, origin, -1, completion->errors,
                             base::kStorageCopyTypePut, code, sub_code, &resume);
    }
    if (response != base::kStorageCopyResponseIgnore) {
      completion->due = resume;
      ++completion->errors;
      completion->code = code;
      completion->sub_code = sub_code;
      self->waiting.splice(self->waiting.end(), self->issued, completion->place);
      return true;
    }
  }
  ++self->files_done;
  self->last_file = Time_GetCurrent();
  self->issued.erase(completion->place);
  delete completion;
  Wake(self);
  return true;
}

// Queues the completions of files whose pieces are all complete, then
// issues the due ones.
void ProcessFiles(StorageCopy* self) {
  base::Storage* storage = PutTarget(self);
  const base::FileList& files = *MetaFile_GetFileList(self->source_meta);
  const base::PieceList& pieces = *MetaFile_GetPieceList(self->source_meta);
  const double now = Time_GetCurrent();
  const StorageInterface* table = Storage_GetInterface(storage);
  const bool batches = table != nullptr && table->FilesComplete != nullptr;
  for (; self->file_cursor < files.members.size(); ++self->file_cursor) {
    const base::FileListMember& file = files.members[self->file_cursor];
    const int64_t extent = file.size + file.pad;
    int32_t first = 0;
    int32_t last = -1;
    if (pieces.GetCount() > 0) pieces.GetIndexRangeByOffset(file.offset, extent < 2 ? 0 : extent - 1, true, &first, &last);
    // No pieces (a tree of empty files): an empty range, complete.
    first = std::max(first, self->file_pieces_done);
    while (first <= last && PieceQueue_IndexIsRangeComplete(self->pieces, first, 1)) ++first;
    if (first <= last) {
      self->file_pieces_done = first;
      break;
    }
    self->file_pieces_done = -1;
    // Completed by the storage as its last piece landed: counted here, not
    // asked again through a request and its answer.
    if (Storage_FileIsComplete(storage, &file)) {
      ++self->files_done;
      self->last_file = now;
      continue;
    }
    // A file that follows the last batch still waiting joins it.
    FileCompletion* open = batches && !self->waiting.empty() ? self->waiting.back() : nullptr;
    if (open != nullptr && open->batch > 0 && open->batch < kFilesPerBatch && open->file + open->batch == &file) {
      ++open->batch;
      continue;
    }
    auto* completion = new FileCompletion{self, &file, now, 0, 0, 0, batches ? size_t(1) : size_t(0)};
    completion->place = self->waiting.insert(self->waiting.end(), completion);
  }
  // Only retries wait past their due time, and they are few: the walk
  // stops at the first slot it cannot fill.
  for (auto next = self->waiting.begin(); next != self->waiting.end();) {
    if (self->completes_max > 0 && self->completes_in_flight >= self->completes_max) break;
    FileCompletion* completion = *next++;
    if (completion->due > now) continue;
    ++self->completes_in_flight;
    self->issued.splice(self->issued.end(), self->waiting, completion->place);
    if (completion->batch > 0) {
      Storage_FilesComplete(storage, completion->file, completion->batch, completion, FileDone);
    } else {
      Storage_FileComplete(storage, completion->file, completion, FileDone);
    }
  }
  if (self->file_cursor >= files.members.size() && self->waiting.empty() && self->issued.empty())
    self->files_complete = true;
}

void ScanMask(StorageCopy* self) {
  if (self->mask_scan < 0) return;
  if (self->mask == nullptr) {
    self->bytes_masked = 0;
    self->mask_scan = -1;
    return;
  }
  const int32_t end = std::min(self->mask->bit_count, self->mask_scan + kMaskBitsPerPass);
  for (int32_t i = self->mask_scan; i < end; ++i) {
    if ((*self->mask)[i]) self->bytes_masked += Unpadded(self, i);
  }
  self->mask_scan = end >= self->mask->bit_count ? -1 : end;
}

StorageRequest* QueueAcquire(PieceQueue*, void* user) {
  auto* self = static_cast<StorageCopy*>(user);
  return self->acquire != nullptr ? self->acquire(self, self->acquire_user) : nullptr;
}

void QueueRelease(PieceQueue*, void* user, StorageRequest** request) {
  auto* self = static_cast<StorageCopy*>(user);
  if (self->release != nullptr) self->release(self, self->release_user, request);
}

void QueueBegin(PieceQueue*, void* user, StorageRequest* request) {
  auto* self = static_cast<StorageCopy*>(user);
  self->begun = true;
  StorageRequest_SetState(request, base::kStorageCopyStateNone);
  NextState(self, request);
}

void QueueComplete(PieceQueue*, void* user) { static_cast<StorageCopy*>(user)->pieces_complete = true; }

void DropCompletions(StorageCopy* self) {
  for (FileCompletion* completion : self->issued) completion->engine = nullptr;
  for (FileCompletion* completion : self->waiting) delete completion;
  self->issued.clear();
  self->waiting.clear();
  self->completes_in_flight = 0;
}

}  // namespace

StorageCopy* StorageCopy_Create() {
  void* block = MEMORY_ALLOC(sizeof(StorageCopy), kMemoryZeroFill);
  auto* self = new (block) StorageCopy();
  self->header = ClassStruct(kStorageCopyClassTag, nullptr);
  self->owner = Thread_GetCurrentId();
  self->pieces = PieceQueue_Create();
  PieceQueue_SetRequestAcquireCallback(self->pieces, self, QueueAcquire);
  PieceQueue_SetRequestReleaseCallback(self->pieces, self, QueueRelease);
  PieceQueue_SetPieceBeginCallback(self->pieces, self, QueueBegin);
  PieceQueue_SetCompleteCallback(self->pieces, self, QueueComplete);
  return self;
}

bool StorageCopy_Delete(StorageCopy** copy) {
  CHECK_POINTER(copy);
  StorageCopy* self = Self(*copy);
  EventQueue_RemoveInstance(self->queue, self);
  DropCompletions(self);
  PieceQueue_Delete(&self->pieces);
  self->~StorageCopy();
  MEMORY_FREE(self);
  *copy = nullptr;
  return true;
}

bool StorageCopy_SetEventQueue(StorageCopy* copy, EventQueue* queue) {
  Self(copy)->queue = queue;
  return true;
}
bool StorageCopy_SetLogCallback(StorageCopy* copy, void* user, StorageCopyLogCallback callback) {
  Self(copy)->log_user = user;
  copy->log = callback;
  PieceQueue_SetLogCallback(copy->pieces, user, callback);
  return true;
}
bool StorageCopy_SetDestHandle(StorageCopy* copy, base::Storage* storage) {
  Self(copy)->dest = storage;
  return true;
}
bool StorageCopy_SetPendingHandle(StorageCopy* copy, base::Storage* storage) {
  Self(copy)->pending = storage;
  return true;
}
bool StorageCopy_SetSourceMetaFileHandle(StorageCopy* copy, MetaFile* metafile) {
  Self(copy)->source_meta = metafile;
  return true;
}
bool StorageCopy_SetDestMetaFileHandle(StorageCopy* copy, MetaFile* metafile) {
  Self(copy)->dest_meta = metafile;
  return true;
}
bool StorageCopy_SetMaskBitFieldHandle(StorageCopy* copy, const core::BitField* mask) {
  Self(copy)->mask = mask;
  return true;
}
bool StorageCopy_SetFlags(StorageCopy* copy, uint8_t flags) {
  Self(copy)->flags = flags;
  return true;
}
uint8_t StorageCopy_GetFlags(StorageCopy* copy) { return Self(copy)->flags; }
bool StorageCopy_SetRequests(StorageCopy* copy, int32_t requests) {
  Self(copy)->requests = requests;
  return true;
}
bool StorageCopy_SetFileCompletesInFlightMax(StorageCopy* copy, int32_t maximum) {
  Self(copy)->completes_max = maximum;
  return true;
}
bool StorageCopy_SetPieceWeight(StorageCopy* copy, double weight) {
  Self(copy)->piece_weight = weight;
  return true;
}
bool StorageCopy_SetFileWeight(StorageCopy* copy, double weight) {
  Self(copy)->file_weight = weight;
  return true;
}
bool StorageCopy_SetSourceCallback(StorageCopy* copy, void* user, StorageCopySourceCallback callback) {
  Self(copy)->source_user = user;
  copy->source = callback;
  return true;
}
bool StorageCopy_SetErrorCallback(StorageCopy* copy, void* user, StorageCopyErrorCallback callback) {
  Self(copy)->error_user = user;
  copy->error = callback;
  return true;
}
bool StorageCopy_SetRequestAcquireCallback(StorageCopy* copy, void* user, StorageCopyAcquireCallback callback) {
  Self(copy)->acquire_user = user;
  copy->acquire = callback;
  return true;
}
bool StorageCopy_SetRequestReleaseCallback(StorageCopy* copy, void* user, StorageCopyReleaseCallback callback) {
  Self(copy)->release_user = user;
  copy->release = callback;
  return true;
}

bool StorageCopy_Configure(StorageCopy* copy) {
  StorageCopy* self = Self(copy);
  CHECK_ASSERT(!self->alive, "Unable to configure active storage copy");
  CHECK_POINTER(self->source_meta);
  self->last_piece = self->last_file = Time_GetCurrent();
  self->files_done = self->skipped = self->auto_masked = self->written = 0;
  self->bytes_masked = self->bytes_skipped = self->bytes_written = 0;
  self->shutdown = self->pieces_complete = self->files_complete = false;
  self->mask_scan = 0;
  self->file_cursor = 0;
  self->file_pieces_done = -1;
  self->fetch_whole.clear();
  self->putting_changes.clear();
  self->placed.SetTotalBits(MetaFile_GetPieceList(self->source_meta)->GetCount(), true);
  PieceQueue_SetMetaFileHandle(self->pieces, self->source_meta);
  PieceQueue_Configure(self->pieces, self->mask, Has(self, base::kStorageCopyAllowVCDiff));
  return true;
}

bool StorageCopy_Start(StorageCopy* copy) {
  StorageCopy* self = Self(copy);
  CHECK_ASSERT(!self->alive, "Unable to start active storage copy");
  self->alive = true;
  self->files_done = self->skipped = self->auto_masked = self->written = 0;
  self->bytes_skipped = self->bytes_written = 0;
  self->shutdown = self->pieces_complete = self->files_complete = false;
  self->last_piece = self->last_file = Time_GetCurrent();
  return true;
}

bool StorageCopy_Process(StorageCopy* copy) {
  StorageCopy* self = Self(copy);
  if (!self->pieces_complete) {
    if (!self->alive) return true;
    // Every request that is free takes its next piece now, not one a pass:
    // a transfer that ended hands its connection on at once. Bounded, as
    // pieces that end inside their start (masked, skipped) free their
    // request again at once.
    const int32_t most = 2 * std::max(self->requests, 1);
    for (int32_t begun = 0; begun < most; ++begun) {
      self->begun = false;
      PieceQueue_Process(self->pieces);
      if (!self->begun || !self->alive || self->pieces_complete) break;
    }
  } else if (self->files_complete || !self->alive) {
    ScanMask(self);
    return true;
  }
  if (!self->files_complete && self->alive) ProcessFiles(self);
  ScanMask(self);
  return true;
}

bool StorageCopy_Shutdown(StorageCopy* copy) {
  StorageCopy* self = Self(copy);
  self->shutdown = true;
  self->alive = false;
  self->pieces_complete = self->files_complete = true;
  return true;
}

bool StorageCopy_Reset(StorageCopy* copy) {
  StorageCopy* self = Self(copy);
  CHECK_ASSERT(!self->alive || (self->pieces_complete && self->files_complete), "Unable to reset active storage copy");
  self->alive = false;
  PieceQueue_Reset(self->pieces);
  EventQueue_RemoveInstance(self->queue, self);
  self->file_cursor = 0;
  self->file_pieces_done = -1;
  self->pieces_complete = self->files_complete = false;
  self->piece_times.Clear();
  self->source_meta = self->dest_meta = nullptr;
  DropCompletions(self);
  return true;
}

bool StorageCopy_IsAlive(StorageCopy* copy) {
  StorageCopy* self = Self(copy);
  return self->alive && !(self->pieces_complete && self->files_complete);
}

bool StorageCopy_IsComplete(StorageCopy* copy) {
  StorageCopy* self = Self(copy);
  return self->pieces_complete && self->files_complete;
}

int32_t StorageCopy_GetPiecesTotal(StorageCopy* copy) { return PieceQueue_GetPiecesTotal(Self(copy)->pieces); }
int32_t StorageCopy_GetPiecesMasked(StorageCopy* copy) {
  StorageCopy* self = Self(copy);
  return self->mask != nullptr ? self->mask->set_bit_count : 0;
}
int32_t StorageCopy_GetPiecesComplete(StorageCopy* copy) {
  StorageCopy* self = Self(copy);
  return PieceQueue_GetPiecesComplete(self->pieces, self->mask);
}
int32_t StorageCopy_GetPiecesSkipped(StorageCopy* copy) { return Self(copy)->skipped; }
int32_t StorageCopy_GetPiecesWritten(StorageCopy* copy) { return Self(copy)->written; }
int32_t StorageCopy_GetFilesComplete(StorageCopy* copy) { return Self(copy)->files_done; }
double StorageCopy_GetLastPieceComplete(StorageCopy* copy) { return Self(copy)->last_piece; }
double StorageCopy_GetLastFileComplete(StorageCopy* copy) { return Self(copy)->last_file; }

double StorageCopy_GetPieceAverageTime(StorageCopy* copy) { return Self(copy)->piece_times.Average(); }

namespace {

int32_t PiecesLeft(StorageCopy* self) {
  return StorageCopy_GetPiecesTotal(self) - StorageCopy_GetPiecesComplete(self) - StorageCopy_GetPiecesMasked(self);
}

}  // namespace

double StorageCopy_GetRemainingTime(StorageCopy* copy) {
  StorageCopy* self = Self(copy);
  const int32_t left = PiecesLeft(self);
  if (left <= 0) return 0;
  const double average = StorageCopy_GetPieceAverageTime(self);
  if (average < 0) return -1;
  return average * left / std::max(self->requests, 1);
}

int64_t StorageCopy_GetBytesTotal(StorageCopy* copy) {
  StorageCopy* self = Self(copy);
  if (self->source_meta == nullptr) return -1;
  const int64_t total = std::max<int64_t>(MetaFile_GetFileList(self->source_meta)->total_length, 0);
  return self->mask_scan < 0 ? total - self->bytes_masked : total;
}

double StorageCopy_GetProgress(StorageCopy* copy) {
  StorageCopy* self = Self(copy);
  const int32_t wanted = StorageCopy_GetPiecesTotal(self) - StorageCopy_GetPiecesMasked(self);
  // Nothing to fetch is all fetched.
  const double pieces = wanted <= 0 ? 1.0 : double(StorageCopy_GetPiecesComplete(self)) / wanted;
  const size_t files_total = self->source_meta != nullptr ? MetaFile_GetFileList(self->source_meta)->members.size() : 0;
  const double files = files_total == 0 ? 1.0 : double(self->files_done) / double(files_total);
  if (pieces >= 1 && files >= 1) return 1;
  const double weights = self->file_weight + self->piece_weight;
  if (weights <= 0) return 1;
  return std::clamp(files * self->file_weight / weights + pieces * self->piece_weight / weights, 0.0, 1.0);
}

const core::BitField* StorageCopy_GetPlacedBitFieldHandle(StorageCopy* copy) { return &Self(copy)->placed; }

bool StorageCopy_Dump(StorageCopy* copy, void* dictionary) {
  StorageCopy* self = Self(copy);
  const size_t files_total = self->source_meta != nullptr ? MetaFile_GetFileList(self->source_meta)->members.size() : 0;
  Dictionary_SetIntByKey(dictionary, "flags", self->flags);
  Dictionary_SetIntByKey(dictionary, "filesTotal", int64_t(files_total));
  Dictionary_SetIntByKey(dictionary, "filesComplete", self->files_done);
  Dictionary_SetIntByKey(dictionary, "filesPending", int64_t(self->waiting.size() + self->issued.size()));
  Dictionary_SetIntByKey(dictionary, "filesPendingInFlight", int64_t(self->issued.size()));
  Dictionary_SetFloatByKey(dictionary, "progress", StorageCopy_GetProgress(self));
  Dictionary_SetIntByKey(dictionary, "piecesTotal", StorageCopy_GetPiecesTotal(self));
  Dictionary_SetIntByKey(dictionary, "piecesAutoMasked", self->auto_masked);
  Dictionary_SetIntByKey(dictionary, "piecesSkipped", self->skipped);
  Dictionary_SetIntByKey(dictionary, "piecesWritten", self->written);
  Dictionary_SetIntByKey(dictionary, "piecesMasked", StorageCopy_GetPiecesMasked(self));
  Dictionary_SetIntByKey(dictionary, "piecesComplete", StorageCopy_GetPiecesComplete(self));
  Dictionary_SetIntByKey(dictionary, "pieceLength",
                         self->source_meta != nullptr ? MetaFile_GetPieceList(self->source_meta)->GetPieceSize() : 0);
  Dictionary_SetFloatByKey(dictionary, "pieceCompleteLastTime", self->last_piece);
  Dictionary_SetFloatByKey(dictionary, "pieceAverageTime", StorageCopy_GetPieceAverageTime(self));
  Dictionary_SetFloatByKey(dictionary, "remainingTime", StorageCopy_GetRemainingTime(self));
  Dictionary_SetFloatByKey(dictionary, "fileCompleteLastTime", self->last_file);
  const int64_t total = StorageCopy_GetBytesTotal(self);
  if (total >= 0) Dictionary_SetIntByKey(dictionary, "bytesTotal", total);
  Dictionary_SetIntByKey(dictionary, "bytesMasked", self->mask_scan < 0 ? self->bytes_masked : 0);
  Dictionary_SetIntByKey(dictionary, "bytesSkipped", self->bytes_skipped);
  Dictionary_SetIntByKey(dictionary, "bytesWritten", self->bytes_written);
  const int64_t complete = self->bytes_skipped + self->bytes_written;
  Dictionary_SetIntByKey(dictionary, "bytesComplete", complete);
  Dictionary_SetIntByKey(dictionary, "bytesRemaining", std::max<int64_t>(total - complete, 0));
  return true;
}
