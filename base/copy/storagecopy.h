// StorageCopy: the engine that makes a destination storage hold every piece
// of a source metafile and then completes its files. Pieces come from the
// piece queue (base/copy/piecequeue.h); each runs a small state machine:
//
//   0 init     add the piece; with automask skip a piece whose digest and
//              file layout equal a destination piece's; else allocate
//   1 pending  read it from the pending storage (found: in pending mode it
//              is skipped, else it goes straight to 4)
//   2 exists   read and verify it from the destination (found: skipped)
//   3 source   read it from the storage the source callback chooses
//   4 put      write it to the destination (the pending storage in
//              pending mode)
//
// A piece streams into the storage that state 4 writes as it arrives
// (StorageRequest's stream target): in pending mode into the pending
// store, with deltas or without, when that is a "filePiece" storage that
// keeps pieces unencoded; otherwise into a "file" destination, in a copy
// without deltas (nothing then reads the destination but the piece's own
// checks). State 3 writes it, verified on the way, and state 4 only
// completes what it finished. A retry of a failed state 4 fetches it once
// more, whole into the request's buffer, and from then on that piece is
// not streamed: a write that keeps failing (a full disk) is retried from
// the buffer, never fetched again per retry. A piece that failed its
// digest there counts for nothing until a fetch of it verified.
//
// A piece that state 2 read whole from a "file" destination and found
// different (979) keeps what it read as the image of its place
// (StorageRequest_SetImage): streamed into those files next, it writes only
// the stretches that differ, so that a file whose bytes the new version
// keeps is not written, and each byte in place is read once.
//
// Changes over the destination (pending mode with put-changed, 0x80, as
// the repository updates in place by deltas): a piece rebuilt from a delta
// is put over the destination's old version, which its source run was read
// from (Storage_PutChanged): only files whose bytes differ are written, and
// they are staged beside their complete files, which stay old for the
// deltas still to read them, until the apply engine completes the files.
// Such a piece is not written to the pending storage. The pending storage
// still takes every piece that comes whole: a whole piece streams into its
// place as it arrives, before its digest is known, and in the destination
// that place is the complete file of the old version, which a later delta
// may still read. The pieces this engine leaves in place in the destination
// (put there, masked or found there) are its placed set
// (StorageCopy_GetPlacedBitFieldHandle), which the apply engine's mask
// leaves out.
//
// Durability: a complete piece or file has reached the system, not the
// disk. The engine syncs nothing; its owner calls Storage_Sync on the
// destination and the pending store (base/storage/storage.h) after the
// copy and before it writes any record that counts on what was copied.
//
// Each state applies only when its flag is set and the piece is not yet
// complete. A file is completed (Storage_FileComplete) once every piece of
// its extent is complete, at most `file completes in flight` at a time.
//
// Failures never stop the engine: each goes to the error callback, which
// answers 3 Reset (the piece goes back to the queue), 4 Retry (the same
// state again, at the resume time it sets) or 5 Ignore (on to the next
// state); without callback a failure is retried at once. The engine never
// changes a storage's error count: giving back the error of an ignored
// failure is the callback's. No source storage
// fails the piece with 989/0 (origin remote).
//
// Progress: a copy with nothing left to do (every piece masked or
// complete) is at progress 1 with remaining time 0.
//
// Threading: owner thread only; storages complete through the owner's
// event queue; piece and file completions and released requests wake the
// owner (Thread_Signal). The storages' requests must have ended (their
// pending counts 0) before the engine is deleted. Misuse is fatal:
// configuring, starting or resetting an alive engine, unknown states and
// unknown error responses.
#pragma once

#include <cstdint>

#include "base/copy/piecequeue.h"
#include "base/metafile/metafile.h"
#include "base/storage/storage.h"
#include "core/data/bitfield.h"

struct EventQueue;

constexpr unsigned kStorageCopyClassTag = 0x47a5619b;

namespace base {

enum StorageCopyFlag : uint8_t {
  kStorageCopyCheckDest = 0x1,
  kStorageCopyCheckPending = 0x2,
  kStorageCopyGetSource = 0x4,
  kStorageCopyPut = 0x8,
  kStorageCopyPendingMode = 0x10,
  kStorageCopyAutoMask = 0x20,
  kStorageCopyAllowVCDiff = 0x40,
  // In pending mode: a piece rebuilt from a delta goes over the
  // destination's old version (see "Changes over the destination").
  kStorageCopyPutChanged = 0x80,
};

enum StorageCopyErrorOrigin : int {
  kStorageCopyOriginRemote = 0,
  kStorageCopyOriginLocal = 1,
  kStorageCopyOriginPending = 2,
  kStorageCopyOriginDelta = 3,
};

// Piece request states.
enum StorageCopyState : int32_t {
  kStorageCopyStateNone = -1,
  kStorageCopyStateInit = 0,
  kStorageCopyStatePending = 1,
  kStorageCopyStateExists = 2,
  kStorageCopyStateSource = 3,
  kStorageCopyStatePut = 4,
};

// Error types and responses.
constexpr int kStorageCopyTypeGet = 1;
constexpr int kStorageCopyTypePut = 3;
constexpr int kStorageCopyResponseReset = 3;
constexpr int kStorageCopyResponseRetry = 4;
constexpr int kStorageCopyResponseIgnore = 5;

}  // namespace base

struct StorageCopy;

using StorageCopySourceCallback = base::Storage* (*)(StorageCopy* copy, void* user);
// Answers 3, 4 or 5; *resume_time (0 on entry) is when a retry may run.
using StorageCopyErrorCallback = int (*)(StorageCopy* copy, void* user, StorageRequest* request, int origin,
                                         int32_t index, int32_t error_count, int type, int code, int sub_code,
                                         double* resume_time);
using StorageCopyAcquireCallback = StorageRequest* (*)(StorageCopy* copy, void* user);
using StorageCopyReleaseCallback = void (*)(StorageCopy* copy, void* user, StorageRequest** request);
using StorageCopyLogCallback = bool (*)(void* user, const char* format, ...);

// Flags 0xD, weights 0.8 (files) and 0.2 (pieces), 10 file completions in
// flight at most.
StorageCopy* StorageCopy_Create();
bool StorageCopy_Delete(StorageCopy** copy);
bool StorageCopy_SetEventQueue(StorageCopy* copy, EventQueue* queue);
bool StorageCopy_SetLogCallback(StorageCopy* copy, void* user, StorageCopyLogCallback callback);
bool StorageCopy_SetDestHandle(StorageCopy* copy, base::Storage* storage);
bool StorageCopy_SetPendingHandle(StorageCopy* copy, base::Storage* storage);
bool StorageCopy_SetSourceMetaFileHandle(StorageCopy* copy, MetaFile* metafile);
bool StorageCopy_SetDestMetaFileHandle(StorageCopy* copy, MetaFile* metafile);
// Borrowed; a set bit leaves its piece out. Null: none.
bool StorageCopy_SetMaskBitFieldHandle(StorageCopy* copy, const core::BitField* mask);
bool StorageCopy_SetFlags(StorageCopy* copy, uint8_t flags);
uint8_t StorageCopy_GetFlags(StorageCopy* copy);
bool StorageCopy_SetRequests(StorageCopy* copy, int32_t requests);
bool StorageCopy_SetFileCompletesInFlightMax(StorageCopy* copy, int32_t maximum);
bool StorageCopy_SetPieceWeight(StorageCopy* copy, double weight);
bool StorageCopy_SetFileWeight(StorageCopy* copy, double weight);
bool StorageCopy_SetSourceCallback(StorageCopy* copy, void* user, StorageCopySourceCallback callback);
bool StorageCopy_SetErrorCallback(StorageCopy* copy, void* user, StorageCopyErrorCallback callback);
bool StorageCopy_SetRequestAcquireCallback(StorageCopy* copy, void* user, StorageCopyAcquireCallback callback);
bool StorageCopy_SetRequestReleaseCallback(StorageCopy* copy, void* user, StorageCopyReleaseCallback callback);

bool StorageCopy_Configure(StorageCopy* copy);
bool StorageCopy_Start(StorageCopy* copy);
// One step: a piece begins for every request the acquire callback hands
// out (at most twice the requests set), due file completions are issued,
// and up to 1000 mask bits are counted.
bool StorageCopy_Process(StorageCopy* copy);
// Ends the run at once: complete, not alive; later completions are dropped.
bool StorageCopy_Shutdown(StorageCopy* copy);
bool StorageCopy_Reset(StorageCopy* copy);
bool StorageCopy_IsAlive(StorageCopy* copy);
bool StorageCopy_IsComplete(StorageCopy* copy);

int32_t StorageCopy_GetPiecesTotal(StorageCopy* copy);
int32_t StorageCopy_GetPiecesMasked(StorageCopy* copy);
int32_t StorageCopy_GetPiecesComplete(StorageCopy* copy);
int32_t StorageCopy_GetPiecesSkipped(StorageCopy* copy);
int32_t StorageCopy_GetPiecesWritten(StorageCopy* copy);
int32_t StorageCopy_GetFilesComplete(StorageCopy* copy);
// Seconds per piece over the last samples; -1 below 20 samples.
double StorageCopy_GetPieceAverageTime(StorageCopy* copy);
// Seconds; -1 while unknown, 0 with nothing left.
double StorageCopy_GetRemainingTime(StorageCopy* copy);
int64_t StorageCopy_GetBytesTotal(StorageCopy* copy);
double StorageCopy_GetProgress(StorageCopy* copy);
double StorageCopy_GetLastPieceComplete(StorageCopy* copy);
double StorageCopy_GetLastFileComplete(StorageCopy* copy);
// The pieces of the last run that are in place in the destination rather
// than in the pending storage (see "Changes over the destination"): masked,
// found there or put there. Sized at Configure; valid until the next.
const core::BitField* StorageCopy_GetPlacedBitFieldHandle(StorageCopy* copy);
bool StorageCopy_Dump(StorageCopy* copy, void* dictionary);
