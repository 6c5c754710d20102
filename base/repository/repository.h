// The repository: one local directory (the local storage) brought to the
// state a remote metafile describes, or erased. It owns the documents, the
// local and remote metafiles, the local, pending and remote storages, the
// delta reader, the copy and apply engines, two cleanups, a pool of piece
// requests and three step machines: refresh, synchronise, erase.
//
// The owner sets action flags and calls Repository_Process in a loop,
// flushing its event queue in between, until Repository_IsShutdown. Each
// pass recomputes the state flags, starts or stops a machine when its state
// bit appears or drops, and gives one machine one step while Active. Sync
// must follow a refresh that reached REPOSITORY_STATEFLAG_CATALOG (fatal
// otherwise). A finished machine clears its own action flag; its state bit
// drops on the first idle pass after that, with a "... stopped" line.
//
// The sync runs, in order: lock, local record (again only when another
// program changed it since the refresh read it), remote metafile, copy
// configuration, transition record (before a copy that writes in place),
// copy, transition record (before an apply), apply, cleanups (local,
// transition, pending), data sync, local metafile, transition record
// cleared. The erase: lock, local record, an empty transition record,
// cleanups, metafile erase (with the transition record and the lock file).
//
// One run per content folder, across processes: a sync or an erase first
// takes the advisory lock of the file "<metafile>.lock" beside the local
// metafile (the local state folder, which every program of that content
// shares; platform-file-lock.h for the file's safety) and holds it until
// its state bit drops, when nothing of it is in flight any more. The
// kernel drops the lock of a process that dies, so a killed run never
// blocks the next. With "lockWait" true (the default) a run that finds the
// lock taken waits for it, logging so once, with "lockWaiting" in the
// status and no stall counted; with false it ends at once with local
// storage error 964 / EAGAIN ("Another program is synchronising or erasing
// this content"). A lock file that cannot be opened (a link planted at its
// name, a folder that cannot be written) ends the run with 964 and the
// system's code; a file system that has no locks (ENOLCK, not supported)
// lets the run go on with a WARNING line. A check or a refresh takes no
// lock: the records it reads are replaced whole. The erase removes the
// lock file with the metafile; Repository_IsLockRefused tells the refusal.
//
// The transition record: before a run first writes in place (a copy
// without the pending store's mode, an apply, a repair), the remote
// metafile is saved, durably, as "<metafile>.transition". From then until
// the new local metafile is saved the local metafile does not vouch for
// the tree. A run that finds the record treats the tree as out of date
// whatever the ids say, copies without automask or deltas, so that every
// piece is verified in place and repaired, and also cleans what the
// record's version listed; the record goes (its removal synced) only after
// the new local metafile is on the disk. An update through the pending
// store writes nothing in place before its apply: cut short during its
// copy, the tree is still the old version, and no record is written. An
// erase writes an empty record (no version to clean) before its first
// removal: cut short, the next check does not find the tree up to date.
//
// Memory: bounded by the pieces in flight, not by the number of pieces or
// of delta pieces. A synchronisation runs at most its slots' requests at
// once: "requests", and of them no more than hold 48 MiB of piece bytes
// (pieces rebuilt from deltas: 48 MiB of pieces and their source runs, six
// requests of 4 MiB pieces). Each request holds its piece buffer (the piece
// size and 8 KiB), the input of its inflation or delta, and for a delta the
// run of local pieces it is decoded against (one or two pieces as content
// is published; at most 255 pieces and 256 MiB, base/storage/storagedelta.h).
// The delta reader's cache adds at most "deltaCacheSize" (32 MiB by
// default). Nothing of a piece outlives its request: rebuilt pieces go over
// the tree, whole ones into their piece files. What grows with the tree is
// its description only: the two metafiles and the file storage's names of
// completed files, a few hundred bytes a file. An update by 4 MiB delta
// pieces of a tree of 100,000 files rises by about 145 MiB
// (scripts/bench-scale.sh), 10,000 files by about 70 MiB.
//
// A reference-counted handle (Class_Release), tracked so that it has an
// instance id; script references count through the interop observer.
// Threading: setup may run on another thread while no pass runs; after
// that everything runs on the owner thread, callbacks included (repository
// first, user second). Every function checks its handle (null: "Pointer is
// NULL", another class: the class mismatch message).
#pragma once

#include <cstdint>
#include <string>

#include "base/repository/repository-policy.h"
#include "core/aio/meter.h"

constexpr unsigned kRepositoryClassTag = 0x8e5b0194;
constexpr int kStateFlagMaxBits = 32;

// Action flags.
constexpr uint32_t REPOSITORY_ACTIONFLAG_SYNC = 0x1;
constexpr uint32_t REPOSITORY_ACTIONFLAG_REFRESH = 0x2;
constexpr uint32_t REPOSITORY_ACTIONFLAG_ACTIVE = 0x4;
constexpr uint32_t REPOSITORY_ACTIONFLAG_SHUTDOWN = 0x8;
constexpr uint32_t REPOSITORY_ACTIONFLAG_ERASE = 0x10;

// State flags.
constexpr uint32_t REPOSITORY_STATEFLAG_NOTINSTALLED = 0x1;
constexpr uint32_t REPOSITORY_STATEFLAG_OUTOFDATE = 0x2;
constexpr uint32_t REPOSITORY_STATEFLAG_STALLED = 0x4;
constexpr uint32_t REPOSITORY_STATEFLAG_ALIVE = 0x8;
constexpr uint32_t REPOSITORY_STATEFLAG_LOCAL = 0x10;
constexpr uint32_t REPOSITORY_STATEFLAG_REMOTE = 0x20;
constexpr uint32_t REPOSITORY_STATEFLAG_LOCALREADY = 0x40;
constexpr uint32_t REPOSITORY_STATEFLAG_REMOTEMETAFILE = 0x80;
constexpr uint32_t REPOSITORY_STATEFLAG_LOCALLOADING = 0x100;
constexpr uint32_t REPOSITORY_STATEFLAG_REMOTELOADING = 0x200;
constexpr uint32_t REPOSITORY_STATEFLAG_CATALOG = 0x400;
constexpr uint32_t REPOSITORY_STATEFLAG_CATALOGLOADING = 0x800;
constexpr uint32_t REPOSITORY_STATEFLAG_ALIAS = 0x1000;
constexpr uint32_t REPOSITORY_STATEFLAG_ALIASLOADING = 0x2000;
constexpr uint32_t REPOSITORY_STATEFLAG_COPY = 0x4000;
constexpr uint32_t REPOSITORY_STATEFLAG_PENDING = 0x20000;
constexpr uint32_t REPOSITORY_STATEFLAG_CLEANLOCAL = 0x40000;
constexpr uint32_t REPOSITORY_STATEFLAG_SYNC = 0x80000;
constexpr uint32_t REPOSITORY_STATEFLAG_REFRESH = 0x100000;
constexpr uint32_t REPOSITORY_STATEFLAG_PAUSED = 0x200000;
constexpr uint32_t REPOSITORY_STATEFLAG_ERASE = 0x400000;
constexpr uint32_t REPOSITORY_STATEFLAG_APPLY = 0x800000;
constexpr uint32_t REPOSITORY_STATEFLAG_CLEANPENDING = 0x1000000;

// Error sources (Repository_TranslateSource): RepositorySource of
// base/repository/repository-policy.h.

struct Repository;
struct EventQueue;
struct CertStoreInterface;

using RepositoryAuthenticateCallback = bool (*)(Repository* repository, void* user, const char* url);
using RepositoryStateFlagChangeCallback = bool (*)(Repository* repository, void* user, uint32_t old_flags,
                                                   uint32_t new_flags);
using RepositoryCatalogBuildCallback = bool (*)(Repository* repository, void* user, void* catalog);
using RepositoryLogCallback = bool (*)(void* user, const char* format, ...);

// Creation and lifetime. The last Class_Release shuts the repository down
// and deletes every part; the storages' requests must have ended by then
// (the owner runs passes until Repository_IsShutdown).
Repository* Repository_Create();
Repository* Repository_AddRef(Repository* repository);
// True for a non-null pointer carrying the class tag; never fatal.
bool Repository_ValidHandle(void* pointer);
const char* Repository_GetInstanceId(Repository* repository);

// Setup.
// One reference kept; every part completes on this queue.
bool Repository_SetEventQueue(Repository* repository, EventQueue* queue);
// The thread the request slots and the engines wake.
bool Repository_SetThreadId(Repository* repository, int thread_id);
// The application configuration (borrowed): "metafile.limitSize",
// "storage.*" defaults. Null clears it.
bool Repository_SetConfigHandle(Repository* repository, void* config);
// Copies the repository configuration; false (a configuration error,
// "Configuration dictionary missing repository") without "repository".
bool Repository_SetConfigDictionaryHandle(Repository* repository, void* config);
bool Repository_SetCertStoreHandle(Repository* repository, CertStoreInterface* store);
bool Repository_SetStallTime(Repository* repository, double seconds);
bool Repository_SetAuthenticateCallback(Repository* repository, void* user, RepositoryAuthenticateCallback callback);
bool Repository_SetStateFlagChangeCallback(Repository* repository, void* user,
                                           RepositoryStateFlagChangeCallback callback);
bool Repository_SetCatalogBuildCallback(Repository* repository, void* user, RepositoryCatalogBuildCallback callback);
bool Repository_SetLogCallback(Repository* repository, void* user, RepositoryLogCallback callback);
bool Repository_SetUseCatalog(Repository* repository, bool use);
bool Repository_SetUseDelta(Repository* repository, bool use);
bool Repository_SetUseMask(Repository* repository, bool use);
// Seeds the back-off generator (by default from getrandom).
bool Repository_SetSeed(Repository* repository, uint32_t seed);

// Actions. Turning Sync off shuts down both engines and both cleanups,
// turning Erase off both cleanups.
bool Repository_SetActive(Repository* repository, bool active);
bool Repository_SetRefresh(Repository* repository, bool refresh);
bool Repository_SetSync(Repository* repository, bool sync);
bool Repository_SetErase(Repository* repository, bool erase);
// Once only: Shutdown set, every other action cleared, storages shut down.
bool Repository_Shutdown(Repository* repository);
bool Repository_Process(Repository* repository);
// Clears the error record and the delta failures, the meters' counters and
// the timers.
bool Repository_Reset(Repository* repository);

// Queries.
uint32_t Repository_GetActionFlags(Repository* repository);
uint32_t Repository_GetStateFlags(Repository* repository);
// Each out-pointer may be null.
bool Repository_GetLastError(Repository* repository, int* source, int* index, int* type, int* code, int* code_ex);
int32_t Repository_GetErrorCount(Repository* repository);
// The remote metafile's id, else the catalog's, else the alias's, else the
// configured one; null when none is known.
const char* Repository_GetRemoteId(Repository* repository);
int32_t Repository_GetPendingRequests(Repository* repository);
bool Repository_IsCopyComplete(Repository* repository);
bool Repository_IsApplyComplete(Repository* repository);
bool Repository_IsCleanupComplete(Repository* repository);
bool Repository_GetApply(Repository* repository);
bool Repository_GetCleanup(Repository* repository);
// Shutdown set and neither alive nor a machine bit left.
bool Repository_IsShutdown(Repository* repository);
core::MeterRW* Repository_LocalGetMeterRW(Repository* repository);
core::MeterRW* Repository_RemoteGetMeterRW(Repository* repository);
int32_t Repository_RemoteGetIdentifierCount(Repository* repository, const char* identifier);
const char* Repository_TranslateSource(int source);
// The cause of the local failure that holds the sync (a full disk, a
// read-only, missing or forbidden folder: RepositoryPolicy_LocalCause's
// words), with the storage's folder in *path (may be null); null while no
// local failure holds it, that is while nothing failed to be written since
// the engine last completed a piece or a file.
const char* Repository_GetLocalFault(Repository* repository, std::string* path);
// Whether the last sync or erase ended at once because another program
// held the content folder's lock ("lockWait" false).
bool Repository_IsLockRefused(Repository* repository);
// The status record (keys documented in repository-dump.cpp).
bool Repository_Dump(Repository* repository, void* dictionary);
bool Repository_Log(Repository* repository, const char* format, ...) __attribute__((format(printf, 2, 3)));
bool Repository_VerboseLog(Repository* repository, const char* format, ...) __attribute__((format(printf, 2, 3)));

// Script class "QVR.Repository": one method, "setActive" {"active"}; the
// change is queued to the owner thread with a reference. False for any
// other method or a missing or mistyped argument.
bool Repository_Invoke(void* object, void* arguments, void* result);
