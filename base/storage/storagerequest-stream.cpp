// A piece body streamed into its target storage as it arrives: the web
// thread copies each block into a small queue of blocks, one worker at a
// time takes the piece header off, inflates, digests the piece's bytes and
// writes them into the target: its regions into the files of a "file"
// storage, or the piece in the target's layout into its piece file of a
// "filePiece" storage. The workers of all streams share one pool with a
// thread for each processor the process may use, so that as many pieces
// inflate at once as there are processors, whichever storages they come
// from and go to. A body whose header names a delta or encryption, or
// whose piece file is there already or being written, is copied into the
// request's buffer instead and decoded by the chain as before.
#include <zlib.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

#include "base/storage/storage.h"
#include "base/storage/storagefile.h"
#include "base/storage/storagefilepiece.h"
#include "base/storage/storagerequest-internal.h"
#include "core/core.h"
#include "core/platform/platform-info.h"
#include "core/runtime/memory.h"
#include "quorvex/threadpool.h"

namespace {

// A block holds what two reads of the web request bring; a stream whose
// worker has this many blocks still to take has no room for more.
constexpr size_t kBlockSize = 128 * 1024;
constexpr int64_t kQueuedMost = 4 * int64_t(kBlockSize);
// The inflater's output, taken (digested and written) before the next
// call: one per worker thread, as no stream's bytes stay in it between
// calls. Large enough that a piece costs a few writes into its files,
// small enough to stay in the processor's cache from the inflate through
// the digest to the write.
constexpr size_t kInflatedMost = 512 * 1024;

struct Block {
  std::unique_ptr<uint8_t[]> bytes = std::make_unique_for_overwrite<uint8_t[]>(kBlockSize);
  size_t length = 0;
};

enum class Mode { kHeader, kStream, kBuffer, kStopped };

}  // namespace

struct StorageRequestStream {
  // Shared between the web thread and the worker, under `lock`.
  std::mutex lock;
  std::condition_variable settled;
  std::deque<Block*> queued;
  std::vector<std::unique_ptr<Block>> blocks;  // every block, for the free
  std::vector<Block*> spare;
  bool running = false;    // a worker holds the stream
  bool ended = false;      // the body is complete: the worker finishes it
  bool abandoned = false;  // the body is dropped: the worker stops
  bool held = false;       // from StreamBegin until the worker let go
  std::function<void()> done;
  void (*taken)() = nullptr;  // there is room again for a waiting transfer
  int64_t queued_bytes = 0;   // handed over and not yet taken
  bool waiting = false;       // the transfer found no room

  // The web thread's block being filled.
  Block* filling = nullptr;

  // The worker's side.
  Mode mode = Mode::kHeader;
  uint8_t header[kPieceHeaderLength] = {};
  size_t header_length = 0;
  bool gzip = false;
  bool inflating = false;  // the inflater was reset for this body
  int inflate_status = 0;  // 0 while inflating well, else zlib's status
  bool inflate_ended = false;
  uint64_t inflated = 0;
  bool padded_source = false;
  bool padded_digest = false;
  size_t member = 0;        // the member the next source byte belongs to
  int64_t member_at = 0;    // bytes of it already taken
  int write_sub_code = 0;   // first failed write
  // A "filePiece" target: the piece file being written, and its layout.
  bool to_piece_file = false;
  bool piece_padded = false;
  AsyncFile* piece_file = nullptr;
  // A "file" target: the file the worker's writes go to, open while the
  // worker runs (never while the stream waits for bytes).
  StorageFileEntry* open_file = nullptr;
  Hash* hash = nullptr;

  // The outcome, read by the chain's steps once the body ended.
  bool verified = false;
  int status = 0;
};

namespace {

uint32_t Magic(const uint8_t* bytes) {
  return uint32_t(bytes[0]) | uint32_t(bytes[1]) << 8 | uint32_t(bytes[2]) << 16 | uint32_t(bytes[3]) << 24;
}

// Where the image holds bytes `at` of member `m`'s data in the target;
// null without an image of the target.
uint8_t* ImageAt(StorageRequest* self, const StorageRequestMember& m, int64_t at) {
  if (self->image.load() != self->stream_target || self->buffer == nullptr) return nullptr;
  return self->buffer + (self->image_padded ? m.padded_position : m.compact_position) + at;
}

// Bytes of member `m` from `at` on (its data, then its padding) into the
// target; the first failed write is kept, and nothing more is written.
// Data the target's files already hold, as the image shows, is not written.
void Land(StorageRequest* self, const StorageRequestMember& m, int64_t at, const uint8_t* bytes, size_t count) {
  StorageRequestStream* s = self->stream;
  if (s->write_sub_code != 0) return;
  int sub_code = 0;
  bool ok = true;
  if (!s->to_piece_file) {
    uint8_t* image = ImageAt(self, m, at);
    if (image != nullptr && std::memcmp(image, bytes, count) == 0) return;
    ok = StorageFile_WriteRegion(self->stream_target, m.file, m.file_offset + at, bytes, int32_t(count), &s->open_file,
                                 &sub_code);
    // A file that other pieces write too is given back after each write,
    // so that their writers take turns with this one.
    if (m.file_offset != 0 || !m.last_of_file) StorageFile_LetGo(self->stream_target, &s->open_file);
    if (image != nullptr) {
      if (ok) {
        std::memcpy(image, bytes, count);
      } else {
        self->image.store(nullptr);
      }
    }
  } else if (s->piece_file != nullptr) {
    const StorageRequestMember& first = self->members.front();
    const int64_t start = s->piece_padded ? m.padded_position - first.padded_position
                                          : m.compact_position - first.compact_position;
    ok = StorageFilePiece_WritePiece(self->stream_target, s->piece_file, start + at, bytes, int32_t(count), &sub_code);
  }
  if (!ok) s->write_sub_code = sub_code != 0 ? sub_code : -1;
}

// The length of the piece in the piece file's layout.
int64_t PieceFileLength(StorageRequest* self) {
  int64_t length = 0;
  for (const StorageRequestMember& m : self->members)
    length += m.length + (self->stream->piece_padded ? m.padding_length : 0);
  return length;
}

// Source bytes of the piece, in its layout, after header and inflation:
// digested, and the data regions written into the target. Bytes past the
// piece are left out, as the digest check leaves them.
void Take(StorageRequest* self, const uint8_t* bytes, size_t length) {
  StorageRequestStream* s = self->stream;
  static const uint8_t kZeros[4096] = {};
  while (s->member < self->members.size()) {
    const StorageRequestMember& m = self->members[s->member];
    if (s->member_at < m.length) {
      if (length == 0) return;
      const size_t count = size_t(std::min<int64_t>(m.length - s->member_at, int64_t(length)));
      Hash_Process(s->hash, bytes, count);
      Land(self, m, s->member_at, bytes, count);
      s->member_at += int64_t(count);
      bytes += count;
      length -= count;
      continue;
    }
    if (s->padded_source) {
      const int64_t pad_end = int64_t(m.length) + m.padding_length;
      if (s->member_at < pad_end) {
        if (length == 0) return;
        const size_t count = size_t(std::min<int64_t>(pad_end - s->member_at, int64_t(length)));
        // Padding the digest covers is kept as it came; other padding of
        // a padded piece file reads zero.
        if (s->padded_digest) {
          Hash_Process(s->hash, bytes, count);
          if (s->piece_padded) Land(self, m, s->member_at, bytes, count);
        }
        s->member_at += int64_t(count);
        bytes += count;
        length -= count;
        continue;
      }
    } else if (s->padded_digest) {
      // A compact source: its padding is zeros in the digested layout.
      for (int64_t left = m.padding_length; left > 0; left -= int64_t(sizeof kZeros))
        Hash_Process(s->hash, kZeros, size_t(std::min<int64_t>(left, int64_t(sizeof kZeros))));
    }
    ++s->member;
    s->member_at = 0;
  }
}

void Inflate(StorageRequest* self, const uint8_t* bytes, size_t length) {
  StorageRequestStream* s = self->stream;
  if (s->inflate_ended || s->inflate_status != 0) return;
  if (!s->inflating) {
    s->inflating = true;
    const int reset = StorageInflater_Reset(StorageRequest_Inflater(self));
    if (reset != Z_OK) {
      s->inflate_status = reset;
      return;
    }
  }
  thread_local const std::unique_ptr<uint8_t[]> out = std::make_unique_for_overwrite<uint8_t[]>(kInflatedMost);
  // Until the input is taken and the output no longer comes out full (an
  // inflater may hold back bytes it read).
  size_t produced = kInflatedMost;
  while ((length > 0 || produced == kInflatedMost) && !s->inflate_ended) {
    const int status = StorageInflater_Inflate(self->inflater, &bytes, &length, out.get(), kInflatedMost, &produced);
    s->inflated += produced;
    // The buffered form inflates into the request's room and no further.
    if (s->inflated > uint64_t(self->allocated)) {
      s->inflate_status = Z_BUF_ERROR;
      return;
    }
    Take(self, out.get(), produced);
    if (status == Z_STREAM_END) {
      s->inflate_ended = true;
    } else if (status == Z_BUF_ERROR) {
      return;  // nothing more without more input
    } else if (status != Z_OK) {
      s->inflate_status = status;
      return;
    }
  }
}

// Reads the header from the body's first bytes and picks the mode.
void Choose(StorageRequest* self, bool at_end) {
  StorageRequestStream* s = self->stream;
  const bool headed = s->header_length >= size_t(kPieceHeaderLength) && Magic(s->header) == kPieceHeaderMagic;
  if (!headed && s->header_length < size_t(kPieceHeaderLength) && !at_end &&
      (s->header_length < 4 || Magic(s->header) == kPieceHeaderMagic))
    return;  // not known yet
  uint32_t flags = headed ? (s->header[5] & kStorageRequestFlagMask) : Storage_GetFlags(self->storage);
  if (!headed && !self->allow_delta) flags &= ~uint32_t(kStorageRequestFlagVCDiff);
  if ((flags & (kStorageRequestFlagVCDiff | kStorageRequestFlagAES256)) != 0) {
    // Decoded from the buffer by the chain: the whole body goes there.
    s->mode = Mode::kBuffer;
    StorageRequest_BodyBegin(self, 0);
    StorageRequest_BodyWrite(self, s->header, s->header_length);
    return;
  }
  if (s->to_piece_file) {
    int sub_code = 0;
    s->piece_file = StorageFilePiece_OpenPiece(self->stream_target, self->metafile, self->members.front().piece_index,
                                               &sub_code);
    if (s->piece_file == nullptr && sub_code == 0) {
      // Another piece's file, or a leftover: only verified bytes replace it.
      s->mode = Mode::kBuffer;
      StorageRequest_BodyBegin(self, 0);
      StorageRequest_BodyWrite(self, s->header, s->header_length);
      return;
    }
    if (sub_code != 0) s->write_sub_code = sub_code;
  }
  s->mode = Mode::kStream;
  // The digest is set up by the worker, not where the transfer begins: the
  // web thread is the busiest of a sync.
  Hash_SetInterface(s->hash, MetaFile_GetPieceList(self->metafile)->GetAlgorithm());
  s->gzip = (flags & kStorageRequestFlagGZip) != 0;
  s->padded_source = (flags & kStorageRequestFlagPad) != 0;
  s->padded_digest = MetaFile_GetPieceList(self->metafile)->GetHashPadding();
  const size_t skip = headed ? size_t(kPieceHeaderLength) : 0;
  const uint8_t* rest = s->header + skip;
  const size_t rest_length = s->header_length - skip;
  if (s->gzip) {
    Inflate(self, rest, rest_length);
  } else {
    Take(self, rest, rest_length);
  }
}

void Process(StorageRequest* self, const uint8_t* bytes, size_t length) {
  StorageRequestStream* s = self->stream;
  if (s->mode == Mode::kHeader) {
    const size_t count = std::min(length, size_t(kPieceHeaderLength) - s->header_length);
    std::memcpy(s->header + s->header_length, bytes, count);
    s->header_length += count;
    bytes += count;
    length -= count;
    Choose(self, false);
    if (s->mode == Mode::kHeader) return;
  }
  if (length == 0) return;
  switch (s->mode) {
    case Mode::kBuffer:
      StorageRequest_BodyWrite(self, bytes, length);
      return;
    case Mode::kStream:
      if (s->gzip) {
        Inflate(self, bytes, length);
      } else {
        Take(self, bytes, length);
      }
      return;
    default:
      return;
  }
}

// The body is complete: the outcome the chain's steps report.
void Finish(StorageRequest* self) {
  StorageRequestStream* s = self->stream;
  if (s->mode == Mode::kHeader) Choose(self, true);
  if (s->mode == Mode::kBuffer) {
    StorageRequest_BodyEnd(self);
    return;
  }
  if (s->mode != Mode::kStream) return;
  self->landed.store(self->stream_target);
  if (s->gzip) {
    if (!s->inflating) Inflate(self, nullptr, 0);
    // Cut short: the buffered form reads this as a buffer error.
    s->status = s->inflate_status != 0 ? s->inflate_status : (s->inflate_ended ? 0 : Z_BUF_ERROR);
  }
  // Members that need no more bytes (empty files, a compact source's
  // trailing padding) complete the piece.
  Take(self, nullptr, 0);
  const bool whole = s->member >= self->members.size();
  uint8_t digest[HASH_MAXSIZE];
  const HashInterface* algorithm = MetaFile_GetPieceList(self->metafile)->GetAlgorithm();
  s->verified = s->status == 0 && whole && algorithm != nullptr &&
                Hash_GetDigest(s->hash, digest, sizeof digest) &&
                MetaFile_GetPieceList(self->metafile)
                    ->CompareByIndex(self->members.front().piece_index, digest, algorithm->kDigestSize);
  // Its files are completed here, where they were written, rather than
  // one by one through the copy engine's owner thread.
  if (!s->to_piece_file && s->verified && s->write_sub_code == 0)
    StorageFile_CompleteLanded(self->stream_target, self, &s->open_file);
  if (s->open_file != nullptr) StorageFile_LetGo(self->stream_target, &s->open_file);
  // A piece file that failed its digest, or a write, is erased.
  if (s->piece_file != nullptr) {
    int sub_code = 0;
    const int64_t length = s->verified && s->write_sub_code == 0 ? PieceFileLength(self) : -1;
    if (!StorageFilePiece_ClosePiece(self->stream_target, self->metafile, self->members.front().piece_index,
                                     &s->piece_file, length, &sub_code) &&
        s->write_sub_code == 0)
      s->write_sub_code = sub_code;
  }
}

// A dropped body's piece file is erased.
void Discard(StorageRequest* self) {
  StorageRequestStream* s = self->stream;
  if (s->open_file != nullptr) StorageFile_LetGo(self->stream_target, &s->open_file);
  if (s->piece_file == nullptr) return;
  int sub_code = 0;
  StorageFilePiece_ClosePiece(self->stream_target, self->metafile, self->members.front().piece_index, &s->piece_file,
                              -1, &sub_code);
}

// The worker: takes the queued blocks in order until none is left, then
// finishes an ended body or lets the stream go.
void Drain(void* user) {
  auto* self = static_cast<StorageRequest*>(user);
  StorageRequestStream* s = self->stream;
  // Consecutive files of a piece mostly share a folder: held while the
  // worker runs on this piece.
  const bool holds = Storage_GetInterface(self->stream_target) == &kStorageFileInterface;
  if (holds) StorageFile_HoldFolders(self->stream_target);
  while (true) {
    Block* block = nullptr;
    {
      std::lock_guard guard(s->lock);
      if (!s->abandoned && !s->queued.empty()) {
        block = s->queued.front();
        s->queued.pop_front();
      }
    }
    if (block != nullptr) {
      Process(self, block->bytes.get(), block->length);
      bool room = false;
      {
        std::lock_guard guard(s->lock);
        s->spare.push_back(block);
        s->queued_bytes -= int64_t(block->length);
        room = s->waiting && s->queued_bytes < kQueuedMost;
        if (room) s->waiting = false;
      }
      if (room && s->taken != nullptr) s->taken();
      continue;
    }
    bool finishing = false;
    {
      std::lock_guard guard(s->lock);
      if (!s->queued.empty() && !s->abandoned) continue;
      finishing = s->ended || s->abandoned;
    }
    if (!finishing && s->open_file != nullptr) {
      // Outside the lock (a close costs the file system some work), and
      // before the stream waits: other users of the file may take it until
      // more bytes come.
      StorageFile_LetGo(self->stream_target, &s->open_file);
      continue;
    }
    bool abandoned = false;
    {
      std::lock_guard guard(s->lock);
      if (!s->queued.empty() && !s->abandoned) continue;
      if (!s->ended && !s->abandoned) {
        // More blocks come: the next one starts a worker again.
        if (holds) StorageFile_LetFoldersGo(self->stream_target);
        s->running = false;
        s->settled.notify_all();
        return;
      }
      abandoned = s->abandoned;
    }
    // The body ended or was dropped: no block comes any more and the web
    // thread starts no transfer on the stream while it runs, so the finish
    // (the digest compare, the piece file's close) runs outside the lock
    // that the web thread takes for room and for the next transfer.
    if (abandoned) {
      Discard(self);
    } else {
      Finish(self);
    }
    if (holds) StorageFile_LetFoldersGo(self->stream_target);
    if (s->mode == Mode::kBuffer && self->body_position >= 0) StorageRequest_BodyEnd(self);
    std::function<void()> done;
    {
      std::lock_guard guard(s->lock);
      if (s->held) {
        s->held = false;
        self->references.fetch_sub(1);
      }
      done = std::move(s->done);
      s->done = nullptr;
      s->running = false;
      s->settled.notify_all();
    }
    if (done) done();
    return;
  }
}

// The pool every stream's worker runs on, made on first use and kept to
// the process's end (a worker never outlives its request: StreamEnd,
// StreamBegin and StreamFree wait for it).
threadpool_s* Workers() {
  static threadpool_s* const pool = [] {
    int processors = 1;
    Platform_GetUsableCPUCount(&processors);
    threadpool_s* made = threadpool_create(1, processors);
    CHECK_POINTER(made);
    return made;
  }();
  return pool;
}

// Under the lock: starts a worker unless one runs.
void Kick(StorageRequest* self) {
  StorageRequestStream* s = self->stream;
  if (s->running) return;
  s->running = true;
  const bool queued = threadpool_enqueue(Workers(), self, Drain);
  CHECK_ASSERT(queued, "No memory for a stream's job");
}

void Enqueue(StorageRequest* self) {
  StorageRequestStream* s = self->stream;
  Block* block = s->filling;
  s->filling = nullptr;
  if (block == nullptr) return;
  if (block->length == 0) {
    s->spare.push_back(block);
    return;
  }
  s->queued_bytes += int64_t(block->length);
  s->queued.push_back(block);
}

// Waits until no worker holds the stream.
void Settle(StorageRequestStream* s, std::unique_lock<std::mutex>& lock) {
  s->settled.wait(lock, [s] { return !s->running; });
}

}  // namespace

bool StorageRequest_SetStreamTarget(StorageRequest* request, base::Storage* storage) {
  auto* self = StorageRequest_Self(request);
  bool padded = false;
  if (storage != nullptr)
    CHECK_ASSERT(Storage_GetInterface(storage) == &kStorageFileInterface ||
                     (Storage_GetInterface(storage) == &kStorageFilePieceInterface &&
                      StorageFilePiece_TakesStream(storage, &padded)),
                 "Stream target");
  self->stream_target = storage;
  self->landed.store(nullptr);
  return true;
}

base::Storage* StorageRequest_GetStreamTarget(StorageRequest* request) {
  return StorageRequest_Self(request)->stream_target;
}

base::Storage* StorageRequest_GetLanded(StorageRequest* request) { return StorageRequest_Self(request)->landed.load(); }

bool StorageRequest_ClearLanded(StorageRequest* request) {
  StorageRequest_Self(request)->landed.store(nullptr);
  return true;
}

bool StorageRequest_StreamBegin(StorageRequest* request, void (*taken)()) {
  auto* self = StorageRequest_Self(request);
  // One piece, from a storage, into a target.
  if (self->stream_target == nullptr || self->storage == nullptr || self->members.empty() ||
      self->members.front().piece_index != self->members.back().piece_index || self->metafile == nullptr)
    return false;
  if (self->stream == nullptr) self->stream = new StorageRequestStream();
  StorageRequestStream* s = self->stream;
  std::unique_lock lock(s->lock);
  // A transfer put again starts over once the last one's worker let go.
  Settle(s, lock);
  CHECK_ASSERT(!s->held, "A stream is already being received");
  for (Block* block : s->queued) s->spare.push_back(block);
  s->queued.clear();
  s->queued_bytes = 0;
  s->waiting = false;
  s->held = true;
  s->ended = false;
  s->abandoned = false;
  s->done = nullptr;
  s->taken = taken;
  s->mode = Mode::kHeader;
  s->header_length = 0;
  s->gzip = false;
  s->inflating = false;
  s->inflate_status = 0;
  s->inflate_ended = false;
  s->inflated = 0;
  s->member = 0;
  s->member_at = 0;
  s->write_sub_code = 0;
  s->to_piece_file = Storage_GetInterface(self->stream_target) == &kStorageFilePieceInterface;
  if (s->to_piece_file) StorageFilePiece_TakesStream(self->stream_target, &s->piece_padded);
  s->verified = false;
  s->status = 0;
  if (s->hash == nullptr) s->hash = Hash_Create();
  self->references.fetch_add(1);
  self->landed.store(nullptr);
  return true;
}

bool StorageRequest_StreamWrite(StorageRequest* request, const void* data, size_t length) {
  auto* self = StorageRequest_Self(request);
  StorageRequestStream* s = self->stream;
  CHECK_ASSERT(s != nullptr && s->held && !s->ended, "No stream is being received");
  const auto* bytes = static_cast<const uint8_t*>(data);
  while (length > 0) {
    if (s->filling == nullptr) {
      std::lock_guard guard(s->lock);
      if (s->spare.empty()) {
        s->blocks.push_back(std::make_unique<Block>());
        s->spare.push_back(s->blocks.back().get());
      }
      s->filling = s->spare.back();
      s->spare.pop_back();
      s->filling->length = 0;
    }
    Block* block = s->filling;
    const size_t count = std::min(length, kBlockSize - block->length);
    // The worker reads the block next, on another processor.
    Memory_CopyUncached(block->bytes.get() + block->length, bytes, count);
    block->length += count;
    bytes += count;
    length -= count;
    if (block->length == kBlockSize) {
      std::lock_guard guard(s->lock);
      Enqueue(self);
      Kick(self);
    }
  }
  return true;
}

bool StorageRequest_StreamEnd(StorageRequest* request, std::function<void()> done) {
  auto* self = StorageRequest_Self(request);
  StorageRequestStream* s = self->stream;
  CHECK_ASSERT(s != nullptr && s->held && !s->ended, "No stream is being received");
  std::unique_lock lock(s->lock);
  if (!done) {
    // Dropped: nothing of it counts; once the worker let go the request is
    // free for the next transfer.
    if (s->filling != nullptr) s->spare.push_back(s->filling);
    s->filling = nullptr;
    s->abandoned = true;
    Settle(s, lock);
    Discard(self);
    for (Block* block : s->queued) s->spare.push_back(block);
    s->queued.clear();
    s->queued_bytes = 0;
    if (s->mode == Mode::kBuffer && self->body_position >= 0) StorageRequest_BodyEnd(self);
    if (s->held) {
      s->held = false;
      self->references.fetch_sub(1);
    }
    return true;
  }
  Enqueue(self);
  s->ended = true;
  s->done = std::move(done);
  Kick(self);
  return true;
}

bool StorageRequest_StreamRoom(StorageRequest* request) {
  auto* self = StorageRequest_Self(request);
  StorageRequestStream* s = self->stream;
  if (s == nullptr) return true;
  std::lock_guard guard(s->lock);
  s->waiting = s->queued_bytes >= kQueuedMost;
  return !s->waiting;
}

bool StorageRequest_StreamSettle(StorageRequest* request) {
  auto* self = StorageRequest_Self(request);
  if (self->stream == nullptr) return true;
  std::unique_lock lock(self->stream->lock);
  Settle(self->stream, lock);
  return true;
}

bool StorageRequest_StreamOutcome(StorageRequest* self, int* status, bool* verified) {
  StorageRequestStream* s = self->stream;
  if (s == nullptr || self->landed.load() == nullptr) return false;
  *status = s->status;
  *verified = s->verified;
  return true;
}

int StorageRequest_GetLandedWriteError(StorageRequest* request) {
  auto* self = StorageRequest_Self(request);
  return self->stream != nullptr && self->landed.load() != nullptr ? self->stream->write_sub_code : 0;
}

void StorageRequest_StreamFree(StorageRequest* self) {
  StorageRequestStream* s = self->stream;
  if (s == nullptr) return;
  {
    std::unique_lock lock(s->lock);
    Settle(s, lock);
    Discard(self);
  }
  if (s->hash != nullptr) Hash_Delete(&s->hash);
  delete s;
  self->stream = nullptr;
}
