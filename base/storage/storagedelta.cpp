// Delta sources: the window's source run checked, added to the delta
// request and fetched from the local storage through the offset cache.
#include "base/storage/storagedelta.h"

#include <atomic>
#include <cstdarg>

#include "base/storage/offsetcache.h"
#include "base/storage/storage.h"
#include "base/storage/prefixed-log.h"
#include "core/core.h"
#include "core/data/dictionary.h"
#include "core/runtime/core-class.h"
#include "core/web/webget-errors.h"

// Turns a delta request into the local pieces it was built against. StorageDelta_Get reads the
// source run from the delta window, checks its range, fills the source request attached to the
// delta request and passes that to Storage_Get on the source storage, with the cache held here.
// FetchDone later hands the outcome to the caller. The object owns its cache but only borrows the
// source storage, which must be set before a Get whose window names source pieces. It must outlive
// its fetches, because FetchDone still uses it.
struct StorageDelta {
  ClassStruct header;
  OffsetCache* cache = nullptr;
  base::Storage* source = nullptr;
  // Grows only by fetches that ended with code 0; atomic because FetchDone adds to it on the
  // source storage's owner thread while a dump may read it elsewhere.
  std::atomic<int64_t> read_bytes{0};
  void* log_user = nullptr;
  StorageDeltaLogCallback log = nullptr;
};

namespace {

StorageDelta* Self(StorageDelta* delta) {
  CHECK_CLASS(delta, kStorageDeltaClassTag);
  return delta;
}

void Log(StorageDelta* self, const char* format, ...) __attribute__((format(printf, 2, 3)));
void Log(StorageDelta* self, const char* format, ...) {
  va_list args;
  va_start(args, format);
  base::PrefixedLogV(self->log, self->log_user, "StorageDelta", format, args);
  va_end(args);
}

bool DeleteCallback(void** location) {
  auto* self = Self(static_cast<StorageDelta*>(*location));
  OffsetCache_Delete(&self->cache);
  // Create built the object with placement new in a MEMORY_ALLOC block, so the destructor is
  // called by hand before the block is freed.
  self->~StorageDelta();
  MEMORY_FREE(self);
  *location = nullptr;
  return true;
}

// One source fetch in flight.
struct Fetch {
  StorageDelta* delta;
  StorageRequest* request;
  void* user;
  StorageDeltaCallback callback;
};

bool FetchDone(base::StorageOperations*, void* user, StorageRequest* sources, int code, int sub_code) {
  auto* fetch = static_cast<Fetch*>(user);
  if (code == 0) fetch->delta->read_bytes += StorageRequest_GetContentLength(sources);
  // The delta is not touched after this call, and the callback's return value is ignored.
  fetch->callback(fetch->delta, fetch->request, fetch->user, code, sub_code);
  delete fetch;
  return true;
}

// The run fits the local version and the bounds of one window.
bool RunAllowed(int32_t first, int32_t count, int32_t local_pieces, int32_t piece_size) {
  // The sum and the product are taken in 64 bits so that large values from the window cannot wrap
  // past the limits. With 10 local pieces, first 8 and count 2 gives 10 and fits; count 3 gives 11
  // and is refused.
  return first >= 0 && count >= 0 && int64_t(first) + count <= local_pieces &&
         count <= kStorageDeltaMaxSourcePieces && int64_t(count) * piece_size <= kStorageDeltaMaxSourceBytes;
}

}  // namespace

StorageDelta* StorageDelta_Create() {
  void* block = MEMORY_ALLOC(sizeof(StorageDelta), kMemoryZeroFill);
  auto* self = new (block) StorageDelta();
  self->header = ClassStruct(kStorageDeltaClassTag, DeleteCallback);
  self->cache = OffsetCache_Create();
  OffsetCache_SetSize(self->cache, kStorageDeltaDefaultCacheSize);
  return self;
}

bool StorageDelta_Delete(StorageDelta** delta) {
  CHECK_POINTER(delta);
  Self(*delta);
  Class_Release(reinterpret_cast<void**>(delta));
  return true;
}

bool StorageDelta_SetLogCallback(StorageDelta* delta, void* user, StorageDeltaLogCallback log) {
  auto* self = Self(delta);
  self->log_user = user;
  self->log = log;
  OffsetCache_SetLogCallback(self->cache, user, log);
  return true;
}

bool StorageDelta_SetSourceHandle(StorageDelta* delta, base::Storage* storage) {
  Self(delta)->source = storage;
  return true;
}

bool StorageDelta_Configure(StorageDelta* delta, void* config, void* storage_config) {
  auto* self = Self(delta);
  int size = 0;
  // The storage's own setting wins; the general configuration is read only when that one is
  // absent. If neither has it, the cache keeps its current size.
  if (!(storage_config != nullptr && Dictionary_GetInt32ByPath(storage_config, "deltaCacheSize", &size)) &&
      !(config != nullptr && Dictionary_GetInt32ByPath(config, "storage.deltaCacheSize", &size))) {
    Log(self, "Configuration dictionary missing %s", "deltaCacheSize");
    return false;
  }
  OffsetCache_SetSize(self->cache, size);
  return true;
}

// A bad window or an empty run calls back inside this call and returns the callback's result;
// otherwise the callback comes later through FetchDone. Callers must cope with both.
bool StorageDelta_Get(StorageDelta* delta, StorageRequest* request, void* user, StorageDeltaCallback callback) {
  auto* self = Self(delta);
  CHECK_POINTER(callback);
  StorageRequest* sources = StorageRequest_GetDeltaRequestHandle(request);
  CHECK_POINTER(sources);
  MetaFile* local = StorageRequest_GetMetaFileHandle(sources);
  CHECK_POINTER(local);
  StorageRequest_Reset(sources);
  const base::PieceList* pieces = MetaFile_GetPieceList(local);
  int32_t first = 0;
  int32_t count = 0;
  if (!StorageRequest_VCDiffLoad(request, &first, &count)) {
    Log(self, "Unable to read delta window");
    return callback(self, request, user, kWebGetErrorVCDiff, 0);
  }
  // A window that needs no source pieces succeeds here, even when no source storage is set.
  if (count == 0) return callback(self, request, user, 0, 0);
  if (!RunAllowed(first, count, pieces->GetCount(), pieces->GetPieceSize())) {
    Log(self, "Delta source out of range (%d) (%d)", first, count);
    return callback(self, request, user, kWebGetErrorVCDiff, 0);
  }
  for (int32_t i = 0; i < count; ++i) {
    if (!StorageRequest_IndexAdd(sources, first + i)) return callback(self, request, user, kWebGetErrorVCDiff, 0);
  }
  StorageRequest_Alloc(sources);
  CHECK_POINTER(self->source);
  // FetchDone frees the Fetch; Storage_Get's single callback per request makes that happen once.
  return Storage_Get(self->source, sources, self->cache, new Fetch{self, request, user, callback}, FetchDone);
}

bool StorageDelta_CacheClear(StorageDelta* delta) { return OffsetCache_AllocEvictAll(Self(delta)->cache); }

bool StorageDelta_Reset(StorageDelta* delta) { return OffsetCache_Reset(Self(delta)->cache); }

bool StorageDelta_Dump(StorageDelta* delta, void* dictionary) {
  auto* self = Self(delta);
  CHECK_POINTER(dictionary);
  Dictionary_SetIntByKey(dictionary, "readBytes", self->read_bytes.load());
  return OffsetCache_Dump(self->cache, Dictionary_AddDictionary(dictionary, "cache"));
}

// The cache stays owned by the delta object and goes away with it.
OffsetCache* StorageDelta_GetCache(StorageDelta* delta) { return Self(delta)->cache; }
