// The repository's fields, shared by its own files (the handle, the pass,
// the steps, the copy configuration, the dump) and its error policy. Owner
// thread only, except `actions`, which setup reads from another thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/copy/requestslots.h"
#include "base/copy/storagecleanup.h"
#include "base/copy/storagecopy.h"
#include "base/metafile/alias.h"
#include "base/metafile/catalog.h"
#include "base/metafile/metafile.h"
#include "base/repository/fsm.h"
#include "base/repository/repository-policy.h"
#include "base/repository/repository.h"
#include "base/storage/storage.h"
#include "base/storage/storagedelta.h"
#include "core/aio/meter.h"
#include "core/data/bitfield.h"
#include "core/runtime/core-class.h"

struct Repository {
  ClassStruct header;
  ClassPrintStruct print{};
  void* log_user = nullptr;
  RepositoryLogCallback log = nullptr;
  std::vector<std::unique_ptr<base::Storage>> remotes;
  RequestSlots* slots = nullptr;
  base::FiniteStateMachine refresh;
  base::FiniteStateMachine sync;
  base::FiniteStateMachine erase;
  EventQueue* queue = nullptr;
  void* app_config = nullptr;
  void* config = nullptr;
  Alias* alias = nullptr;
  Catalog* catalog = nullptr;
  StorageCleanup* cleanup_local = nullptr;
  StorageCleanup* cleanup_pending = nullptr;
  base::Storage local;
  base::Storage pending;
  StorageDelta* delta = nullptr;
  core::MeterRW local_meter;
  core::MeterRW remote_meter;
  core::BitField mask;
  // The apply engine's mask: the mask, and the pieces the copy engine left
  // in place in the tree (StorageCopy_GetPlacedBitFieldHandle).
  core::BitField apply_mask;
  StorageCopy* copy = nullptr;
  StorageCopy* apply = nullptr;
  MetaFile* local_meta = nullptr;
  MetaFile* remote_meta = nullptr;
  // The target of an in-place update that did not end (the transition
  // record's metafile), loaded with the local metafile: the names it may
  // have left in the tree.
  MetaFile* transition_meta = nullptr;
  int owner = 0;
  std::atomic<uint32_t> actions{0};
  uint32_t state_flags = 0;
  uint32_t timed = 0;
  RepositoryErrorRecord errors;
  double active_since = 0;
  double erase_resume = 0;
  double stall_time = 30;
  double start[kStateFlagMaxBits] = {};
  double accumulated[kStateFlagMaxBits] = {};
  std::string remote_id;
  std::string name;
  bool metafile_save = true;
  bool local_configured = false;
  bool work_started = false;
  bool cleanup = true;
  bool use_catalog = true;
  bool use_delta = true;
  bool use_mask = false;
  bool apply_needed = false;
  bool shutdown_done = false;
  // The configured tree folder was missing when the local metafile was
  // loaded: whatever the metafile says, nothing is installed there.
  bool tree_missing = false;
  // A transition record lay beside the local metafile when it was loaded:
  // an update or repair wrote in place and did not end, and the tree may
  // hold any mix of versions. The local metafile does not vouch for it.
  bool in_transition = false;
  // This run wrote the transition record (before its first write in place).
  bool transition_marked = false;
  // The local metafile's and the record's identities when they were loaded
  // (Repository_LocalStamp): a sync that got the lock later reloads them
  // when another program changed them in between.
  std::string local_stamp;
  // The content folder's lock, held from the first step of a sync or erase
  // until its state bit drops; -1 while not held. `waiting` since `since`
  // while another program holds it.
  struct {
    int descriptor = -1;
    bool waiting = false;
    // The last run ended at once on a lock another program held.
    bool refused = false;
    double since = 0;
  } lock;
  // The last local write failure of the engines (a full disk, a read-only,
  // missing or forbidden folder) and when it was answered. While no piece
  // or file has completed since, the sync is held by it: fetching is no
  // progress, the stall test says so and the status names the cause.
  struct {
    double time = 0;
    int code_ex = 0;
    std::string path;
  } local_fault;
  size_t next_remote = 0;  // round robin of the copy's source choice
  RepositoryRandom random;
  void* authenticate_user = nullptr;
  RepositoryAuthenticateCallback authenticate = nullptr;
  void* state_user = nullptr;
  RepositoryStateFlagChangeCallback state_change = nullptr;
  void* catalog_user = nullptr;
  RepositoryCatalogBuildCallback catalog_build = nullptr;
};

Repository* Repository_Self(Repository* repository);
// The action-flag step: stores a changed word; Sync turned off shuts down
// the engines and cleanups, Erase turned off the cleanups.
void Repository_SetActionFlags(Repository* self, uint32_t flags);
// Whether the loader may start: authenticated unless the callback says no.
bool Repository_ShouldAuthenticate(Repository* self, const char* url);
// Resets the copy and apply engines, the storages and the delta reader.
void Repository_ResetEngines(Repository* self);
// The local state folder (repository-state.cpp): the lock file and the
// transition record beside the local metafile (empty without one).
constexpr const char* kRepositoryLockSuffix = ".lock";
constexpr const char* kRepositoryTransitionSuffix = ".transition";
std::string Repository_LockPath(Repository* self);
std::string Repository_TransitionPath(Repository* self);
// The identities of the local metafile and the transition record.
std::string Repository_LocalStamp(Repository* self);
// The version the tree holds as far as the local record knows: the local
// metafile's id, null when none or while the tree is in transition.
const char* Repository_InstalledId(Repository* self);
// Gives the content folder's lock back (nothing when not held).
void Repository_ReleaseLock(Repository* self);
// Fills the three machines with their steps.
void Repository_BuildMachines(Repository* self);
// The copy step's configuration; false after a configuration error.
bool Repository_ConfigureCopy(Repository* self);
// The erase start step's configuration; false after a configuration error.
bool Repository_ConfigureErase(Repository* self);
// The repository's side of its error policy (repository-errors.cpp): each
// answers through base/repository/repository-policy.h, logs the line and
// returns the response (RepositoryResponse) with *resume_time set.
// One failure of a loader, a cleanup or the metafile erase.
int Repository_ReportError(Repository* self, int source, int index, int retry_count, int type, int code, int code_ex,
                           double* resume_time);
// The copy and apply engines' error callback (a StorageCopyErrorCallback
// with the repository as user).
int Repository_ReportEngineError(Repository* self, StorageRequest* request, int origin, int32_t index,
                                 int32_t retry_count, int type, int code, int code_ex, double* resume_time);
// Logs the message, records the configuration error, clears Refresh, Sync
// and Erase and sends the three machines to no step.
void Repository_ConfigError(Repository* self, const char* format, ...) __attribute__((format(printf, 2, 3)));
// A storage failure that no retry mends (a content folder moved away while
// it was written): counted and kept as the last error, then the machines
// stop as after a configuration error; nothing more is recorded as
// installed.
void Repository_StorageFailure(Repository* self, int source, int type, int code, int code_ex);
// Where the local or pending storage found a file its file system cannot
// hold (Storage_GetUnfit), no retry mends it: the run ends as a storage
// failure (989 with the unfit sub-code; the storage logged the file and
// the cause), whatever the stall time-out. True then.
bool Repository_EndIfUnfit(Repository* self);
// A catalog loader's error callback: a missing two-version catalog turns
// the update path off (Ignore), anything else is answered as source 2.
int Repository_ReportCatalogError(Repository* self, int retry_count, int code, int code_ex, double* resume_time);
// Whether the alias (the catalog) was loaded without an error or skipped.
bool Repository_AliasDone(Repository* self);
bool Repository_CatalogDone(Repository* self);
// The stall test of one pass: true when stalled (may record the stall).
bool Repository_StallTest(Repository* self, double now);
// The log callback the repository gives its parts (documents, engines,
// storages, configuration checks): one "Repository: " line each.
bool Repository_PartLog(void* user, const char* format, ...) __attribute__((format(printf, 2, 3)));
// Seconds of state bit `bit`: accumulated plus, while Active and the bit is
// set, the time since it was set.
double Repository_BitTime(Repository* self, uint32_t bit, double now);
