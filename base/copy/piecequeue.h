// The piece queue: which piece of a metafile a copy engine works on next.
// Two bit sets over the pieces (complete, in flight) and, per
// piece, an error count and a resume time: a piece that failed waits until
// its resume time. Requests are borrowed from the owner through callbacks
// (the repository's request slots, base/copy/requestslots.h).
//
// Process starts at most one piece: the lowest index that is neither
// complete nor in flight and whose resume time has come. With none
// eligible the borrowed request goes back and the queue rests one second.
// The scan starts at the lowest index that may be open, so a whole copy
// costs time linear in its pieces.
// A complete piece stays complete; its in-flight bit is never cleared.
//
// Owner thread only; not reference-counted. Index checks of the per-piece
// tables are fatal ("Index out of range").
#pragma once

#include <cstdint>

#include "base/metafile/metafile.h"
#include "base/storage/storagerequest.h"
#include "core/data/bitfield.h"

constexpr unsigned kPieceQueueClassTag = 0x957e9aaf;

struct PieceQueue;

using PieceQueueAcquireCallback = StorageRequest* (*)(PieceQueue* queue, void* user);
using PieceQueueReleaseCallback = void (*)(PieceQueue* queue, void* user, StorageRequest** request);
using PieceQueueBeginCallback = void (*)(PieceQueue* queue, void* user, StorageRequest* request);
using PieceQueueCompleteCallback = void (*)(PieceQueue* queue, void* user);
using PieceQueueLogCallback = bool (*)(void* user, const char* format, ...);

PieceQueue* PieceQueue_Create();
bool PieceQueue_Delete(PieceQueue** queue);
bool PieceQueue_SetMetaFileHandle(PieceQueue* queue, MetaFile* metafile);
bool PieceQueue_SetRequestAcquireCallback(PieceQueue* queue, void* user, PieceQueueAcquireCallback callback);
bool PieceQueue_SetRequestReleaseCallback(PieceQueue* queue, void* user, PieceQueueReleaseCallback callback);
bool PieceQueue_SetPieceBeginCallback(PieceQueue* queue, void* user, PieceQueueBeginCallback callback);
bool PieceQueue_SetCompleteCallback(PieceQueue* queue, void* user, PieceQueueCompleteCallback callback);
bool PieceQueue_SetLogCallback(PieceQueue* queue, void* user, PieceQueueLogCallback callback);
// Clears the sets and tables for the metafile's pieces; the mask's set bits
// (none: null) count as complete from the start.
bool PieceQueue_Configure(PieceQueue* queue, const core::BitField* mask, bool allow_vcdiff);
// At most one piece started (see above).
bool PieceQueue_Process(PieceQueue* queue);
// The request's first piece is complete / goes back to be chosen again;
// either way the request goes back through the release callback.
bool PieceQueue_PieceComplete(PieceQueue* queue, StorageRequest** request);
bool PieceQueue_PieceReturn(PieceQueue* queue, StorageRequest** request);
int32_t PieceQueue_ErrorCountGet(PieceQueue* queue, int32_t index);
bool PieceQueue_ErrorCountIncrement(PieceQueue* queue, int32_t index);
bool PieceQueue_ResumeTimeSet(PieceQueue* queue, int32_t index, double time);
// Whether every piece of the range is complete; an empty range (count < 1)
// is complete; false without metafile.
bool PieceQueue_IndexIsRangeComplete(PieceQueue* queue, int32_t first, int32_t count);
int32_t PieceQueue_GetPiecesTotal(PieceQueue* queue);
// Complete pieces that the mask (null: none) does not cover.
int32_t PieceQueue_GetPiecesComplete(PieceQueue* queue, const core::BitField* mask);
bool PieceQueue_IsComplete(PieceQueue* queue);
// Frees the per-piece tables.
bool PieceQueue_Reset(PieceQueue* queue);
bool PieceQueue_VerboseLog(PieceQueue* queue, const char* format, ...) __attribute__((format(printf, 2, 3)));
