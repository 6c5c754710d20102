// Delta sources: a delta piece is a VCDIFF window whose copies read from a
// run of pieces of the version already installed. StorageDelta fetches that
// run from the local storage into the piece's delta request, through an
// offset cache shared by every source fetch, before the delta is applied.
//
// The run a window names is checked before anything is added or allocated:
// first index >= 0, count >= 0, first + count within the local version's
// pieces, count <= 255 and count times the piece size <= 256 MiB; otherwise
// the fetch fails with 988, as does a window that cannot be read.
//
// A reference-counted handle, used from the repository's thread; the cache
// takes insertions from the source storage's pool threads.
#pragma once

#include <cstdint>

#include "base/storage/storagerequest.h"

constexpr unsigned kStorageDeltaClassTag = 0x27f28343;
constexpr int32_t kStorageDeltaDefaultCacheSize = 32 << 20;
// Bounds of one window's source run.
constexpr int32_t kStorageDeltaMaxSourcePieces = 255;
constexpr int64_t kStorageDeltaMaxSourceBytes = int64_t(256) << 20;

struct StorageDelta;
struct OffsetCache;

// (delta, the piece's request, user, code, sub-code): exactly once per
// StorageDelta_Get.
using StorageDeltaCallback = bool (*)(StorageDelta* delta, StorageRequest* request, void* user, int code,
                                      int sub_code);
using StorageDeltaLogCallback = bool (*)(void* user, const char* format, ...);

StorageDelta* StorageDelta_Create();
bool StorageDelta_Delete(StorageDelta** delta);
bool StorageDelta_SetLogCallback(StorageDelta* delta, void* user, StorageDeltaLogCallback log);
// The storage the source pieces come from (the local storage); borrowed.
bool StorageDelta_SetSourceHandle(StorageDelta* delta, base::Storage* storage);
// The cache cap from the storage configuration's "deltaCacheSize", else the
// configuration's "storage.deltaCacheSize"; false (logged) when neither is
// there.
bool StorageDelta_Configure(StorageDelta* delta, void* config, void* storage_config);
// Fetches the source run of `request`'s delta window into its delta
// request, which must carry the local metafile. Early outcomes (0 for a
// piece without a delta or a run of 0 pieces, 988) call back inside the
// call; a fetch calls back on the source storage's owner thread with the
// source storage's outcome (979: a damaged local piece).
bool StorageDelta_Get(StorageDelta* delta, StorageRequest* request, void* user, StorageDeltaCallback callback);
// Empties the cache, keeping its counters (after a delta error).
bool StorageDelta_CacheClear(StorageDelta* delta);
// Empties the cache and zeroes its counters.
bool StorageDelta_Reset(StorageDelta* delta);
// "readBytes", and the cache's dump under "cache".
bool StorageDelta_Dump(StorageDelta* delta, void* dictionary);
OffsetCache* StorageDelta_GetCache(StorageDelta* delta);
