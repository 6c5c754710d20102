// The storage cleanup: erases of what a newer version dropped, a bounded
// number at a time, in short slices.
#include "base/copy/storagecleanup.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <list>
#include <vector>

#include "base/copy/durations.h"
#include "core/core.h"
#include "core/data/dictionary.h"
#include "core/runtime/time.h"
#include "core/threads/eventqueue.h"
#include "core/threads/thread.h"

namespace {

// Walks the source metafile by index and issues an erase for each item that the destination does
// not keep. Start chooses between pieces and files and resets the counters; repeated Process calls
// then fill the in-flight list. The storage answers through EraseDone, which finishes the item or
// schedules ReissueEvent for another try. An item stays in the list through its retries, and
// Process reports completion once all indexes are passed and the list is empty.
constexpr size_t kInFlightBound = 10;  // one more may start while this many run
constexpr double kSliceSeconds = 0.1;

// One erase in flight. It outlives a deleted cleanup (cleanup cleared)
// until the storage answers.
struct Item {
  StorageCleanup* cleanup;
  int32_t index;
  // Kept per item, so a retry uses the metafile the erase began with even if the handle was
  // changed.
  MetaFile* source;
  // Null for pieces. For files it points into the source's member list, which must therefore stay
  // unchanged until the erase ends.
  const base::FileListMember* file;
  double start;
};

}  // namespace

struct StorageCleanup {
  ClassStruct header;
  void* log_user = nullptr;
  StorageCleanupLogCallback log = nullptr;
  base::Storage* storage = nullptr;
  MetaFile* source = nullptr;
  MetaFile* dest = nullptr;
  // The cleanup owns this metafile and frees it in Delete; the source, destination, storage and
  // event queue are borrowed.
  MetaFile* blank = nullptr;
  EventQueue* queue = nullptr;
  int owner = 0;
  void* error_user = nullptr;
  StorageCleanupErrorCallback error = nullptr;
  bool pieces = false;
  int32_t total = 0;
  // Kept items count here too, while `erased` counts those that went through Finished, including
  // failures answered with 5.
  int32_t complete_count = 0;
  int32_t erased = 0;
  int32_t next = 0;
  std::list<Item*> in_flight;
  std::vector<int32_t> errors;
  bool started = false;
  bool complete = false;
  bool shutdown = false;
  base::DurationRing durations;
};

namespace {

StorageCleanup* Self(StorageCleanup* cleanup) {
  CHECK_CLASS(cleanup, kStorageCleanupClassTag);
  return cleanup;
}

// Declared early because Issue passes it on, while its own retry path leads back to Issue.
bool EraseDone(base::StorageOperations*, void* user, StorageRequest*, int code, int sub_code);

void Issue(StorageCleanup* self, Item* item) {
  if (self->pieces) {
    Storage_Erase(self->storage, item->source, item->index, item, EraseDone);
  } else {
    Storage_FileErase(self->storage, item->file, item, EraseDone);
  }
}

bool ReissueEvent(void* user, void* data) {
  auto* self = static_cast<StorageCleanup*>(user);
  Item* item;
  // The event data holds the bytes of the pointer, not the item itself, so the pointer is copied
  // out.
  std::memcpy(&item, data, sizeof item);
  // A retry that comes due after Shutdown is dropped uncounted, so that the in-flight list can
  // empty.
  if (self->shutdown) {
    self->in_flight.remove(item);
    delete item;
    return true;
  }
  Issue(self, item);
  return true;
}

void Finished(StorageCleanup* self, Item* item) {
  // The start time is not renewed for a retry, so the duration spans all tries and the waits
  // between them.
  self->durations.Add(Time_GetCurrent() - item->start);
  self->in_flight.remove(item);
  delete item;
  ++self->complete_count;
  ++self->erased;
  // Wakes the owner so that Process can use the freed place or notice the end.
  if (self->owner != 0) Thread_Signal(self->owner);
}

bool EraseDone(base::StorageOperations*, void* user, StorageRequest*, int code, int sub_code) {
  auto* item = static_cast<Item*>(user);
  StorageCleanup* self = item->cleanup;
  // The cleanup was deleted while the storage still had this erase, so only the item is left to
  // free.
  if (self == nullptr) {
    delete item;
    return true;
  }
  if (code == 0) {
    Finished(self, item);
    return true;
  }
  // After Shutdown a failure is not retried and the error callback is not asked, but a success
  // above still counts.
  if (self->shutdown) {
    self->in_flight.remove(item);
    delete item;
    return true;
  }
  double resume = 0;
  int response = 5;
  if (self->error != nullptr)
    response = self->error(self, self->error_user, self->errors[size_t(item->index)], item->index, code, sub_code, &resume);
  // Raised after the callback, which therefore sees the number of earlier failures: 0 at the first
  // one.
  if (response != 5) ++self->errors[size_t(item->index)];
  switch (response) {
    case 3:
    case 4:
      // A resume time left at 0 becomes the current time. Going through the queue keeps the new
      // erase out of this completion call, and the waiting item still takes one of the in-flight
      // places.
      EventQueue_AddTime(self->queue, self, std::max(resume, Time_GetCurrent()), &item, int(sizeof item), ReissueEvent);
      return true;
    case 5:
      Finished(self, item);
      return true;
    default:
      DEBUG_ABORT("Unhandled StorageCleanup error response (%d)", response);
  }
  return true;
}

// Whether item `index` stays (the destination keeps it).
bool Kept(StorageCleanup* self, int32_t index) {
  if (self->pieces) {
    const base::PieceList& source = *MetaFile_GetPieceList(self->source);
    const base::PieceList& dest = *MetaFile_GetPieceList(self->dest);
    // Digests of different lengths cannot match, and the lookup below gets only a pointer without
    // a length.
    if (dest.GetCount() == 0 || dest.GetDigestLength() != source.GetDigestLength()) return false;
    return dest.GetIndexByDigest(source.GetDigestPointer(index)) >= 0;
  }
  const base::FileListMember& file = MetaFile_GetFileList(self->source)->members[size_t(index)];
  const base::FileList& dest = *MetaFile_GetFileList(self->dest);
  // The slash limits the prefix to a directory: "data" stays for "data/a.bin" but not for
  // "database.bin". An item without a name also stays.
  return file.name.empty() || dest.FindByName(file.name) != nullptr || dest.FindByNamePrefix(file.name + "/") != nullptr;
}

}  // namespace

StorageCleanup* StorageCleanup_Create() {
  void* block = MEMORY_ALLOC(sizeof(StorageCleanup), kMemoryZeroFill);
  auto* self = new (block) StorageCleanup();
  self->header = ClassStruct(kStorageCleanupClassTag, nullptr);
  self->owner = Thread_GetCurrentId();
  self->blank = MetaFile_Create();
  return self;
}

bool StorageCleanup_Delete(StorageCleanup** cleanup) {
  CHECK_POINTER(cleanup);
  StorageCleanup* self = Self(*cleanup);
  // Waiting retry events carry this pointer, so they must be gone before the memory is freed.
  EventQueue_RemoveInstance(self->queue, self);
  // For an erase the storage has yet to answer, the null makes EraseDone free the item and touch
  // nothing else.
  for (Item* item : self->in_flight) item->cleanup = nullptr;
  MetaFile_Delete(&self->blank);
  self->~StorageCleanup();
  MEMORY_FREE(self);
  *cleanup = nullptr;
  return true;
}

bool StorageCleanup_SetLogCallback(StorageCleanup* cleanup, void* user, StorageCleanupLogCallback callback) {
  Self(cleanup)->log_user = user;
  cleanup->log = callback;
  return true;
}
bool StorageCleanup_SetEventQueue(StorageCleanup* cleanup, EventQueue* queue) {
  Self(cleanup)->queue = queue;
  return true;
}
bool StorageCleanup_SetStorageHandle(StorageCleanup* cleanup, base::Storage* storage) {
  Self(cleanup)->storage = storage;
  return true;
}
bool StorageCleanup_SetSourceMetaFileHandle(StorageCleanup* cleanup, MetaFile* metafile) {
  Self(cleanup)->source = metafile;
  return true;
}
bool StorageCleanup_SetDestMetaFileHandle(StorageCleanup* cleanup, MetaFile* metafile) {
  Self(cleanup)->dest = metafile;
  return true;
}
bool StorageCleanup_SetBlankDestMetaFileHandle(StorageCleanup* cleanup) {
  Self(cleanup)->dest = cleanup->blank;
  return true;
}
bool StorageCleanup_SetErrorCallback(StorageCleanup* cleanup, void* user, StorageCleanupErrorCallback callback) {
  Self(cleanup)->error_user = user;
  cleanup->error = callback;
  return true;
}

bool StorageCleanup_Start(StorageCleanup* cleanup) {
  StorageCleanup* self = Self(cleanup);
  const bool alive = StorageCleanup_IsAlive(self);
  // After Shutdown the cleanup stays alive until its erases have ended, so a restart has to wait
  // for an empty list.
  CHECK_ASSERT(!alive, "Cleanup already running");
  CHECK_POINTER(self->storage);
  CHECK_POINTER(self->source);
  CHECK_POINTER(self->dest);
  const StorageInterface* table = Storage_GetInterface(self->storage);
  const char* name = table != nullptr ? table->name : "";
  // Any other name, or a storage without an interface table, is treated as a file storage.
  self->pieces = std::strcmp(name, "StorageFilePiece") == 0 || std::strcmp(name, "StorageHTTPPiece") == 0;
  self->total = self->pieces ? MetaFile_GetPieceList(self->source)->GetCount()
                             : int32_t(MetaFile_GetFileList(self->source)->members.size());
  self->errors.assign(size_t(std::max(self->total, 0)), 0);
  self->next = 0;
  self->complete_count = self->erased = 0;
  self->durations.Clear();
  self->complete = false;
  self->started = true;
  self->shutdown = false;
  return true;
}

bool StorageCleanup_Process(StorageCleanup* cleanup) {
  StorageCleanup* self = Self(cleanup);
  if (self->complete || !(self->started || !self->in_flight.empty())) return true;
  const double begin = Time_GetCurrent();
  while (self->started && !self->shutdown && self->next < self->total && self->in_flight.size() <= kInFlightBound) {
    const int32_t index = self->next++;
    if (Kept(self, index)) {
      ++self->complete_count;
    } else {
      const base::FileListMember* file =
          self->pieces ? nullptr : &MetaFile_GetFileList(self->source)->members[size_t(index)];
      auto* item = new Item{self, index, self->source, file, Time_GetCurrent()};
      // Listed before it is issued, so an answer that arrives inside the call finds the item in
      // the list.
      self->in_flight.push_back(item);
      Issue(self, item);
    }
    // Checked after the item, so each call that enters the loop moves on by at least one index,
    // however slow the lookup was.
    if (Time_GetCurrent() - begin > kSliceSeconds) break;
  }
  // Shutdown clears `started`, so a cleanup that was stopped does not become complete here.
  if (self->next >= self->total && self->in_flight.empty() && self->started) {
    self->complete = true;
    self->started = false;
  }
  return true;
}

bool StorageCleanup_Shutdown(StorageCleanup* cleanup) {
  StorageCleanup* self = Self(cleanup);
  self->shutdown = true;
  self->started = false;
  return true;
}

bool StorageCleanup_IsComplete(StorageCleanup* cleanup) { return Self(cleanup)->complete; }
bool StorageCleanup_IsAlive(StorageCleanup* cleanup) {
  StorageCleanup* self = Self(cleanup);
  return !self->complete && (!self->in_flight.empty() || self->started);
}
int32_t StorageCleanup_GetItemsTotal(StorageCleanup* cleanup) { return Self(cleanup)->total; }
int32_t StorageCleanup_GetItemsComplete(StorageCleanup* cleanup) { return Self(cleanup)->complete_count; }
int32_t StorageCleanup_GetInFlight(StorageCleanup* cleanup) { return int32_t(Self(cleanup)->in_flight.size()); }
double StorageCleanup_GetItemAverageTime(StorageCleanup* cleanup) { return Self(cleanup)->durations.Average(); }

double StorageCleanup_GetRemainingTime(StorageCleanup* cleanup) {
  StorageCleanup* self = Self(cleanup);
  const double average = self->durations.Average();
  // The rest is divided by 10 because erases overlap: 50 items left at 2 seconds each give 10
  // seconds. A negative average means too few samples and is passed on as -1.
  return average < 0 ? -1 : average * (self->total - self->complete_count) / double(kInFlightBound);
}

bool StorageCleanup_Dump(StorageCleanup* cleanup, void* dictionary) {
  StorageCleanup* self = Self(cleanup);
  // The lower bound of 1 avoids dividing by zero, so a cleanup without items reports a progress of
  // 0 even when complete.
  const double progress = double(self->complete_count) / double(std::max(self->total, 1));
  Dictionary_SetFloatByKey(dictionary, "progress", std::clamp(progress, 0.0, 1.0));
  Dictionary_SetIntByKey(dictionary, "itemsTotal", self->total);
  Dictionary_SetIntByKey(dictionary, "itemsComplete", self->complete_count);
  Dictionary_SetIntByKey(dictionary, "filesErased", self->erased);
  Dictionary_SetFloatByKey(dictionary, "itemAverageTime", StorageCleanup_GetItemAverageTime(self));
  Dictionary_SetFloatByKey(dictionary, "remainingTime", StorageCleanup_GetRemainingTime(self));
  return true;
}
