// The storage object: one place that holds the content of a repository
// version, behind one back end (StorageInterface), and the chains of steps
// that turn each request into fetched or stored bytes: the back end's
// operation per file region, the piece header, decryption (with the
// password exchange through the credential broker), inflation, delta,
// padding and the digest check.
//
// Request contract: Storage_Get, _Put, _Erase, _FileErase, _FileComplete and
// _FilesComplete return true at once and end in exactly one callback, on the
// thread that owns the storage's event queue and never inside the call. Code 0 is
// success, 501 an operation the back end does not support, otherwise a web
// error code (959, 960, 962, 964, 979, 988, 989 Storage with a sub-code, or
// an HTTP status). The pending-request count covers a request from the call
// until after its callback; the error count grows by one per failed
// request. After Storage_Shutdown a request that had not failed yet ends
// with 989/1. A chain has at most one step running or pending; steps run on
// the storage's pool of 1 to 4 threads, except the first step of a Get from
// a network back end, which only claims a transfer and runs in the call, and
// the steps after one that a worker ended with CompleteHere, which run on
// that worker.
//
// The decryption password is kept under the storage's lock and never
// logged or dumped.
//
// Durability: a completed Put or FileComplete has handed its bytes and its
// rename to the system, not to the disk; a power cut may still lose them.
// Storage_Sync is what makes them durable, once for everything written so
// far, so that a sync pays it once and not once per file. A record that
// says a version is installed (the repository's local metafile, any record
// of the pending store) is written only after Storage_Sync of every
// storage it vouches for answered 0: data and names first, then the record
// (core/files/file-replace.h syncs its own data, its name and its folder).
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <vector>

#include "base/storage/storagerequest.h"
#include "core/aio/meter.h"
#include "core/runtime/callback.h"
#include "core/runtime/core-class.h"

struct EventQueue;
struct OffsetCache;
struct threadpool_s;

constexpr unsigned kStorageClassTag = 0xe9acbc51;
constexpr unsigned kStorageOperationsClassTag = 0x5c0a7e11;

// 989 sub-codes of the storage object.
constexpr int kStorageSubShutdown = 1;
constexpr int kStorageSubCancelled = 9;
// The storage's folder no longer stands at its configured path (moved or
// removed while it was written): what was written is not where it belongs.
constexpr int kStorageSubMoved = 10;
// The code of an operation a back end does not support.
constexpr int kStorageUnsupported = 501;

// 989 sub-codes of faults that no retry mends: the file system of the
// storage's place cannot hold a file of the tree as its metafile has it
// (Storage_SetUnfit). The operation that met one fails with its system
// error as any other; the owner ends the run on the record.
constexpr int kStorageSubNameTooLong = 11;    // ENAMETOOLONG
constexpr int kStorageSubNameRefused = 12;    // EINVAL, EILSEQ, ENOENT for a name in a folder that stands
constexpr int kStorageSubLinkRefused = 13;    // a symbolic link: EPERM, ENOSYS, EOPNOTSUPP
constexpr int kStorageSubFileTooLarge = 14;   // EFBIG
constexpr int kStorageSubNameCollision = 15;  // two names of the tree are one file there (letter case folded)

namespace base {
class Storage;
class StorageOperations;
struct ChainOps;
// The chain as a back end sees it.
using StorageOperation = StorageOperations;
}  // namespace base

// Completion of every request: (chain, user, request or null, code, sub-code).
using StorageCallback = bool (*)(base::StorageOperations* chain, void* user, StorageRequest* request, int code,
                                 int sub_code);
// Asked on the owner thread to fill a delta request's source; it must end
// the operation with Complete.
using StorageDeltaSourceCallback = bool (*)(base::StorageOperations* chain, void* user, StorageRequest* request,
                                            base::StorageOperation* operation);
// One log line (printf-style format).
using StorageLogCallback = bool (*)(void* user, const char* format, ...);

// What a back end is, declared in its table: the chains and the copy
// engine test these bits, never the table's name.
enum StorageAbility : uint32_t {
  // Get only hands the transfer to its owner and the web pool
  // (base/storage/storagehttp-requests.h): a host's connections carry it.
  kStorageAbilityNetwork = 0x1,
  // Keeps whole pieces as a piece server sends them, each with its piece
  // header (base/storage/storagerequest.h).
  kStorageAbilityPieces = 0x2,
  // Reads and writes files on this machine.
  kStorageAbilityLocal = 0x4,
};

// The back-end table; every entry but SetActive, Sync, FileIsComplete and
// FilesComplete must be filled (abilities may be none).
struct StorageInterface {
  const char* name;
  uint32_t abilities;
  void* (*Create)();
  bool (*Delete)(void** handle);
  bool (*SetLogCallback)(void* handle, void* user, StorageLogCallback log);
  bool (*Configure)(void* handle, base::Storage* storage, void* config, void* storage_config, int* out_flags);
  bool (*Shutdown)(void* handle, base::Storage* storage);
  bool (*SetActive)(void* handle, base::Storage* storage, bool active);
  bool (*Dump)(void* handle, base::Storage* storage, void* dictionary);
  void (*Get)(void* handle, StorageRequest* request, StorageRequestMember* member, base::StorageOperation* operation);
  void (*Put)(void* handle, StorageRequest* request, StorageRequestMember* member, base::StorageOperation* operation);
  void (*Erase)(void* handle, MetaFile* metafile, int32_t piece_index, base::StorageOperation* operation);
  void (*FileErase)(void* handle, const base::FileListMember* file, base::StorageOperation* operation);
  void (*FileComplete)(void* handle, const base::FileListMember* file, base::StorageOperation* operation);
  // Makes what the back end wrote durable and checks that its place is
  // still the one it writes to; on the calling thread, after its requests
  // have ended. Code 0, or an error code with its sub-code. Null for back
  // ends that keep nothing on this machine.
  int (*Sync)(void* handle, base::Storage* storage, int* sub_code);
  // Whether a FileComplete of the file would answer 0 with nothing left to
  // do, because the back end completed the file itself since its last
  // Configure (a piece streamed into place completes its files); any
  // thread, no I/O, never blocking on a transfer. Null: never so.
  bool (*FileIsComplete)(void* handle, const base::FileListMember* file);
  // Completes, on the calling thread (the storage's pool), what it can of
  // the `count` files from `files` on, each as FileComplete would, and
  // leaves any other as it was: FileIsComplete says which it completed.
  // Null: files are completed one request at a time only.
  void (*FilesComplete)(void* handle, const base::FileListMember* files, size_t count);
  // Puts one member of a piece rebuilt from a delta (Storage_PutChanged)
  // over the version its source run was read from, writing only what
  // differs. Null: such pieces are put as any other.
  void (*PutChanged)(void* handle, StorageRequest* request, StorageRequestMember* member,
                     base::StorageOperation* operation);
};

// Bit 1 of Configure's out-flags: the storage's directory is missing or empty.
constexpr int kStorageConfigureEmpty = 0x2;

namespace base {

class StorageOperations {
 public:
  // Resumes the chain after an asynchronous step: from any thread, exactly
  // once per step. Called by the step itself on the pool thread running it
  // (a back end that did the work at once), the chain goes on there when
  // the step returns rather than being queued again.
  void Complete(int code, int sub_code);
  // The same, but the chain's remaining steps run on the calling thread
  // before the call returns (the callback is still queued on the owner's
  // queue): for a worker that already holds the request and whose
  // remaining steps are light, so that the chain's end costs no hand-over
  // to the storage's pool. Never from the main or the owner thread.
  void CompleteHere(int code, int sub_code);
  Storage* GetStorage() const { return storage_; }
  // A step answers synchronously (its outcome) or kPending (it will call
  // Complete).
  static constexpr int kPending = -1;
  StorageRequest* GetRequest() const { return request_; }

 private:
  friend struct ChainOps;
  StorageOperations() = default;

  struct Step {
    std::function<int(StorageOperations*, int* sub_code)> run;
  };

  ClassStruct header_{};
  Storage* storage_ = nullptr;
  StorageRequest* request_ = nullptr;
  std::vector<Step> steps_;
  size_t next_ = 0;
  void* user_ = nullptr;
  StorageCallback callback_ = nullptr;
  std::atomic<int> references_{1};
  bool finished_ = false;
  int code_ = 0;
  int sub_code_ = 0;
  // On the storage's waiting list, observing "Challenge"/"Response".
  bool waiting_ = false;
};

class Storage {
 public:
  Storage();
  // Deletes the back end, waits for the pool to become idle, drops queued
  // events and frees the chains that never ended.
  ~Storage();
  Storage(const Storage&) = delete;
  Storage& operator=(const Storage&) = delete;

  // Sets the last-I/O time to now; back ends call it on every transferred
  // block and every erase.
  void ResetIOTime();
  // Ends every chain waiting for a password with 989/1.
  void ChallengeShutdown();
  // Expands a path or address format with the piece keys "targetIndex",
  // "targetDigest", "targetInfoHash" (each a percent-encoded URL segment
  // when `address`, else one safe path component, or nothing when it
  // cannot be one) and "sourceInfoHash" (left unexpanded without
  // `source_id`).
  static std::string Expand(const char* format, MetaFile* metafile, int32_t piece_index, const char* source_id,
                            bool address);

  ClassStruct header{};

  // The fields below belong to base/storage/; callers use the functions.
  const StorageInterface* table_ = nullptr;
  void* backend_ = nullptr;
  std::shared_mutex lock_;  // password
  core::MeterRW meters_;
  std::atomic<uint32_t> flags_{0};
  std::atomic<int32_t> errors_{0};
  std::atomic<int32_t> pending_{0};
  std::string identifier_;
  std::string password_;
  CallbackBase delta_source_{};
  // Set on every block by the web thread and the stream workers: no lock.
  std::atomic<double> io_time_{0};
  std::atomic<bool> shutdown_{false};
  std::mutex chains_lock_;
  std::list<StorageOperations*> chains_;
  std::mutex waiting_lock_;
  std::list<StorageOperations*> waiting_;
  threadpool_s* pool_ = nullptr;
  EventQueue* queue_ = nullptr;
  void* log_user_ = nullptr;
  StorageLogCallback log_ = nullptr;
  std::mutex unfit_lock_;
  int unfit_ = 0;
  std::string unfit_text_;
};

}  // namespace base

// Reads "type" and "flags" (see storage.cpp), installs the back end and
// runs its Configure. False, with a log line, for a missing "type", a
// "flags" item of another type, or the back end's refusal.
bool Storage_Configure(base::Storage* storage, void* config, void* storage_config, int* out_flags);
// The table name a "type" word selects: "StorageFile", "StorageFilePiece",
// "StorageHTTP", else "StorageHTTPPiece".
const char* Storage_TypeInterfaceName(const char* type);
// The flags a storage configuration gives; false for a "flags" item of
// another type (its type number in *item_type).
bool Storage_ReadFlags(void* storage_config, const char* type, uint32_t* flags, int* item_type);
// Installs a table (null: none); fatal for a table with an entry missing.
bool Storage_SetInterface(base::Storage* storage, const StorageInterface* table);
bool Storage_HasInterface(base::Storage* storage);
const StorageInterface* Storage_GetInterface(base::Storage* storage);
// True when the storage has a back end and it declares every bit of
// `abilities` (StorageAbility).
bool Storage_HasAbilities(base::Storage* storage, uint32_t abilities);
void* Storage_GetInterfaceHandle(base::Storage* storage);
bool Storage_SetFlags(base::Storage* storage, uint32_t flags);
uint32_t Storage_GetFlags(base::Storage* storage);
core::MeterRW* Storage_GetMeterRW(base::Storage* storage);
int32_t Storage_GetErrorCount(base::Storage* storage);
bool Storage_DecrementErrorCount(base::Storage* storage);
int32_t Storage_GetPendingRequests(base::Storage* storage);
double Storage_GetIOTime(base::Storage* storage);
const char* Storage_GetIdentifier(base::Storage* storage);
bool Storage_SetIdentifier(base::Storage* storage, const char* identifier);
bool Storage_SetLogCallback(base::Storage* storage, void* user, StorageLogCallback log);
bool Storage_Log(base::Storage* storage, const char* format, ...) __attribute__((format(printf, 2, 3)));
bool Storage_SetDeltaSourceCallback(base::Storage* storage, void* user, StorageDeltaSourceCallback callback);
// The owner thread's queue, on which every callback runs (null: the main
// thread's).
bool Storage_SetEventQueue(base::Storage* storage, EventQueue* queue);
bool Storage_SetActive(base::Storage* storage, bool active);
bool Storage_Shutdown(base::Storage* storage);
bool Storage_IsShutdown(base::Storage* storage);
// Deletes the back end, forgets the table, the password and the unfit record.
bool Storage_Reset(base::Storage* storage);
// Records, once per configuration (the first stays), that the file system
// of the storage's place cannot hold a file of the tree: `sub_code` one of
// the unfit sub-codes above, `text` a sentence naming the file (or files)
// and the cause, which is logged. Any thread.
void Storage_SetUnfit(base::Storage* storage, int sub_code, const std::string& text);
// The unfit record's sub-code (0: none) and its sentence in *text (may be
// null). Any thread.
int Storage_GetUnfit(base::Storage* storage, std::string* text);
// The cause of an unfit sub-code as a name ("NameTooLong", "NameRefused",
// "LinkRefused", "FileTooLarge", "NameCollision"); null for other codes.
const char* Storage_UnfitName(int sub_code);
bool Storage_Dump(base::Storage* storage, void* dictionary);
// The decryption password (the old one is overwritten in memory).
bool Storage_SetPassword(base::Storage* storage, const char* password);

// Requests. Get and Put are fatal without a table.
bool Storage_Get(base::Storage* storage, StorageRequest* request, OffsetCache* cache, void* user, StorageCallback callback);
bool Storage_Put(base::Storage* storage, StorageRequest* request, void* user, StorageCallback callback);
// As Storage_Put, for a piece rebuilt from a delta
// (StorageRequest_GetRebuiltFrom) whose source run this storage holds: each
// member goes through the back end's PutChanged, which writes only what
// differs from the source run (a "file" storage: base/storage/storagefile.h).
// Fatal for a request that was not rebuilt, or a back end without PutChanged.
bool Storage_PutChanged(base::Storage* storage, StorageRequest* request, void* user, StorageCallback callback);
bool Storage_Erase(base::Storage* storage, MetaFile* metafile, int32_t piece_index, void* user, StorageCallback callback);
bool Storage_FileErase(base::Storage* storage, const base::FileListMember* file, void* user, StorageCallback callback);
bool Storage_FileComplete(base::Storage* storage, const base::FileListMember* file, void* user, StorageCallback callback);
// Many files in one request (the back end's FilesComplete, 0 at once
// without one): those it completed, FileIsComplete then says; each other
// is for a FileComplete of its own, whose answer says why it is not
// complete. The files stay the caller's until the callback.
bool Storage_FilesComplete(base::Storage* storage, const base::FileListMember* files, size_t count, void* user,
                           StorageCallback callback);
// Whether the file's completion is already done (the back end's
// FileIsComplete), so that a caller may count it without a request; any
// thread, at once. False without a table or where the back end cannot say.
bool Storage_FileIsComplete(base::Storage* storage, const base::FileListMember* file);
// Makes everything the storage wrote durable (the back end's Sync), on the
// calling thread; may take as long as the disk needs. 0 without a back end
// or one with nothing to sync; else the error code (964 with the system
// error, 989 with kStorageSubMoved) and *sub_code.
int Storage_Sync(base::Storage* storage, int* sub_code);



// The "file" back end (base/storage/storagefile.h).
extern const StorageInterface kStorageFileInterface;
