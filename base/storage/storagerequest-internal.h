// The storage request's fields, shared by its two source files.
#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <mutex>
#include <vector>

#include "base/storage/storage-inflate.h"
#include "base/storage/storagerequest.h"
#include "core/crypto/hash.h"
#include "core/runtime/core-class.h"
#include "core/streams/vcdiff.h"

struct StorageRequestStream;

struct StorageRequest {
  ClassStruct header;
  std::vector<StorageRequestMember> members;
  MetaFile* metafile = nullptr;  // a reference is held
  base::Storage* storage = nullptr;
  StorageRequest* delta = nullptr;
  VCDiffDecoder* decoder = nullptr;
  StorageInflater* inflater = nullptr;  // made on the first gzip piece
  // Input of an inflation or a delta, grown only by them; never zero-filled
  // (they copy the content over it).
  std::unique_ptr<uint8_t[]> side;
  size_t side_size = 0;
  uint32_t flags = kStorageRequestFlagPad;
  int32_t state = 0;
  int32_t error_count = 0;
  bool complete = false;
  bool allow_delta = true;
  double start_time = 0;
  std::atomic<int32_t> content_length{0};
  int32_t total = 0;
  int32_t allocated = 0;
  int32_t index_start = -1;
  uint8_t* block = nullptr;  // allocated + two pages
  size_t block_size = 0;
  uint8_t* buffer = nullptr;  // first page boundary inside the block
  std::atomic<int32_t> references{0};
  // The hand-over mark and the thread it signals.
  std::atomic<bool> received{false};
  std::atomic<int> received_signal{0};

  // The zero fill, under `fill_lock`. Bytes from the buffer's start up to
  // `dirty` may be non-zero, the rest of the block is zero. Reset and Alloc
  // only make the fill due; it runs before the next reader or writer of the
  // buffer, or a body writer leaves zeros around its own bytes instead, so
  // that no byte the body lands is filled first.
  std::mutex fill_lock;
  size_t dirty = 0;
  bool fill_due = false;

  // The body writer (BodyBegin to BodyEnd): where its bytes land and how
  // many have.
  int32_t body_position = -1;  // -1: no body held
  size_t body_length = 0;

  // A body streamed into its target storage (storagerequest-stream.cpp),
  // created by the first stream and kept with its blocks for the next;
  // the target asked for, and the one the last Get's piece landed in.
  StorageRequestStream* stream = nullptr;
  base::Storage* stream_target = nullptr;
  std::atomic<base::Storage*> landed{nullptr};

  // The buffer as an image of what the piece's regions hold in this storage
  // (StorageRequest_SetImage), in the padded layout or the compact one; null:
  // none. Every writer of the buffer drops it, but for the stream that
  // keeps it equal to what it writes there.
  std::atomic<base::Storage*> image{nullptr};
  bool image_padded = false;

  // The content was decoded from a delta window against the delta
  // request's source run (StorageRequest_GetRebuiltFrom).
  bool rebuilt = false;
};

StorageRequest* StorageRequest_Self(StorageRequest* request);

// The request's inflater, made on first use.
StorageInflater* StorageRequest_Inflater(StorageRequest* self);

// Runs a due zero fill. Then, with `extent` > 0, the caller may write the
// buffer's first `extent` bytes: they count as possibly non-zero, the
// body's digest no longer holds and the buffer is no image any more.
void StorageRequest_Touch(StorageRequest* self, size_t extent);
// The smallest side buffer.
constexpr size_t kStorageRequestSideMinimum = 1024;

// The side buffer with room for `length` bytes and at least
// kStorageRequestSideMinimum (contents undefined; never null).
uint8_t* StorageRequest_Side(StorageRequest* self, size_t length);

// The streamed body's outcome, for the transforms of a request whose piece
// went to its target storage: true when it did (the buffer holds none of
// it). *status: the inflater's status (0 when there was nothing to inflate
// or it ended well); *verified: the piece's bytes were all there and match
// its digest.
bool StorageRequest_StreamOutcome(StorageRequest* self, int* status, bool* verified);
// Frees the stream and its blocks (no stream may be running).
void StorageRequest_StreamFree(StorageRequest* self);
