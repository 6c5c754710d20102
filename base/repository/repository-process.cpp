// One pass of the repository: the state word, machine starts and stops,
// the per-bit timers and one machine step.
#include <strings.h>

#include <cmath>

#include "base/repository/repository-internal.h"
#include "core/core.h"
#include "core/data/dictionary.h"
#include "core/runtime/time.h"

namespace {

// Rebuilds a state word from the requested actions, the liveness of the repository's parts and the
// previous word, then acts on the bits that differ from the stored one. A rising machine bit
// resets the engines and sets that machine to its first step; a falling one logs its time and puts
// the machine back to none. Timers and the stored word are updated between the two, so starts
// still see the old word and stops see the new one. After that, at most one machine is processed
// per call, followed by both cleanups.
bool ThisIs(uint32_t flags, uint32_t flag) { return (flags & flag) != 0; }

// A living part keeps the word from going idle, so the machine bits stand until it ends. A part
// missing from this list could still be at work when the lock is released and the request buffers
// are freed.
bool AnyPartAlive(Repository* self) {
  return MetaFile_IsAlive(self->local_meta) || MetaFile_IsAlive(self->remote_meta) ||
         MetaFile_IsAlive(self->transition_meta) ||
         Alias_IsAlive(self->alias) || Catalog_IsAlive(self->catalog) || StorageCopy_IsAlive(self->copy) ||
         StorageCopy_IsAlive(self->apply) || StorageCleanup_IsAlive(self->cleanup_local) ||
         StorageCleanup_IsAlive(self->cleanup_pending);
}

// Only the three machine bits carry over from the previous word, and only while not idle. Clearing
// the sync action during a copy therefore leaves SYNC set until the copy is no longer alive and no
// requests are pending; then ALIVE and the machine bits fall together.
uint32_t ComputeState(Repository* self, uint32_t actions, double now) {
  const uint32_t before = self->state_flags;
  const uint32_t machines = REPOSITORY_STATEFLAG_SYNC | REPOSITORY_STATEFLAG_REFRESH | REPOSITORY_STATEFLAG_ERASE;
  uint32_t word = 0;
  const bool local_ready = !self->local_configured || MetaFile_IsLoadComplete(self->local_meta);
  const bool idle = !ThisIs(actions, REPOSITORY_ACTIONFLAG_SYNC | REPOSITORY_ACTIONFLAG_REFRESH |
                                         REPOSITORY_ACTIONFLAG_ERASE) &&
                    (ThisIs(actions, REPOSITORY_ACTIONFLAG_SHUTDOWN) || local_ready) && !AnyPartAlive(self) &&
                    Repository_GetPendingRequests(self) < 1;
  if (!idle) {
    word = REPOSITORY_STATEFLAG_ALIVE | (before & machines);
    if (ThisIs(actions, REPOSITORY_ACTIONFLAG_SYNC)) word |= REPOSITORY_STATEFLAG_SYNC;
    if (ThisIs(actions, REPOSITORY_ACTIONFLAG_REFRESH)) word |= REPOSITORY_STATEFLAG_REFRESH;
    if (ThisIs(actions, REPOSITORY_ACTIONFLAG_ERASE)) word |= REPOSITORY_STATEFLAG_ERASE;
  }
  // Shutdown counts like active here: a paused run that is told to shut down loses PAUSED, which
  // switches its storages on again, though its machine is not stepped without ACTIVE.
  if (ThisIs(word, machines) && !ThisIs(actions, REPOSITORY_ACTIONFLAG_ACTIVE | REPOSITORY_ACTIONFLAG_SHUTDOWN)) {
    word |= REPOSITORY_STATEFLAG_PAUSED;
  }
  if (Repository_AliasDone(self)) word |= REPOSITORY_STATEFLAG_ALIAS;
  if (Repository_CatalogDone(self)) word |= REPOSITORY_STATEFLAG_CATALOG;
  if (local_ready) word |= REPOSITORY_STATEFLAG_LOCAL | REPOSITORY_STATEFLAG_LOCALREADY;
  if (Repository_GetRemoteId(self) != nullptr) {
    word |= REPOSITORY_STATEFLAG_REMOTE;
    // Saved (as the transition record or the new local metafile), its
    // tables are still the loaded ones.
    if (MetaFile_IsLoadComplete(self->remote_meta) || MetaFile_IsSaveComplete(self->remote_meta))
      word |= REPOSITORY_STATEFLAG_REMOTEMETAFILE;
  }
  if (StorageCopy_IsAlive(self->copy)) word |= REPOSITORY_STATEFLAG_COPY;
  if (StorageCopy_IsAlive(self->apply)) word |= REPOSITORY_STATEFLAG_APPLY;
  if (Repository_StallTest(self, now)) word |= REPOSITORY_STATEFLAG_STALLED;
  if (ThisIs(StorageCopy_GetFlags(self->copy), base::kStorageCopyCheckPending | base::kStorageCopyPendingMode)) {
    word |= REPOSITORY_STATEFLAG_PENDING;
  }
  if (StorageCleanup_IsAlive(self->cleanup_local)) word |= REPOSITORY_STATEFLAG_CLEANLOCAL;
  if (StorageCleanup_IsAlive(self->cleanup_pending)) word |= REPOSITORY_STATEFLAG_CLEANPENDING;
  if (MetaFile_IsAlive(self->local_meta)) word |= REPOSITORY_STATEFLAG_LOCALLOADING;
  if (Alias_IsAlive(self->alias)) word |= REPOSITORY_STATEFLAG_ALIASLOADING;
  if (Catalog_IsAlive(self->catalog)) word |= REPOSITORY_STATEFLAG_CATALOGLOADING;
  if (MetaFile_IsAlive(self->remote_meta)) word |= REPOSITORY_STATEFLAG_REMOTELOADING;
  // Neither bit is set until the local side is ready and a remote id is known. Ids compare without
  // regard to case, so "1A2B" and "1a2b" match. A missing tree counts as not installed whatever
  // the record says, and a tree in transition is out of date even when the ids are equal.
  if (ThisIs(word, REPOSITORY_STATEFLAG_LOCAL) && ThisIs(word, REPOSITORY_STATEFLAG_REMOTE)) {
    const char* local = MetaFile_GetId(self->local_meta);
    if (local == nullptr || self->tree_missing) {
      word |= REPOSITORY_STATEFLAG_NOTINSTALLED;
    } else if (self->in_transition || strcasecmp(local, Repository_GetRemoteId(self)) != 0) {
      word |= REPOSITORY_STATEFLAG_OUTOFDATE;
    }
  }
  return word;
}

void SetStorageActive(Repository* self, bool active) {
  Storage_SetActive(&self->local, active);
  Storage_SetActive(&self->pending, active);
  for (auto& remote : self->remotes) Storage_SetActive(remote.get(), active);
}

// Slot 0 stays untouched because bit n uses slot n + 1. Time is added only when a bit falls: bit 3
// rising at 10.0 and falling at 12.5 adds 2.5 to accumulated[4].
void UpdateTimers(Repository* self, uint32_t timed, double now) {
  for (int bit = 0; bit < 31; ++bit) {
    const int time_index = bit + 1;
    CHECK_ASSERT(time_index < kStateFlagMaxBits, "Index exceeds state range");
    const uint32_t flag = 1u << bit;
    const bool set = ThisIs(timed, flag);
    const bool was = ThisIs(self->timed, flag);
    if (set && !was) {
      self->start[time_index] = now;
    } else if (!set && was) {
      self->accumulated[time_index] += now - self->start[time_index];
      self->start[time_index] = now;
    }
  }
}

void LogStatus(Repository* self) {
  void* status = Dictionary_Create();
  Repository_Dump(self, status);
  Dictionary_Dump(status);
  Dictionary_Release(&status);
}

// Runs only after the sync or erase bit has fallen, which ComputeState allows only with no pending
// requests.
void FreeRequestBuffers(Repository* self) {
  for (int32_t i = 0; i < RequestSlots_GetCount(self->slots); ++i) {
    StorageRequest_Free(RequestSlots_GetRequest(self->slots, i));
  }
}

// A new run writes its own transition record before its own first write in
// place, whatever an earlier run of this handle did.
void ResetRun(Repository* self) {
  self->transition_marked = false;
  self->lock.refused = false;
}

// `bit` must be a single non-zero bit: 1 << 4 gives slot 5, the one UpdateTimers fills. The timers
// must be updated first, or the printed time lacks the stretch that just ended.
void Stopped(Repository* self, const char* what, uint32_t bit, base::FiniteStateMachine* machine) {
  Repository_Log(self, "%s stopped (%s) (%.2fs)", what, self->name.c_str(),
                 self->accumulated[__builtin_ctz(bit) + 1]);
  machine->SetState(base::FiniteStateMachine::kNone);
}

}  // namespace

bool Repository_Process(Repository* repository) {
  Repository* self = Repository_Self(repository);
  const double now = Time_GetCurrent();
  const uint32_t actions = self->actions.load();
  const uint32_t old = self->state_flags;
  const uint32_t word = ComputeState(self, actions, now);
  if (word != old) {
    auto rose = [&](uint32_t bit) { return ThisIs(word, bit) && !ThisIs(old, bit); };
    auto fell = [&](uint32_t bit) { return !ThisIs(word, bit) && ThisIs(old, bit); };
    if (rose(REPOSITORY_STATEFLAG_REFRESH)) {
      Repository_Log(self, "Refresh started (%s)", self->name.c_str());
      Alias_Reset(self->alias);
      Catalog_Reset(self->catalog);
      MetaFile_Reset(self->local_meta);
      MetaFile_Reset(self->remote_meta);
      Repository_ResetEngines(self);
      self->refresh.SetState(0);
    }
    if (rose(REPOSITORY_STATEFLAG_SYNC)) {
      Repository_Log(self, "Synchronize started (%s)", self->name.c_str());
      Repository_ResetEngines(self);
      ResetRun(self);
      // Tests the stored word, not the new one, so the catalog must have been done by an earlier
      // pass.
      CHECK_ASSERT(ThisIs(self->state_flags, REPOSITORY_STATEFLAG_CATALOG), "Repository refresh must be called before sync");
      self->sync.SetState(0);
    }
    if (rose(REPOSITORY_STATEFLAG_ERASE)) {
      Repository_Log(self, "Erase started (%s)", self->name.c_str());
      Repository_ResetEngines(self);
      ResetRun(self);
      self->erase.SetState(0);
    }
    if (rose(REPOSITORY_STATEFLAG_PAUSED)) SetStorageActive(self, false);
    // PAUSED also falls when a paused run ends, so the next run does not begin with its storages
    // switched off.
    if (fell(REPOSITORY_STATEFLAG_PAUSED)) SetStorageActive(self, true);
    // A machine's start may have changed the word's inputs; the stored word
    // is the one this pass computed.
    const uint32_t timed =
        ThisIs(self->actions.load(), REPOSITORY_ACTIONFLAG_ACTIVE) ? word : (word & REPOSITORY_STATEFLAG_PAUSED);
    // Must come before `timed` is replaced, since it compares the two. Without ACTIVE only PAUSED
    // is timed, so paused time does not count towards the run.
    UpdateTimers(self, timed, now);
    self->timed = timed;
    self->state_flags = word;
    // The refresh machine has no lock step, so there is no lock to release here.
    if (fell(REPOSITORY_STATEFLAG_REFRESH)) Stopped(self, "Refresh", REPOSITORY_STATEFLAG_REFRESH, &self->refresh);
    if (fell(REPOSITORY_STATEFLAG_SYNC)) {
      LogStatus(self);
      FreeRequestBuffers(self);
      // Nothing of the run is in flight any more: the next program may go.
      Repository_ReleaseLock(self);
      Stopped(self, "Synchronize", REPOSITORY_STATEFLAG_SYNC, &self->sync);
    }
    if (fell(REPOSITORY_STATEFLAG_ERASE)) {
      LogStatus(self);
      FreeRequestBuffers(self);
      // A run stopped while waiting holds no descriptor, but this still clears lock.waiting;
      // otherwise the next run would measure its wait from the old start.
      Repository_ReleaseLock(self);
      Stopped(self, "Erase", REPOSITORY_STATEFLAG_ERASE, &self->erase);
    }
    if (self->state_change != nullptr) self->state_change(self, self->state_user, old, word);
  }
  // The actions are read again, so a callback that clears ACTIVE prevents this call's step. With
  // several machine bits set, refresh goes before sync and sync before erase.
  if (ThisIs(self->actions.load(), REPOSITORY_ACTIONFLAG_ACTIVE) && ThisIs(self->state_flags, REPOSITORY_STATEFLAG_ALIVE)) {
    if (ThisIs(self->state_flags, REPOSITORY_STATEFLAG_REFRESH)) {
      self->refresh.Process();
    } else if (ThisIs(self->state_flags, REPOSITORY_STATEFLAG_SYNC)) {
      self->sync.Process();
    } else if (ThisIs(self->state_flags, REPOSITORY_STATEFLAG_ERASE)) {
      self->erase.Process();
    }
  }
  // Cleanups advance here even when no machine is stepped, so one already started can still finish
  // and let the word go idle.
  StorageCleanup_Process(self->cleanup_local);
  StorageCleanup_Process(self->cleanup_pending);
  return true;
}
