// StorageCleanup: removes from one storage what a source metafile lists and
// a destination metafile does not — files of a file storage, pieces of a
// piece storage ("filePiece", "httpPiece"). With a blank destination
// everything the source lists goes.
//
// Kept: a piece whose digest the destination lists at any index (found
// through the destination's digest index); a file the destination names,
// and a directory that still holds destination files.
//
// Process works in slices of 0.1 seconds with at most 11 erases in flight.
// A failed erase asks the error callback: 3 and 4 issue it again at the
// resume time the callback sets (through the owner's event queue), 5
// counts it as done; without callback a failure counts as done (an erase
// a back end cannot do, 501, is not retried forever).
//
// Threading: owner thread only (Process and the storage's completions on
// the owner's queue). Misuse is fatal: starting a running cleanup, an
// unknown error response.
#pragma once

#include <cstdint>

#include "base/metafile/metafile.h"
#include "base/storage/storage.h"

struct EventQueue;
struct StorageCleanup;

constexpr unsigned kStorageCleanupClassTag = 0xa18c1b0d;

// (cleanup, user, the item's error count, item index, code, sub-code,
// resume time to set) -> 3, 4 or 5.
using StorageCleanupErrorCallback = int (*)(StorageCleanup* cleanup, void* user, int32_t item_errors,
                                            int32_t item_index, int code, int sub_code, double* resume_time);
using StorageCleanupLogCallback = bool (*)(void* user, const char* format, ...);

StorageCleanup* StorageCleanup_Create();
bool StorageCleanup_Delete(StorageCleanup** cleanup);
bool StorageCleanup_SetLogCallback(StorageCleanup* cleanup, void* user, StorageCleanupLogCallback callback);
bool StorageCleanup_SetEventQueue(StorageCleanup* cleanup, EventQueue* queue);
bool StorageCleanup_SetStorageHandle(StorageCleanup* cleanup, base::Storage* storage);
bool StorageCleanup_SetSourceMetaFileHandle(StorageCleanup* cleanup, MetaFile* metafile);
bool StorageCleanup_SetDestMetaFileHandle(StorageCleanup* cleanup, MetaFile* metafile);
// The destination becomes the cleanup's own empty metafile.
bool StorageCleanup_SetBlankDestMetaFileHandle(StorageCleanup* cleanup);
bool StorageCleanup_SetErrorCallback(StorageCleanup* cleanup, void* user, StorageCleanupErrorCallback callback);
bool StorageCleanup_Start(StorageCleanup* cleanup);
bool StorageCleanup_Process(StorageCleanup* cleanup);
// Issues nothing more; erases in flight still finish.
bool StorageCleanup_Shutdown(StorageCleanup* cleanup);
bool StorageCleanup_IsComplete(StorageCleanup* cleanup);
bool StorageCleanup_IsAlive(StorageCleanup* cleanup);
int32_t StorageCleanup_GetItemsTotal(StorageCleanup* cleanup);
int32_t StorageCleanup_GetItemsComplete(StorageCleanup* cleanup);
int32_t StorageCleanup_GetInFlight(StorageCleanup* cleanup);
double StorageCleanup_GetItemAverageTime(StorageCleanup* cleanup);
double StorageCleanup_GetRemainingTime(StorageCleanup* cleanup);
bool StorageCleanup_Dump(StorageCleanup* cleanup, void* dictionary);
