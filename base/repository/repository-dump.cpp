// The repository's status record.
#include <algorithm>

#include "base/repository/repository-internal.h"
#include "core/data/dictionary.h"
#include "core/runtime/time.h"

namespace {

// Writes a status snapshot of one repository into a dictionary: ids, flags, timings, the last
// error, traffic, piece counts and cleanup progress, followed by a nested record for each
// component. Repository_Dump reads the repository's fields directly and leaves the details of a
// component to that component's own dump function, called through AddChild. Figures of the apply
// engine and of the pending cleanup enter the combined totals only when that phase or storage is
// in use.
void AddMeter(void* dictionary, const char* prefix, core::MeterRW* meter) {
  // The prefix keeps two meters apart in one flat dictionary: "local" gives "localReadBytes",
  // "remote" gives "remoteReadBytes". In each pair the first value is the read side and the second
  // the write side.
  const std::string p = prefix;
  const auto overall = meter->GetOverallUsage();
  const auto current = meter->GetCurrentBandwidth();
  const auto maximum = meter->GetMaxBandwidth();
  Dictionary_AddInt(dictionary, (p + "ReadBytes").c_str(), overall.first);
  Dictionary_AddInt(dictionary, (p + "WriteBytes").c_str(), overall.second);
  Dictionary_AddInt(dictionary, (p + "ReadSpeed").c_str(), current.first);
  Dictionary_AddInt(dictionary, (p + "WriteSpeed").c_str(), current.second);
  Dictionary_AddInt(dictionary, (p + "MaxReadSpeed").c_str(), maximum.first);
  Dictionary_AddInt(dictionary, (p + "MaxWriteSpeed").c_str(), maximum.second);
}

// The callback takes untyped pointers, so callers pass captureless lambdas that cast back to the
// real type; the compiler cannot check that the lambda and the object belong together. The
// callback's result is ignored, and the child dictionary stays in the record even if the dump
// fails.
void AddChild(void* dictionary, const char* key, bool (*dump)(void*, void*), void* object) {
  void* child = Dictionary_AddDictionary(dictionary, key);
  dump(object, child);
}

}  // namespace

bool Repository_Dump(Repository* repository, void* dictionary) {
  Repository* self = Repository_Self(repository);
  // One clock reading serves all times computed here, so they can be compared with each other.
  const double now = Time_GetCurrent();
  // Read straight from the metafile without regard to in_transition, so an id can appear here
  // while the tree is between versions. A null id is written as an empty string, which keeps the
  // key present.
  const char* local_id = MetaFile_GetId(self->local_meta);
  const char* remote_id = Repository_GetRemoteId(self);
  Dictionary_AddString(dictionary, "name", self->name.c_str());
  Dictionary_AddInt(dictionary, "actionFlags", self->actions.load());
  Dictionary_AddInt(dictionary, "stateFlags", self->state_flags);
  Dictionary_AddString(dictionary, "localId", local_id != nullptr ? local_id : "");
  Dictionary_AddString(dictionary, "remoteId", remote_id != nullptr ? remote_id : "");
  Dictionary_AddInt(dictionary, "deltaFailures", self->errors.delta_failures);
  Dictionary_AddInt(dictionary, "pendingRequests", Repository_GetPendingRequests(self));
  // Pairs each output key with the state bit whose time it reports; a further timed state needs
  // only another row.
  static constexpr struct {
    const char* key;
    uint32_t bit;
  } kTimes[] = {{"localMetaFileLoadTime", REPOSITORY_STATEFLAG_LOCALLOADING},
                {"remoteMetaFileLoadTime", REPOSITORY_STATEFLAG_REMOTELOADING},
                {"aliasLoadTime", REPOSITORY_STATEFLAG_ALIASLOADING},
                {"catalogLoadTime", REPOSITORY_STATEFLAG_CATALOGLOADING},
                {"localCleanTime", REPOSITORY_STATEFLAG_CLEANLOCAL},
                {"pendingCleanTime", REPOSITORY_STATEFLAG_CLEANPENDING},
                {"refreshTime", REPOSITORY_STATEFLAG_REFRESH},
                {"syncTime", REPOSITORY_STATEFLAG_SYNC},
                {"eraseTime", REPOSITORY_STATEFLAG_ERASE},
                {"stallTime", REPOSITORY_STATEFLAG_STALLED},
                {"aliveTime", REPOSITORY_STATEFLAG_ALIVE},
                {"pauseTime", REPOSITORY_STATEFLAG_PAUSED}};
  for (const auto& time : kTimes) Dictionary_AddFloat(dictionary, time.key, Repository_BitTime(self, time.bit, now));
  // List entries carry no key, and their order is the order of the work. With both apply_needed
  // and cleanup set the list is copy, apply, clean; with neither it is copy alone.
  void* phases = nullptr;
  Dictionary_AddList(dictionary, "phases", &phases);
  Dictionary_AddString(phases, nullptr, "copy");
  if (self->apply_needed) Dictionary_AddString(phases, nullptr, "apply");
  if (self->cleanup) Dictionary_AddString(phases, nullptr, "clean");
  // Taken from the engine's flags rather than the configuration: an explicit mask or an empty
  // local tree leaves auto masking off even where the configuration allows it.
  Dictionary_AddBoolean(dictionary, "autoMask", (StorageCopy_GetFlags(self->copy) & base::kStorageCopyAutoMask) != 0);
  Dictionary_AddInt(dictionary, "errorCount", self->errors.count);
  Dictionary_AddInt(dictionary, "lastErrorSource", self->errors.last.source);
  Dictionary_AddInt(dictionary, "lastErrorIndex", self->errors.last.index);
  Dictionary_AddInt(dictionary, "lastErrorType", self->errors.last.type);
  Dictionary_AddInt(dictionary, "lastErrorCode", self->errors.last.code);
  Dictionary_AddInt(dictionary, "lastErrorCodeEx", self->errors.last.code_ex);
  // What holds the sync on this machine, for a page to say while it waits.
  std::string fault_path;
  // The path is used only when a fault is returned, so both keys are empty together when there is
  // none.
  const char* fault = Repository_GetLocalFault(self, &fault_path);
  Dictionary_AddString(dictionary, "localFault", fault != nullptr ? fault : "");
  Dictionary_AddString(dictionary, "localFaultPath", fault != nullptr ? fault_path.c_str() : "");
  // Another program holds the content folder: this run waits for it.
  Dictionary_AddBoolean(dictionary, "lockWaiting", self->lock.waiting);
  // The start time counts only while waiting: a wait begun at 100 and read at 112.5 gives 12.5,
  // and no wait gives 0.
  Dictionary_AddFloat(dictionary, "lockWaitTime", self->lock.waiting ? now - self->lock.since : 0);
  // The tree was found between two versions: it is verified and repaired.
  Dictionary_AddBoolean(dictionary, "inTransition", self->in_transition);
  AddMeter(dictionary, "local", &self->local_meter);
  AddMeter(dictionary, "remote", &self->remote_meter);
  const bool apply = self->apply_needed;
  // Each engine keeps its own counters, so the sum can exceed the metafile's piece count: 100
  // pieces in copy and 20 in apply give 120. Without an apply phase that engine's counters are
  // left out.
  auto count = [&](int32_t (*get)(StorageCopy*)) { return get(self->copy) + (apply ? get(self->apply) : 0); };
  Dictionary_AddInt(dictionary, "piecesTotal", count(StorageCopy_GetPiecesTotal));
  Dictionary_AddInt(dictionary, "piecesSkipped", count(StorageCopy_GetPiecesSkipped));
  Dictionary_AddInt(dictionary, "piecesWritten", count(StorageCopy_GetPiecesWritten));
  Dictionary_AddInt(dictionary, "piecesMasked", count(StorageCopy_GetPiecesMasked));
  Dictionary_AddInt(dictionary, "piecesComplete", count(StorageCopy_GetPiecesComplete));
  const double copy_average = StorageCopy_GetPieceAverageTime(self->copy);
  // A negative average means there is no figure, so -1 takes the apply engine out of the
  // calculation below.
  const double apply_average = apply ? StorageCopy_GetPieceAverageTime(self->apply) : -1;
  double average = 0;
  if (copy_average >= 0 && apply_average >= 0) {
    average = (copy_average + apply_average) / 2;
  } else {
    // At least one average is negative here, so the maximum picks the usable one, or 0 when there
    // is none: 0.4 and -1 give 0.4. With both usable, the branch above takes the plain mean, so
    // 0.4 and 0.2 give 0.3, whatever number of pieces each engine handled.
    average = std::max({0.0, copy_average, apply_average});
  }
  Dictionary_AddFloat(dictionary, "pieceAverageTime", average);
  AddChild(dictionary, "localMetaFile", [](void* o, void* d) { return MetaFile_Dump(static_cast<MetaFile*>(o), d); },
           self->local_meta);
  AddChild(dictionary, "remoteMetaFile", [](void* o, void* d) { return MetaFile_Dump(static_cast<MetaFile*>(o), d); },
           self->remote_meta);
  AddChild(dictionary, "alias", [](void* o, void* d) { return Alias_Dump(static_cast<Alias*>(o), d); }, self->alias);
  AddChild(dictionary, "catalog", [](void* o, void* d) { return Catalog_Dump(static_cast<Catalog*>(o), d); },
           self->catalog);
  AddChild(dictionary, "delta", [](void* o, void* d) { return StorageDelta_Dump(static_cast<StorageDelta*>(o), d); },
           self->delta);
  AddChild(dictionary, "copy", [](void* o, void* d) { return StorageCopy_Dump(static_cast<StorageCopy*>(o), d); },
           self->copy);
  // Written even when no apply phase is planned, unlike the apply share of the counts above.
  AddChild(dictionary, "apply", [](void* o, void* d) { return StorageCopy_Dump(static_cast<StorageCopy*>(o), d); },
           self->apply);
  void* cleanup = Dictionary_AddDictionary(dictionary, "cleanup");
  const bool has_pending = Storage_HasInterface(&self->pending);
  const int32_t items = StorageCleanup_GetItemsTotal(self->cleanup_local) +
                        (has_pending ? StorageCleanup_GetItemsTotal(self->cleanup_pending) : 0);
  const int32_t done = StorageCleanup_GetItemsComplete(self->cleanup_local) +
                       (has_pending ? StorageCleanup_GetItemsComplete(self->cleanup_pending) : 0);
  double remaining = StorageCleanup_GetRemainingTime(self->cleanup_local);
  // The longer of the two times is reported, not their sum: 5 and 8 seconds give 8.
  if (has_pending) remaining = std::max(remaining, StorageCleanup_GetRemainingTime(self->cleanup_pending));
  Dictionary_AddFloat(cleanup, "remainingTime", remaining);
  // Progress is weighted by items across both storages: 30 of 40 local and 10 of 60 pending give
  // 40 / 100 = 0.4. Both forms guard against division by zero when no items are known yet, and the
  // cast to double prevents integer division from cutting the fraction to 0.
  Dictionary_AddFloat(cleanup, "progress",
                      has_pending ? (items > 0 ? double(done) / items : 0.0) : double(done) / std::max(items, 1));
  AddChild(dictionary, "cleanupLocal",
           [](void* o, void* d) { return StorageCleanup_Dump(static_cast<StorageCleanup*>(o), d); },
           self->cleanup_local);
  AddChild(dictionary, "cleanupPending",
           [](void* o, void* d) { return StorageCleanup_Dump(static_cast<StorageCleanup*>(o), d); },
           self->cleanup_pending);
  AddChild(dictionary, "local", [](void* o, void* d) { return Storage_Dump(static_cast<base::Storage*>(o), d); },
           &self->local);
  void* remotes = nullptr;
  Dictionary_AddList(dictionary, "remote", &remotes);
  for (auto& remote : self->remotes) Storage_Dump(remote.get(), Dictionary_AddDictionary(remotes, nullptr));
  AddChild(dictionary, "pending", [](void* o, void* d) { return Storage_Dump(static_cast<base::Storage*>(o), d); },
           &self->pending);
  void* requests = nullptr;
  Dictionary_AddList(dictionary, "requests", &requests);
  // Idle slots are listed too, so an entry's position equals its slot number. The request fields
  // are read whether or not the slot is active, so a reader must look at "active" before relying
  // on them.
  for (int32_t i = 0; i < RequestSlots_GetCount(self->slots); ++i) {
    StorageRequest* request = RequestSlots_GetRequest(self->slots, i);
    void* entry = Dictionary_AddDictionary(requests, nullptr);
    Dictionary_AddBoolean(entry, "active", RequestSlots_IsActive(self->slots, i));
    Dictionary_AddFloat(entry, "resumeTime", RequestSlots_GetResumeTime(self->slots, i));
    Dictionary_AddInt(entry, "index", StorageRequest_GetIndexStart(request));
    Dictionary_AddInt(entry, "state", StorageRequest_GetState(request));
    Dictionary_AddBoolean(entry, "allowVCDiff", StorageRequest_GetAllowVCDiff(request));
  }
  // The result does not reflect failures of the nested dumps.
  return true;
}
