// The repository handle: creation, setup, actions and queries.
#include "base/repository/repository.h"

#include <strings.h>

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <limits>

#include "base/repository/repository-internal.h"
#include "core/core.h"
#include "core/data/dictionary.h"
#include "core/notify/notification.h"
#include "core/runtime/log.h"
#include "core/runtime/memory.h"
#include "core/runtime/time.h"
#include "core/threads/eventqueue.h"
#include "core/threads/thread.h"
#include "core/web/webget-errors.h"

namespace {

// Builds and tears down the reference-counted repository handle and gives its owner the calls to
// configure, drive and query it. Creation makes the loaders, storages, copy engines and cleaners
// and points their callbacks back at the handle, so errors, log lines and request needs arrive
// here and pass on to the shared reporters and slots. Setters mostly store a value or hand it to
// those parts. Control runs through one word of action bits: clearing some of them stops engines,
// and shutdown clears them before it stops the storages. Queries combine the parts' answers with
// the state bits.
constexpr double kNotANumber = std::numeric_limits<double>::quiet_NaN();

bool DeleteRepository(void** location);

// Script references: an interop "addRef" adds one, anything else drops one.
bool InteropReference(void* user, const char*, const char*, const char*, void* dictionary) {
  // A null dictionary, or one without the key, leaves the flag false and so counts as a release.
  auto* self = static_cast<Repository*>(user);
  bool add = false;
  if (dictionary != nullptr) Dictionary_GetBooleanByKey(dictionary, "addRef", &add);
  if (add) {
    Class_AddRef(self);
  } else {
    // Release takes the address of a pointer, so it gets a local copy. This may be the last
    // reference, so the object must not be touched after the call.
    void* handle = self;
    Class_Release(&handle);
  }
  return true;
}

// Common path for the metafile and alias loaders. The item index is -1 because such an error
// belongs to a whole document, not to one entry of a storage, and the reporter's result goes back
// to the loader as its answer.
int LoaderError(Repository* self, int source, int error_count, int phase, int code, int sub_code,
                double& resume_time) {
  return Repository_ReportError(self, source, -1, error_count, phase, code, sub_code, &resume_time);
}

int LocalMetaError(core::AsyncHTTPStruct*, void* user, int errors, int phase, int code, int sub, double& resume) {
  return LoaderError(static_cast<Repository*>(user), kRepositorySourceMetaFileLocal, errors, phase, code, sub, resume);
}

int RemoteMetaError(core::AsyncHTTPStruct*, void* user, int errors, int phase, int code, int sub, double& resume) {
  return LoaderError(static_cast<Repository*>(user), kRepositorySourceMetaFileRemote, errors, phase, code, sub,
                     resume);
}

// A transition record that cannot be read still marks the tree as in
// transition; only the names its version may have left are unknown then.
int TransitionMetaError(core::AsyncHTTPStruct*, void* user, int, int, int code, int sub, double&) {
  // Logs only and leaves the resume time alone, so nothing is added to the error record from here.
  Repository_Log(static_cast<Repository*>(user), "Transition record unreadable (%d/%d): its names are not cleaned",
                 code, sub);
  return kRepositoryResponseIgnore;
}

int AliasError(core::AsyncHTTPStruct*, void* user, int errors, int phase, int code, int sub, double& resume) {
  return LoaderError(static_cast<Repository*>(user), kRepositorySourceAlias, errors, phase, code, sub, resume);
}

// Catalog errors have their own reporter, which takes no phase; the phase is dropped here.
int CatalogError(core::AsyncHTTPStruct*, void* user, int errors, int, int code, int sub, double& resume) {
  return Repository_ReportCatalogError(static_cast<Repository*>(user), errors, code, sub, &resume);
}

// The owner's catalog-build callback sees (and may change) each document.
bool BuildCatalog(Catalog*, void* user, void* document) {
  auto* self = static_cast<Repository*>(user);
  // With no owner callback the answer is true, so the document is accepted as it stands.
  return self->catalog_build == nullptr || self->catalog_build(self, self->catalog_user, document);
}

// Shared by the copy and apply engines. The request and origin travel along so that the reporter
// can work out which storage the failure belongs to.
int CopyError(StorageCopy*, void* user, StorageRequest* request, int origin, int32_t index, int32_t errors, int type,
              int code, int sub_code, double* resume_time) {
  return Repository_ReportEngineError(static_cast<Repository*>(user), request, origin, index, errors, type, code,
                                      sub_code, resume_time);
}

// Shared by both cleaners; the source argument tells the two trees apart. The request type is
// fixed to delete, since the cleaners' callback passes none.
int CleanupError(Repository* self, int source, int32_t errors, int32_t item, int code, int sub_code,
                 double* resume_time) {
  return Repository_ReportError(self, source, item, errors, kWebGetRequestDelete, code, sub_code, resume_time);
}

// Both engines draw from the same slots, so a request held by one is not available to the other
// until it comes back through ReleaseRequest.
StorageRequest* AcquireRequest(StorageCopy*, void* user) {
  return RequestSlots_Acquire(static_cast<Repository*>(user)->slots);
}

void ReleaseRequest(StorageCopy*, void* user, StorageRequest** request) {
  RequestSlots_Release(static_cast<Repository*>(user)->slots, request);
}

// The copy's source: the remote storages in turn.
base::Storage* ChooseSource(StorageCopy*, void* user) {
  auto* self = static_cast<Repository*>(user);
  // Leaving early here also keeps the modulo below from dividing by zero.
  if (self->remotes.empty()) return nullptr;
  // The counter keeps rising and is reduced only at use, so the list may change size between
  // calls. With three remotes and a counter of 4, 4 % 3 picks the storage at index 1 and the next
  // call picks index 2. Both engines advance the same counter.
  base::Storage* storage = self->remotes[self->next_remote % self->remotes.size()].get();
  ++self->next_remote;
  return storage;
}

// Gives an engine everything it needs except its event queue. It receives the addresses of the
// storages inside the repository, so the engine must be deleted before the repository's memory
// goes. The two weights are the only difference between the copy and apply engines.
void WireEngine(Repository* self, StorageCopy* engine, double piece_weight, double file_weight) {
  StorageCopy_SetLogCallback(engine, self, Repository_PartLog);
  StorageCopy_SetDestHandle(engine, &self->local);
  StorageCopy_SetPendingHandle(engine, &self->pending);
  StorageCopy_SetPieceWeight(engine, piece_weight);
  StorageCopy_SetFileWeight(engine, file_weight);
  StorageCopy_SetSourceCallback(engine, self, ChooseSource);
  StorageCopy_SetErrorCallback(engine, self, CopyError);
  StorageCopy_SetRequestAcquireCallback(engine, self, AcquireRequest);
  StorageCopy_SetRequestReleaseCallback(engine, self, ReleaseRequest);
}

// Runs when the handle is destroyed. The order matters: first cut off outside callers, then stop
// the work, then silence the callbacks, then delete the parts, and free the block last.
bool DeleteRepository(void** location) {
  Repository* self = Repository_Self(static_cast<Repository*>(*location));
  // Goes first so that no script notification can take a reference to an object already being torn
  // down.
  NotificationCenter_RemoveInteropObserver(self->header.id, self, InteropReference);
  Repository_Shutdown(self);
  // Drops what the queue still holds for this instance; the queue's own reference is given up
  // further down, once the parts are gone.
  if (self->queue != nullptr) EventQueue_RemoveInstance(self->queue, self);
  // From here on, an error raised while a part is being deleted no longer reaches the reporters
  // through a half-destroyed repository.
  StorageCopy_SetErrorCallback(self->copy, nullptr, nullptr);
  StorageCopy_SetErrorCallback(self->apply, nullptr, nullptr);
  StorageCleanup_SetErrorCallback(self->cleanup_local, nullptr, nullptr);
  StorageCleanup_SetErrorCallback(self->cleanup_pending, nullptr, nullptr);
  MetaFile_SetErrorCallback(self->local_meta, nullptr, nullptr);
  MetaFile_SetErrorCallback(self->remote_meta, nullptr, nullptr);
  MetaFile_SetErrorCallback(self->transition_meta, nullptr, nullptr);
  Alias_SetErrorCallback(self->alias, nullptr, nullptr);
  Catalog_SetErrorCallback(self->catalog, nullptr, nullptr);
  Catalog_SetBuildCallback(self->catalog, nullptr, nullptr);
  // The engines must go before the slots, because their release callback hands requests back to
  // the slots.
  StorageCopy_Delete(&self->copy);
  StorageCopy_Delete(&self->apply);
  StorageCleanup_Delete(&self->cleanup_local);
  StorageCleanup_Delete(&self->cleanup_pending);
  RequestSlots_Delete(&self->slots);
  StorageDelta_Delete(&self->delta);
  // Interfaces are detached before the storage objects are destroyed; the local and pending ones
  // are members and live on until the destructor runs below.
  for (auto& remote : self->remotes) Storage_SetInterface(remote.get(), nullptr);
  self->remotes.clear();
  Storage_SetInterface(&self->local, nullptr);
  Storage_SetInterface(&self->pending, nullptr);
  MetaFile_Delete(&self->local_meta);
  MetaFile_Delete(&self->remote_meta);
  MetaFile_Delete(&self->transition_meta);
  // The lock is kept until the engines, storages and metafile loaders that work on the tree are
  // gone.
  Repository_ReleaseLock(self);
  Alias_Delete(&self->alias);
  Catalog_Delete(&self->catalog);
  if (self->config != nullptr) Dictionary_Release(&self->config);
  if (self->queue != nullptr) EventQueue_Release(&self->queue);
  Class_UntrackInstance(self);
  // The object was built with placement new, so its destructor has to be called by hand before the
  // raw block is freed.
  self->~Repository();
  MEMORY_FREE(self);
  *location = nullptr;
  return true;
}

}  // namespace

// Entry check for the public calls: the handle's class tag is tested against the repository tag
// before a field is used, and the same pointer is returned.
Repository* Repository_Self(Repository* repository) {
  CHECK_CLASS(repository, kRepositoryClassTag);
  return repository;
}

Repository* Repository_Create() {
  // The block is zero-filled and the object is then constructed in place, which gives its strings
  // and containers a proper start. DeleteRepository has to mirror both steps.
  void* block = MEMORY_ALLOC(sizeof(Repository), kMemoryZeroFill);
  auto* self = new (block) Repository();
  // The header carries the class tag that Repository_Self tests and the function that destroys the
  // instance, so it must be in place before the instance is tracked.
  self->header = ClassStruct(kRepositoryClassTag, DeleteRepository);
  Class_TrackInstance(self);
  self->owner = Thread_GetCurrentId();
  // Not-a-number stands for "not active"; every ordered comparison with it is false, so test it
  // with isnan and not with ==.
  self->active_since = kNotANumber;
  RepositoryRandom_Seed(&self->random);
  self->local_meter.SetParent(&core::Meter::Root(), &core::Meter::Root());
  self->remote_meter.SetParent(&core::Meter::Root(), &core::Meter::Root());
  self->slots = RequestSlots_Create();
  // Takes the upper 32 bits of the random state: a state of 0x1122334455667788 gives the seed
  // 0x11223344.
  RequestSlots_SetSeed(self->slots, uint32_t(self->random.state >> 32));
  self->local_meta = MetaFile_Create();
  MetaFile_SetReportError(self->local_meta, false);
  MetaFile_SetErrorCallback(self->local_meta, self, LocalMetaError);
  MetaFile_SetLogCallback(self->local_meta, self, Repository_PartLog);
  // Each loader's traffic rolls up into one of two meters. Local and transition metafiles count as
  // local; the remote metafile, alias and catalog count as remote.
  MetaFile_GetMeterRW(self->local_meta)->SetParent(&self->local_meter);
  self->remote_meta = MetaFile_Create();
  MetaFile_SetKeepOriginal(self->remote_meta, true);
  MetaFile_SetErrorCallback(self->remote_meta, self, RemoteMetaError);
  MetaFile_SetLogCallback(self->remote_meta, self, Repository_PartLog);
  MetaFile_GetMeterRW(self->remote_meta)->SetParent(&self->remote_meter);
  self->transition_meta = MetaFile_Create();
  MetaFile_SetReportError(self->transition_meta, false);
  MetaFile_SetErrorCallback(self->transition_meta, self, TransitionMetaError);
  MetaFile_SetLogCallback(self->transition_meta, self, Repository_PartLog);
  MetaFile_GetMeterRW(self->transition_meta)->SetParent(&self->local_meter);
  self->alias = Alias_Create();
  Alias_SetErrorCallback(self->alias, self, AliasError);
  Alias_SetLogCallback(self->alias, self, Repository_PartLog);
  Alias_GetMeterRW(self->alias)->SetParent(&self->remote_meter);
  self->catalog = Catalog_Create();
  Catalog_SetErrorCallback(self->catalog, self, CatalogError);
  Catalog_SetBuildCallback(self->catalog, self, BuildCatalog);
  Catalog_SetLogCallback(self->catalog, self, Repository_PartLog);
  Catalog_GetMeterRW(self->catalog)->SetParent(&self->remote_meter);
  Storage_SetLogCallback(&self->local, self, Repository_PartLog);
  Storage_SetLogCallback(&self->pending, self, Repository_PartLog);
  self->delta = StorageDelta_Create();
  StorageDelta_SetLogCallback(self->delta, self, Repository_PartLog);
  // Deltas are worked out against the local tree, so the storage member has to outlive the delta
  // object.
  StorageDelta_SetSourceHandle(self->delta, &self->local);
  self->copy = StorageCopy_Create();
  // The piece and file weights add up to 1. Copying leans on pieces at 0.8 to 0.2, while applying
  // gives files a larger share at 0.6 to 0.4.
  WireEngine(self, self->copy, 0.8, 0.2);
  self->apply = StorageCopy_Create();
  WireEngine(self, self->apply, 0.6, 0.4);
  self->cleanup_local = StorageCleanup_Create();
  self->cleanup_pending = StorageCleanup_Create();
  StorageCleanup_SetLogCallback(self->cleanup_local, self, Repository_PartLog);
  StorageCleanup_SetLogCallback(self->cleanup_pending, self, Repository_PartLog);
  // The lambda captures nothing, which lets it convert to a plain function pointer; the repository
  // comes in through the user argument.
  StorageCleanup_SetErrorCallback(self->cleanup_local, self,
                                  [](StorageCleanup*, void* user, int32_t errors, int32_t item, int code, int sub,
                                     double* resume) {
                                    return CleanupError(static_cast<Repository*>(user), kRepositorySourceStorageLocal,
                                                        errors, item, code, sub, resume);
                                  });
  StorageCleanup_SetErrorCallback(self->cleanup_pending, self,
                                  [](StorageCleanup*, void* user, int32_t errors, int32_t item, int code, int sub,
                                     double* resume) {
                                    return CleanupError(static_cast<Repository*>(user),
                                                        kRepositorySourceStoragePending, errors, item, code, sub,
                                                        resume);
                                  });
  // Comes after the parts are created and wired, so the machines are built over a complete set.
  Repository_BuildMachines(self);
  // Registered last, so a script cannot reach the repository before it is fully set up. Deletion
  // removes it with the same id, object and function.
  NotificationCenter_AddInteropObserver(self->header.id, self, InteropReference);
  return self;
}

Repository* Repository_AddRef(Repository* repository) {
  return static_cast<Repository*>(Class_AddRef(Repository_Self(repository)));
}

// Reads the tag directly, so a wrong class yields false. The pointer must be null or point at
// readable memory at least as large as the header.
bool Repository_ValidHandle(void* pointer) {
  return pointer != nullptr && static_cast<Repository*>(pointer)->header.tag == kRepositoryClassTag;
}

const char* Repository_GetInstanceId(Repository* repository) { return Repository_Self(repository)->header.id; }

// The repository keeps its own reference to the queue, given up on replacement or deletion. The
// parts listed below receive the same pointer, so null detaches them too.
bool Repository_SetEventQueue(Repository* repository, EventQueue* queue) {
  Repository* self = Repository_Self(repository);
  if (self->queue != nullptr) EventQueue_Release(&self->queue);
  self->queue = queue != nullptr ? EventQueue_AddRef(queue) : nullptr;
  MetaFile_SetEventQueue(self->local_meta, queue);
  MetaFile_SetEventQueue(self->remote_meta, queue);
  MetaFile_SetEventQueue(self->transition_meta, queue);
  Alias_SetEventQueue(self->alias, queue);
  Catalog_SetEventQueue(self->catalog, queue);
  Storage_SetEventQueue(&self->local, queue);
  Storage_SetEventQueue(&self->pending, queue);
  StorageCopy_SetEventQueue(self->copy, queue);
  StorageCopy_SetEventQueue(self->apply, queue);
  StorageCleanup_SetEventQueue(self->cleanup_local, queue);
  StorageCleanup_SetEventQueue(self->cleanup_pending, queue);
  return true;
}

// The request slots track the owning thread separately, so both must move together.
bool Repository_SetThreadId(Repository* repository, int thread_id) {
  Repository* self = Repository_Self(repository);
  self->owner = thread_id;
  RequestSlots_SetThreadId(self->slots, thread_id);
  return true;
}

bool Repository_SetConfigHandle(Repository* repository, void* config) {
  Repository* self = Repository_Self(repository);
  // Only the pointer is kept, with no reference taken here, so the caller must keep the dictionary
  // alive while it is set.
  self->app_config = config;
  // Clearing the handle leaves the size limits set earlier in force.
  if (config == nullptr) return true;
  int limit = 0;
  Dictionary_GetInt32ByPath(config, "metafile.limitSize", &limit);
  MetaFile_SetLimitSize(self->local_meta, limit);
  MetaFile_SetLimitSize(self->remote_meta, limit);
  MetaFile_SetLimitSize(self->transition_meta, limit);
  // Reset before each lookup so that a missing key means 0 and not the previous limit. With a
  // metafile limit of 4096 and no alias entry, the alias gets 0.
  limit = 0;
  Dictionary_GetInt32ByPath(config, "alias.limitSize", &limit);
  Alias_SetLimitSize(self->alias, limit);
  limit = 0;
  Dictionary_GetInt32ByPath(config, "catalog.limitSize", &limit);
  Catalog_SetLimitSize(self->catalog, limit);
  return true;
}

bool Repository_SetConfigDictionaryHandle(Repository* repository, void* config) {
  Repository* self = Repository_Self(repository);
  CHECK_POINTER(config);
  if (self->config == nullptr) self->config = Dictionary_Create();
  // Works on a dictionary of the repository's own, created on first use, so later changes to the
  // caller's copy do not show until this is called again.
  Dictionary_Sync(self->config, config, nullptr, nullptr);
  const char* name = nullptr;
  // On failure the dictionary has already been synced, but the name and the metafile settings keep
  // their earlier values.
  if (!Dictionary_GetStringPtrByKey(self->config, "repository", &name) || name == nullptr) {
    Repository_ConfigError(self, "Configuration dictionary missing %s", "repository");
    return false;
  }
  self->name = name;
  self->local_configured = Dictionary_ContainsKey(self->config, "metafile");
  // A missing entry turns saving off; a present one leaves the setting as it was and does not turn
  // it on.
  if (!self->local_configured) self->metafile_save = false;
  return true;
}

bool Repository_SetCertStoreHandle(Repository* repository, CertStoreInterface* store) {
  Repository* self = Repository_Self(repository);
  MetaFile_SetCertStoreHandle(self->local_meta, store);
  MetaFile_SetCertStoreHandle(self->remote_meta, store);
  Alias_SetCertStoreHandle(self->alias, store);
  Catalog_SetCertStoreHandle(self->catalog, store);
  return true;
}

bool Repository_SetStallTime(Repository* repository, double seconds) {
  Repository_Self(repository)->stall_time = seconds;
  return true;
}

// The callback is asked by Repository_ShouldAuthenticate for each URL; null means that every URL
// is authenticated.
bool Repository_SetAuthenticateCallback(Repository* repository, void* user, RepositoryAuthenticateCallback callback) {
  Repository* self = Repository_Self(repository);
  self->authenticate_user = user;
  self->authenticate = callback;
  return true;
}

bool Repository_SetStateFlagChangeCallback(Repository* repository, void* user,
                                           RepositoryStateFlagChangeCallback callback) {
  Repository* self = Repository_Self(repository);
  self->state_user = user;
  self->state_change = callback;
  return true;
}

bool Repository_SetCatalogBuildCallback(Repository* repository, void* user, RepositoryCatalogBuildCallback callback) {
  Repository* self = Repository_Self(repository);
  self->catalog_user = user;
  self->catalog_build = callback;
  return true;
}

// With a null callback, messages go to the debug log instead.
bool Repository_SetLogCallback(Repository* repository, void* user, RepositoryLogCallback callback) {
  Repository* self = Repository_Self(repository);
  self->log_user = user;
  self->log = callback;
  return true;
}

bool Repository_SetUseCatalog(Repository* repository, bool use) {
  Repository_Self(repository)->use_catalog = use;
  return true;
}

bool Repository_SetUseDelta(Repository* repository, bool use) {
  Repository_Self(repository)->use_delta = use;
  return true;
}

bool Repository_SetUseMask(Repository* repository, bool use) {
  Repository_Self(repository)->use_mask = use;
  return true;
}

// Replaces the seed chosen at creation in both generators, so that a fixed value makes their
// choices repeatable.
bool Repository_SetSeed(Repository* repository, uint32_t seed) {
  Repository* self = Repository_Self(repository);
  RepositoryRandom_SetSeed(&self->random, seed);
  RequestSlots_SetSeed(self->slots, seed);
  return true;
}

// Stores the new word and reacts to bits that went from on to off. Turning a bit on starts nothing
// here.
void Repository_SetActionFlags(Repository* self, uint32_t flags) {
  const uint32_t old = self->actions.load();
  if (old == flags) return;
  // Stored before the engines are stopped, so a callback raised during their shutdown already
  // reads the new flags.
  self->actions.store(flags);
  // True only on the change from on to off, so clearing a bit that is already clear does not stop
  // the engines again.
  if ((old & REPOSITORY_ACTIONFLAG_SYNC) != 0 && (flags & REPOSITORY_ACTIONFLAG_SYNC) == 0) {
    StorageCopy_Shutdown(self->copy);
    StorageCopy_Shutdown(self->apply);
    StorageCleanup_Shutdown(self->cleanup_local);
    StorageCleanup_Shutdown(self->cleanup_pending);
  }
  if ((old & REPOSITORY_ACTIONFLAG_ERASE) != 0 && (flags & REPOSITORY_ACTIONFLAG_ERASE) == 0) {
    StorageCleanup_Shutdown(self->cleanup_local);
    StorageCleanup_Shutdown(self->cleanup_pending);
  }
}

namespace {

// Changes one bit and keeps the rest. With flags 5 and flag 4, switching off gives 1 and switching
// on leaves 5, which SetActionFlags then ignores as no change.
bool SetAction(Repository* repository, uint32_t flag, bool on) {
  Repository* self = Repository_Self(repository);
  const uint32_t flags = self->actions.load();
  Repository_SetActionFlags(self, on ? flags | flag : flags & ~flag);
  return true;
}

}  // namespace

bool Repository_SetActive(Repository* repository, bool active) {
  Repository* self = Repository_Self(repository);
  // Each call with true restarts the time, even if the repository was already active.
  self->active_since = active ? Time_GetCurrent() : kNotANumber;
  return SetAction(self, REPOSITORY_ACTIONFLAG_ACTIVE, active);
}

// Switching refresh off just clears its bit; unlike sync and erase, it stops no engine in
// SetActionFlags.
bool Repository_SetRefresh(Repository* repository, bool on) { return SetAction(repository, REPOSITORY_ACTIONFLAG_REFRESH, on); }
bool Repository_SetSync(Repository* repository, bool on) { return SetAction(repository, REPOSITORY_ACTIONFLAG_SYNC, on); }
bool Repository_SetErase(Repository* repository, bool on) { return SetAction(repository, REPOSITORY_ACTIONFLAG_ERASE, on); }

// Asks everything to stop and returns without waiting; Repository_IsShutdown tells when the state
// has settled.
bool Repository_Shutdown(Repository* repository) {
  Repository* self = Repository_Self(repository);
  // Makes a second call harmless, which matters because deletion calls this again after an
  // explicit shutdown.
  if (self->shutdown_done) return true;
  self->shutdown_done = true;
  // Raised before the other bits fall, so code that sees them cleared can already tell a shutdown
  // from a pause.
  SetAction(self, REPOSITORY_ACTIONFLAG_SHUTDOWN, true);
  self->active_since = kNotANumber;
  SetAction(self, REPOSITORY_ACTIONFLAG_ACTIVE, false);
  SetAction(self, REPOSITORY_ACTIONFLAG_SYNC, false);
  SetAction(self, REPOSITORY_ACTIONFLAG_REFRESH, false);
  SetAction(self, REPOSITORY_ACTIONFLAG_ERASE, false);
  // The storages stop after the engines, which were shut down by the clearing of the sync and
  // erase bits above.
  Storage_Shutdown(&self->local);
  Storage_Shutdown(&self->pending);
  for (auto& remote : self->remotes) Storage_Shutdown(remote.get());
  return true;
}

// Clears the records of past work: errors, the local fault, counters and state times. Engines and
// storages are left alone; Repository_ResetEngines handles those.
bool Repository_Reset(Repository* repository) {
  Repository* self = Repository_Self(repository);
  RepositoryErrorRecord_Reset(&self->errors);
  self->local_fault = {};
  self->local_meter.ResetCounters();
  self->remote_meter.ResetCounters();
  for (int i = 0; i < kStateFlagMaxBits; ++i) self->start[i] = self->accumulated[i] = 0;
  self->erase_resume = Time_GetCurrent();
  return true;
}

void Repository_ResetEngines(Repository* self) {
  StorageCopy_Reset(self->copy);
  StorageCopy_Reset(self->apply);
  Storage_Reset(&self->local);
  Storage_Reset(&self->pending);
  StorageDelta_Reset(self->delta);
  // Makes Repository_IsCleanupComplete answer false until work starts again, whatever the cleaners
  // still report.
  self->work_started = false;
  for (auto& remote : self->remotes) Storage_Reset(remote.get());
}

// Both tests are needed: a finished load that is not ok does not count as done.
bool Repository_AliasDone(Repository* self) { return Alias_IsLoadComplete(self->alias) && Alias_IsOk(self->alias); }

bool Repository_CatalogDone(Repository* self) {
  return Catalog_IsLoadComplete(self->catalog) && Catalog_IsOk(self->catalog);
}

bool Repository_ShouldAuthenticate(Repository* self, const char* url) {
  return self->authenticate == nullptr || self->authenticate(self, self->authenticate_user, url);
}

uint32_t Repository_GetActionFlags(Repository* repository) { return Repository_Self(repository)->actions.load(); }
uint32_t Repository_GetStateFlags(Repository* repository) { return Repository_Self(repository)->state_flags; }

// Any output pointer may be null and is then skipped. The result is true even if no error was
// recorded, so use the error count to tell.
bool Repository_GetLastError(Repository* repository, int* source, int* index, int* type, int* code, int* code_ex) {
  Repository* self = Repository_Self(repository);
  const RepositoryError& last = self->errors.last;
  if (source != nullptr) *source = last.source;
  if (index != nullptr) *index = last.index;
  if (type != nullptr) *type = last.type;
  if (code != nullptr) *code = last.code;
  if (code_ex != nullptr) *code_ex = last.code_ex;
  return true;
}

int32_t Repository_GetErrorCount(Repository* repository) { return Repository_Self(repository)->errors.count; }

// Takes the first id available: remote metafile, catalog, alias value, then the stored id. Null
// means none is known. The text is borrowed from the part or string that holds it, so copy it if
// it must outlive a change there.
const char* Repository_GetRemoteId(Repository* repository) {
  Repository* self = Repository_Self(repository);
  if (const char* id = MetaFile_GetId(self->remote_meta)) return id;
  if (const char* id = Catalog_GetId(self->catalog)) return id;
  if (const char* value = Alias_GetValue(self->alias)) return value;
  return self->remote_id.empty() ? nullptr : self->remote_id.c_str();
}

// Adds up all storages: 2 local, 1 pending and remotes with 3 and 0 give 6.
int32_t Repository_GetPendingRequests(Repository* repository) {
  Repository* self = Repository_Self(repository);
  int32_t total = Storage_GetPendingRequests(&self->local) + Storage_GetPendingRequests(&self->pending);
  for (auto& remote : self->remotes) total += Storage_GetPendingRequests(remote.get());
  return total;
}

bool Repository_IsCopyComplete(Repository* repository) { return StorageCopy_IsComplete(Repository_Self(repository)->copy); }
bool Repository_IsApplyComplete(Repository* repository) { return StorageCopy_IsComplete(Repository_Self(repository)->apply); }

bool Repository_IsCleanupComplete(Repository* repository) {
  Repository* self = Repository_Self(repository);
  // Without this, a missing tree or pending storage would pass as a finished cleanup before any
  // work began.
  if (!self->work_started) return false;
  // A tree that is not installed has nothing to clean, so its side counts as done; the same goes
  // for a pending storage without an interface.
  const bool local = StorageCleanup_IsComplete(self->cleanup_local) ||
                     (self->state_flags & REPOSITORY_STATEFLAG_NOTINSTALLED) != 0;
  const bool pending = StorageCleanup_IsComplete(self->cleanup_pending) || !Storage_HasInterface(&self->pending);
  return local && pending;
}

bool Repository_IsLockRefused(Repository* repository) { return Repository_Self(repository)->lock.refused; }
bool Repository_GetApply(Repository* repository) { return Repository_Self(repository)->apply_needed; }
bool Repository_GetCleanup(Repository* repository) { return Repository_Self(repository)->cleanup; }

bool Repository_IsShutdown(Repository* repository) {
  Repository* self = Repository_Self(repository);
  // A request alone is not enough. While the alive, sync or refresh state is still set, the answer
  // stays false.
  return (self->actions.load() & REPOSITORY_ACTIONFLAG_SHUTDOWN) != 0 &&
         (self->state_flags & (REPOSITORY_STATEFLAG_ALIVE | REPOSITORY_STATEFLAG_SYNC | REPOSITORY_STATEFLAG_REFRESH)) == 0;
}

core::MeterRW* Repository_LocalGetMeterRW(Repository* repository) { return &Repository_Self(repository)->local_meter; }
core::MeterRW* Repository_RemoteGetMeterRW(Repository* repository) { return &Repository_Self(repository)->remote_meter; }

// Matches ids without regard to case. A null identifier, or a remote without an id, matches
// nothing, so a null argument gives 0.
int32_t Repository_RemoteGetIdentifierCount(Repository* repository, const char* identifier) {
  Repository* self = Repository_Self(repository);
  int32_t count = 0;
  for (auto& remote : self->remotes) {
    const char* id = Storage_GetIdentifier(remote.get());
    if (id != nullptr && identifier != nullptr && strcasecmp(id, identifier) == 0) ++count;
  }
  return count;
}

const char* Repository_TranslateSource(int source) {
  return RepositorySource_GetName(source);
}

namespace {

bool LogV(Repository* self, const char* format, va_list args) {
  char text[2048];
  // Longer messages are cut to 2047 characters plus the terminator.
  vsnprintf(text, sizeof text, format, args);
  // The finished text is passed as an argument to "%s", so percent signs inside it are not read as
  // a format again. The callback's result becomes the result of the log call.
  if (self->log != nullptr) return self->log(self->log_user, "Repository: %s", text);
  return LOG_DEBUG("Repository: %s", text);
}

}  // namespace

// Log callback shared by the parts. The user pointer must be the repository itself, since it is
// cast back without a class check.
bool Repository_PartLog(void* user, const char* format, ...) {
  va_list args;
  va_start(args, format);
  const bool ok = LogV(static_cast<Repository*>(user), format, args);
  va_end(args);
  return ok;
}

bool Repository_Log(Repository* repository, const char* format, ...) {
  Repository* self = Repository_Self(repository);
  va_list args;
  va_start(args, format);
  const bool ok = LogV(self, format, args);
  va_end(args);
  return ok;
}

bool Repository_VerboseLog(Repository* repository, const char* format, ...) {
  Repository* self = Repository_Self(repository);
  // Tested before formatting, so a muted message costs little; being muted counts as success.
  if (!Log_IsVerboseLevel("Repository", 1)) return true;
  va_list args;
  va_start(args, format);
  const bool ok = LogV(self, format, args);
  va_end(args);
  return ok;
}

double Repository_BitTime(Repository* self, uint32_t bit, double now) {
  // Turns a state bit into its slot, counting from 1: bit 1 gives 1 and bit 8 gives 4. Pass
  // exactly one bit; the builtin is undefined for 0, and with several set only the lowest counts.
  const int index = __builtin_ctz(bit) + 1;
  double seconds = self->accumulated[index];
  // The stretch still running is added only while the repository is active and the bit is both set
  // and timed. With 12 seconds accumulated, a start of 100 and now at 105, the result is 17;
  // otherwise it stays 12.
  if ((self->actions.load() & REPOSITORY_ACTIONFLAG_ACTIVE) != 0 && (self->state_flags & bit) != 0 &&
      (self->timed & bit) != 0) {
    seconds += now - self->start[index];
  }
  return seconds;
}
