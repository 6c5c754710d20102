// Request chains: steps built per request, run on the storage's pool, the
// one callback on the owner's event queue, and the password exchange.
#include <strings.h>

#include <mutex>

#include "core/trust/challenge.h"
#include "base/storage/offsetcache.h"
#include "base/storage/storage-chains-internal.h"
#include "base/storage/storage.h"
#include "core/core.h"
#include "core/data/dictionary.h"
#include "core/notify/notification.h"
#include "core/runtime/time.h"
#include "core/threads/eventqueue.h"
#include "core/web/webget-errors.h"
#include "quorvex/threadpool.h"

namespace base {

namespace {

using Step = std::function<int(StorageOperations*, int*)>;

// The step a pool thread is running, and its outcome when the step ended
// its operation before returning (a back end that did its work at once on
// this thread): the chain then runs on here instead of being queued again,
// so a piece of many small files is one job rather than one per file.
struct RunningStep {
  StorageOperations* chain;
  // Set by TakeHere when the step ended inside its own call; Run then reads the two codes instead
  // of leaving the chain to another thread.
  bool done;
  int code;
  int sub_code;
};
// Null while this thread is not inside Run. Start does not set it, so a first step run by Start
// reports its outcome through MaybeComplete.
thread_local RunningStep* t_running = nullptr;

}  // namespace

// Everything that touches a chain's private fields.
struct ChainOps {
  static StorageOperations* Create(Storage* storage, StorageRequest* request, void* user, StorageCallback callback) {
    auto* chain = new StorageOperations();
    chain->header_ = ClassStruct(kStorageOperationsClassTag, nullptr);
    chain->storage_ = storage;
    chain->request_ = request;
    chain->user_ = user;
    chain->callback_ = callback;
    // Counted until Deliver has run the callback, so the count covers queued, running, waiting and
    // finished but undelivered chains.
    storage->pending_.fetch_add(1);
    std::lock_guard lock(storage->chains_lock_);
    // The place in this list stands for one reference, which Deliver drops, or FreeAll for a chain
    // that was never delivered.
    storage->chains_.push_back(chain);
    return chain;
  }

  static void Add(StorageOperations* chain, Step step) { chain->steps_.push_back({std::move(step)}); }

  static void Release(StorageOperations* chain) {
    // fetch_sub gives the value before the subtraction, so 1 means this was the last reference.
    if (chain->references_.fetch_sub(1) != 1) return;
    // Only a chain that went through a password exchange was tracked; the others have an empty id.
    if (chain->header_.id[0] != '\0') Class_UntrackInstance(&chain->header_);
    delete chain;
  }

  static void Queue(StorageOperations* chain) {
    // The reference belongs to the queued run and is dropped at the end of Run. It is taken before
    // queueing because a pool thread may run and finish the chain at once.
    chain->references_.fetch_add(1);
    threadpool_enqueue(chain->storage_->pool_, chain, Run);
  }

  // A new chain: its first step on the calling thread when it only hands
  // work on (`first_here`), else everything on the pool. A step that ends
  // at once queues the rest; the callback is queued on the owner's queue
  // either way, never called inside the request.
  static void Start(StorageOperations* chain, bool first_here) {
    if (!first_here) {
      Queue(chain);
      return;
    }
    // Held across the step: once it has handed its work on, the chain may
    // finish and be delivered on another thread before the step returns.
    chain->references_.fetch_add(1);
    int sub_code = 0;
    const int code = chain->steps_[0].run(chain, &sub_code);
    // A pending step gets no further look here, since another thread may already be moving the
    // chain on. Otherwise the outcome is recorded, and the remaining steps go to the pool.
    if (code != StorageOperations::kPending && !MaybeComplete(chain, code, sub_code)) Queue(chain);
    Release(chain);
  }

  // Runs steps in order on this thread until one is left pending or the chain is finished. Each
  // run owns one reference, taken by whoever started it, and drops it on the way out.
  static void Run(void* user) {
    auto* chain = static_cast<StorageOperations*>(user);
    while (true) {
      int sub_code = 0;
      RunningStep running{chain, false, 0, 0};
      // Runs can nest on one thread, when a step of one chain completes another through
      // CompleteHere. The outer record is put back after the step, so that each chain finds its
      // own.
      RunningStep* outer = t_running;
      t_running = &running;
      int code = chain->steps_[chain->next_].run(chain, &sub_code);
      t_running = outer;
      if (code == StorageOperations::kPending) {
        // Pending without an outcome means the operation ends later, perhaps on another thread
        // that is already running the next step. From here this run may only drop its reference.
        if (!running.done) break;
        code = running.code;
        sub_code = running.sub_code;
      }
      if (MaybeComplete(chain, code, sub_code)) break;
    }
    Release(chain);
  }

  // Whether the chain's step is running on this thread (its outcome is
  // then taken where the step returns).
  static bool TakeHere(StorageOperations* chain, int code, int sub_code) {
    RunningStep* running = t_running;
    // Refuses when no step is running here, when the running step belongs to another chain, or
    // when an outcome was already taken. The caller then records the outcome itself.
    if (running == nullptr || running->chain != chain || running->done) return false;
    running->done = true;
    running->code = code;
    running->sub_code = sub_code;
    return true;
  }

  // Records a step's outcome; true when the chain is finished (its callback
  // is then queued on the owner's queue).
  static bool MaybeComplete(StorageOperations* chain, int code, int sub_code) {
    Storage* storage = chain->storage_;
    if (code == 0) {
      storage->ResetIOTime();
      // A shutdown is noticed between steps: the step's success becomes a shutdown error and the
      // remaining steps never run.
      if (storage->shutdown_.load()) {
        code = kWebGetErrorStorage;
        // With three steps, next_ goes to 1 and 2 and the chain continues; at 3 it is finished
        // with code 0. A failed step skips all that follow it.
        sub_code = kStorageSubShutdown;
      } else if (++chain->next_ < chain->steps_.size()) {
        return false;
      }
    }
    chain->finished_ = true;
    chain->code_ = code;
    chain->sub_code_ = sub_code;
    if (code != 0) storage->errors_.fetch_add(1);
    StorageOperations* data = chain;
    // Filed under the chain as its instance, which lets FreeAll withdraw the event. Once it is
    // queued the owner thread may deliver and release the chain, so a caller without a reference
    // of its own must not touch the chain after true is returned.
    EventQueue_Add(storage->queue_, chain, &data, int(sizeof data), Deliver);
    return true;
  }

  // On the owner thread: the callback, then the chain goes. A chain that
  // finished well but is delivered after a shutdown ends as shut down: its
  // steps may run on where its transfer ended, ahead of the owner.
  static bool Deliver(void*, void* data) {
    StorageOperations* chain = *static_cast<StorageOperations**>(data);
    Storage* storage = chain->storage_;
    if (chain->code_ == 0 && storage->shutdown_.load()) {
      chain->code_ = kWebGetErrorStorage;
      chain->sub_code_ = kStorageSubShutdown;
      // MaybeComplete saw a success and counted no error, so the late change is counted here.
      storage->errors_.fetch_add(1);
    }
    // The callback runs while the chain is still listed and counted in pending_. The storage is
    // used again afterwards, so it must outlive the callback.
    if (chain->callback_ != nullptr)
      chain->callback_(chain, chain->user_, chain->request_, chain->code_, chain->sub_code_);
    {
      std::lock_guard lock(storage->chains_lock_);
      storage->chains_.remove(chain);
    }
    storage->pending_.fetch_sub(1);
    Release(chain);
    return true;
  }

  // The password exchange: the chain waits for "Challenge"/"Response".
  static void StartExchange(StorageOperations* chain, const std::string& failed) {
    Storage* storage = chain->storage_;
    {
      // Listed as waiting before anything is asked, because StopWaiting turns away an answer for a
      // chain that is not on the list. The added reference belongs to the waiting and is dropped
      // by whoever ends it.
      std::lock_guard lock(storage->waiting_lock_);
      storage->waiting_.push_back(chain);
      chain->waiting_ = true;
      chain->references_.fetch_add(1);
    }
    // A chain that asks again after another wrong password keeps the id it already has.
    if (chain->header_.id[0] == '\0') Class_TrackInstance(&chain->header_);
    // Observing starts before the request goes out, so an answer that comes at once is not missed.
    NotificationCenter_AddInstanceObserver("Challenge", "Response", chain->header_.id, chain, OnResponse);
    void* request = Dictionary_Create();
    Dictionary_SetStringByKey(request, "filter", "storagedecrypt");
    Dictionary_SetStringByKey(request, "host", storage->identifier_.c_str());
    // The broker compares it with its cached answer; it is never logged.
    Dictionary_SetStringByKey(request, "password", failed.c_str());
    Challenge_Request(request, chain->header_.id);
    Dictionary_Release(&request);
  }

  // Takes the chain off the waiting list; false when it was not on it.
  static bool StopWaiting(StorageOperations* chain) {
    Storage* storage = chain->storage_;
    {
      std::lock_guard lock(storage->waiting_lock_);
      // The flag is tested and cleared under the lock, so of an answer and a shutdown arriving
      // together only one gets true. That one must move the chain on and drop the waiting
      // reference.
      if (!chain->waiting_) return false;
      chain->waiting_ = false;
      storage->waiting_.remove(chain);
    }
    NotificationCenter_RemoveInstanceObserver("Challenge", "Response", chain->header_.id, chain, OnResponse);
    return true;
  }

  static bool OnResponse(void* user, const char*, const char*, const char*, void* dictionary) {
    auto* chain = static_cast<StorageOperations*>(user);
    // A shutdown already ended this exchange and dropped its reference, so nothing is left to do.
    if (!StopWaiting(chain)) return true;
    bool cancel = false;
    if (dictionary != nullptr) Dictionary_GetBooleanByKey(dictionary, "cancel", &cancel);
    if (cancel) {
      MaybeComplete(chain, kWebGetErrorStorage, kStorageSubCancelled);
    } else {
      // An answer without a password counts as an empty one, and the decryption step judges it
      // like any other.
      const char* password = nullptr;
      if (dictionary == nullptr || !Dictionary_GetStringPtrByKey(dictionary, "password", &password)) password = "";
      // Stored before the chain is queued, so that the repeated step reads the new password. The
      // step repeats because a pending step does not advance next_.
      Storage_SetPassword(chain->storage_, password);
      Queue(chain);  // the decryption step runs again
    }
    // Drops the waiting reference; a queued run or the chain list holds its own.
    Release(chain);
    return true;
  }

  static void ShutdownWaiting(Storage* storage) {
    // Takes one chain at a time and lets go of the lock in between, because StopWaiting takes it
    // itself. If an answer claims the chain first, the loop looks at the list again.
    while (true) {
      StorageOperations* chain = nullptr;
      {
        std::lock_guard lock(storage->waiting_lock_);
        if (storage->waiting_.empty()) return;
        chain = storage->waiting_.front();
      }
      if (StopWaiting(chain)) {
        // The chain ends through the normal path, so its owner still gets a callback, with the
        // shutdown code.
        MaybeComplete(chain, kWebGetErrorStorage, kStorageSubShutdown);
        Release(chain);
      }
    }
  }

  static void FreeAll(Storage* storage) {
    // No callback is made from here on. A waiting chain is in both lists and holds a reference for
    // each, so this loop drops the first and the next loop the second.
    std::list<StorageOperations*> waiting;
    {
      std::lock_guard lock(storage->waiting_lock_);
      waiting.swap(storage->waiting_);
    }
    for (StorageOperations* chain : waiting) {
      NotificationCenter_RemoveInstanceObserver("Challenge", "Response", chain->header_.id, chain, OnResponse);
      chain->waiting_ = false;
      Release(chain);
    }
    std::list<StorageOperations*> chains;
    {
      std::lock_guard lock(storage->chains_lock_);
      chains.swap(storage->chains_);
    }
    for (StorageOperations* chain : chains) {
      // A delivery still queued holds a pointer to the chain, so it is withdrawn before the chain
      // can be freed.
      EventQueue_RemoveInstance(storage->queue_, chain);
      Release(chain);
    }
  }
};

// Ends the current step from any thread. Inside the step's own call the outcome is only noted and
// Run goes on with it; elsewhere it is recorded and the remaining steps are queued on the pool.
void StorageOperations::Complete(int code, int sub_code) {
  if (ChainOps::TakeHere(this, code, sub_code)) return;
  if (!ChainOps::MaybeComplete(this, code, sub_code)) ChainOps::Queue(this);
}

// Differs from Complete in where the remaining steps run: on the calling thread, before this call
// returns. It therefore suits a thread that may spend time on decoding and verification.
void StorageOperations::CompleteHere(int code, int sub_code) {
  if (ChainOps::TakeHere(this, code, sub_code) || ChainOps::MaybeComplete(this, code, sub_code)) return;
  // The reference a queued run holds, dropped where the run ends.
  references_.fetch_add(1);
  ChainOps::Run(this);
}

void StorageChains::FreeAll(Storage* storage) { ChainOps::FreeAll(storage); }

void Storage::ChallengeShutdown() { ChainOps::ShutdownWaiting(this); }

}  // namespace base

namespace {

using base::ChainOps;
using base::Step;
using base::StorageOperations;

int DecryptStep(StorageOperations* chain, StorageRequest* request, int* sub_code) {
  base::Storage* storage = chain->GetStorage();
  std::string password;
  {
    // Copied under the lock, since an answer to another chain's exchange may replace the password
    // during decryption.
    std::shared_lock lock(storage->lock_);
    password = storage->password_;
  }
  const int outcome = StorageRequest_AESDecrypt(request, 256, password.data(), password.size());
  int code = 0;
  // After a shutdown no new exchange is started, as it could leave the chain waiting; the wrong
  // password is then reported as a shutdown.
  if (outcome == kAESDecryptWrongPassword && !storage->shutdown_.load()) {
    ChainOps::StartExchange(chain, password);
    code = StorageOperations::kPending;
  } else if (outcome != 0) {
    code = kWebGetErrorStorage;
    *sub_code = outcome == kAESDecryptWrongPassword ? kStorageSubShutdown : outcome;
  }
  // Wipes this step's own copy. explicit_bzero is used because the compiler may drop a plain
  // memset of memory that is not read again.
  explicit_bzero(password.data(), password.size());
  return code;
}

bool DeltaSourceEvent(void*, void* data) {
  StorageOperations* chain = *static_cast<StorageOperations**>(data);
  void* user = nullptr;
  void* function = nullptr;
  CallbackBase_GetReal(&chain->GetStorage()->delta_source_, &user, &function);
  // The step that queued this event returned pending, so the chain stands still until the
  // operation passed as the last argument is completed.
  reinterpret_cast<StorageDeltaSourceCallback>(function)(chain, user, chain->GetRequest(), chain);
  return true;
}

// The decoding steps of one request towards the layout `target`.
void AddTransforms(StorageOperations* chain, uint32_t target, StorageRequest* request) {
  base::Storage* storage = chain->GetStorage();
  // `target` names the layers the result shall have, and each decoding step is added only for a
  // layer that is not wanted. Decoding peels from the outside in: decrypt, decompress, apply the
  // delta, then settle the padding.
  if (!(target & kStorageRequestFlagAES256))
    ChainOps::Add(chain, [request](StorageOperations* c, int* sub) { return DecryptStep(c, request, sub); });
  if (!(target & kStorageRequestFlagGZip)) {
    ChainOps::Add(chain, [request](StorageOperations*, int* sub) {
      *sub = StorageRequest_GZipInflate(request);
      return *sub == 0 ? 0 : kWebGetErrorCompression;
    });
  }
  StorageRequest* delta = StorageRequest_GetDeltaRequestHandle(request);
  // The storage's flags are read when the chain is built. Whether this request really uses a delta
  // is known only later, so the step asks again when it runs.
  if (!(target & kStorageRequestFlagVCDiff) && delta != nullptr && (storage->flags_.load() & kStorageRequestFlagVCDiff)) {
    ChainOps::Add(chain, [request](StorageOperations* c, int* sub) {
      // Storage_Get sets the request's flags in an earlier step and leaves the vcdiff flag out
      // when the request does not allow it. Such a request passes here without asking for a
      // source.
      if (!StorageRequest_HasFlag(request, kStorageRequestFlagVCDiff)) return 0;
      void* function = nullptr;
      if (!CallbackBase_GetReal(&c->GetStorage()->delta_source_, nullptr, &function)) return kStorageUnsupported;
      StorageOperations* data = c;
      // The source callback belongs to the owner, so it is called from the owner's queue and not
      // on this pool thread.
      EventQueue_Add(c->GetStorage()->queue_, c, &data, int(sizeof data), DeltaSourceEvent);
      return StorageOperations::kPending;
    });
    // The delta is a request of its own with its own layers. It is decoded down to bare bytes,
    // target 0, after the source has been asked for and before the two are joined.
    AddTransforms(chain, 0, delta);
    ChainOps::Add(chain, [request](StorageOperations*, int*) {
      return StorageRequest_VCDiffInflate(request) ? 0 : kWebGetErrorVCDiff;
    });
  }
  // Exactly one of the two is added, so the piece ends with the padding the target asks for,
  // whatever it had before.
  if (target & kStorageRequestFlagPad) {
    ChainOps::Add(chain, [request](StorageOperations*, int*) { return StorageRequest_PadInflate(request); });
  } else {
    ChainOps::Add(chain, [request](StorageOperations*, int*) { return StorageRequest_PadDeflate(request); });
  }
  // Encoding goes in the reverse order of decoding, compression first and encryption last, so that
  // the decoding steps above can undo it.
  if (target & kStorageRequestFlagGZip)
    ChainOps::Add(chain, [request](StorageOperations*, int*) { return StorageRequest_GZipDeflate(request); });
  if (target & kStorageRequestFlagAES256)
    ChainOps::Add(chain, [request](StorageOperations*, int*) { return StorageRequest_AESEncrypt(request); });
}

base::Storage* Checked(base::Storage* storage) {
  CHECK_CLASS(storage, kStorageClassTag);
  return storage;
}

}  // namespace

bool Storage_Get(base::Storage* storage, StorageRequest* request, OffsetCache* cache, void* user,
                 StorageCallback callback) {
  auto* self = Checked(storage);
  CHECK_POINTER(self->table_);
  // A request may be fetched again after a failure, so what an earlier attempt left in it is
  // cleared before the new chain is built.
  StorageRequest_SetStorageHandle(request, self);
  StorageRequest_SetContentLength(request, 0);
  StorageRequest_ClearLanded(request);
  StorageRequest_ClearRebuilt(request);
  StorageOperations* chain = ChainOps::Create(self, request, user, callback);
  const bool pad = (self->flags_.load() & kStorageRequestFlagPad) != 0;
  std::vector<StorageRequestMember>& members = StorageRequest_MembersGet(request);
  // The members' Gets come first: the first step is one of them when any
  // member is not in the cache.
  bool first_is_get = false;
  for (size_t i = 0; i < members.size(); ++i) {
    StorageRequestMember& member = members[i];
    // Cleared on each attempt, since the later cache step skips members marked as cached.
    member.cached = false;
    if (cache != nullptr && member.length > 0) {
      // A hit is copied straight to the member's place in the request buffer, here on the calling
      // thread, and needs no step in the chain.
      uint8_t* at = StorageRequest_GetPointerAt(request, member.padded_position);
      int32_t cache_length = 0;
      const bool hit = OffsetCache_Get(cache, member.stream_offset, at, member.length, &cache_length);
      StorageRequest_ReleasePointer(request, &at);
      if (hit) {
        const int32_t member_length = member.length;
        // An offset must always stand for the same region. A different length means the cache was
        // filled from another layout, and the bytes could not be used.
        CHECK_ASSERT(cache_length == member_length, "Cache corrupted");
        member.cached = true;
        // No back end will report these bytes, so they are counted here. A member of 1000 bytes
        // with 24 of padding adds 1024 when the storage keeps padding, and 1000 when it does not.
        StorageRequest_AddContentLength(request, member.length + (pad ? member.padding_length : 0));
        continue;
      }
    }
    const StorageInterface* table = self->table_;
    void* backend = self->backend_;
    first_is_get = true;
    // Captures the member's index and looks the member up when the step runs, so no pointer into
    // the vector is held across steps.
    ChainOps::Add(chain, [table, backend, request, i](StorageOperations* c, int*) {
      table->Get(backend, request, &StorageRequest_MembersGet(request)[i], c);
      return StorageOperations::kPending;
    });
  }
  if (cache != nullptr) {
    // Runs after all Gets and before any transform, so the cache holds the bytes as the storage
    // gave them. A later hit passes through the same decoding as a fresh read.
    ChainOps::Add(chain, [cache, request](StorageOperations*, int*) {
      for (const StorageRequestMember& member : StorageRequest_MembersGet(request)) {
        // Members that came from the cache are already in it, and OffsetCache_Put does not accept
        // a length of 0.
        if (member.cached || member.length <= 0) continue;
        uint8_t* at = StorageRequest_GetPointerAt(request, member.padded_position);
        OffsetCache_Put(cache, member.stream_offset, at, member.length);
        StorageRequest_ReleasePointer(request, &at);
      }
      return 0;
    });
  }
  const bool piece_back_end = (self->table_->abilities & kStorageAbilityPieces) != 0;
  ChainOps::Add(chain, [piece_back_end, request](StorageOperations* c, int*) {
    // When a header is removed from the piece, the storage's general flags are not applied to the
    // request. Otherwise they describe the layers, and the following steps act on them.
    if (piece_back_end && StorageRequest_HeaderRemove(request)) return 0;
    uint32_t flags = c->GetStorage()->flags_.load();
    if (!StorageRequest_GetAllowVCDiff(request)) flags &= ~uint32_t(kStorageRequestFlagVCDiff);
    StorageRequest_SetFlags(request, flags);
    return 0;
  });
  MetaFile* metafile = StorageRequest_GetMetaFileHandle(request);
  CHECK_POINTER(metafile);
  // Padding is kept only when the piece hashes cover it, so the bytes have the hashed layout when
  // the next step verifies them.
  AddTransforms(chain, MetaFile_GetPieceList(metafile)->GetHashPadding() ? uint32_t(kStorageRequestFlagPad) : 0u, request);
  ChainOps::Add(chain, [request](StorageOperations* c, int*) {
    // Comes last because the hash is that of the decoded piece. A failure ends the chain with this
    // code, so the callback reports the piece as failed.
    const int code = StorageRequest_Verify(request);
    if (code != 0) Storage_Log(c->GetStorage(), "Piece failed verification (%d)", StorageRequest_GetIndexStart(request));
    return code;
  });
  // A network back end's Get only hands work on, so it may start on the calling thread. When each
  // member came from the cache, the first step would be real work and goes to the pool.
  ChainOps::Start(chain, first_is_get && (self->table_->abilities & kStorageAbilityNetwork) != 0);
  return true;
}

namespace {

// The transforms into the storage's form, then one back-end step per member.
using MemberPut = void (*)(void* handle, StorageRequest* request, StorageRequestMember* member,
                           base::StorageOperation* operation);
void PutChain(base::Storage* self, StorageRequest* request, void* user, StorageCallback callback, MemberPut put) {
  StorageRequest_SetStorageHandle(request, self);
  StorageOperations* chain = ChainOps::Create(self, request, user, callback);
  // The target is the storage's own set of flags, so the piece is decoded as far as needed and
  // then encoded into the form this storage keeps.
  AddTransforms(chain, self->flags_.load(), request);
  void* backend = self->backend_;
  for (size_t i = 0; i < StorageRequest_MembersGet(request).size(); ++i) {
    // The members are written one after another: each step waits for its back end, and the first
    // failure leaves the rest unwritten.
    ChainOps::Add(chain, [put, backend, request, i](StorageOperations* c, int*) {
      put(backend, request, &StorageRequest_MembersGet(request)[i], c);
      return StorageOperations::kPending;
    });
  }
  // The first steps are transforms that take computing time, so nothing runs on the calling
  // thread.
  ChainOps::Queue(chain);
}

}  // namespace

bool Storage_Put(base::Storage* storage, StorageRequest* request, void* user, StorageCallback callback) {
  auto* self = Checked(storage);
  CHECK_POINTER(self->table_);
  // A piece that landed in its target by streaming has no bytes to give
  // another storage.
  base::Storage* landed = StorageRequest_GetLanded(request);
  CHECK_ASSERT(landed == nullptr || landed == self, "A streamed piece put to another storage");
  PutChain(self, request, user, callback, self->table_->Put);
  return true;
}

bool Storage_PutChanged(base::Storage* storage, StorageRequest* request, void* user, StorageCallback callback) {
  auto* self = Checked(storage);
  CHECK_POINTER(self->table_);
  // Not every back end has this entry in its table; the caller must choose a storage that does.
  CHECK_ASSERT(self->table_->PutChanged != nullptr, "No put of changes (%s)", self->table_->name);
  // Storage_Get clears the rebuilt mark when it starts, so the mark must come from the request's
  // latest fetch.
  CHECK_ASSERT(StorageRequest_GetRebuiltFrom(request) != nullptr, "A put of changes of a piece not rebuilt");
  PutChain(self, request, user, callback, self->table_->PutChanged);
  return true;
}

namespace {

// A chain of one back-end step; without a table it ends with 501.
bool SingleStep(base::Storage* self, void* user, StorageCallback callback,
                std::function<void(const StorageInterface*, void*, StorageOperations*)> step) {
  // There is no request here, so the callback receives null in its place.
  StorageOperations* chain = ChainOps::Create(self, nullptr, user, callback);
  const StorageInterface* table = self->table_;
  void* backend = self->backend_;
  // The missing table is tested inside the step, so the error arrives through the callback like
  // any other, while the piece operations above check for a table at once.
  ChainOps::Add(chain, [table, backend, step](StorageOperations* c, int*) {
    if (table == nullptr) return kStorageUnsupported;
    step(table, backend, c);
    return StorageOperations::kPending;
  });
  ChainOps::Queue(chain);
  return true;
}

}  // namespace

bool Storage_Erase(base::Storage* storage, MetaFile* metafile, int32_t piece_index, void* user,
                   StorageCallback callback) {
  return SingleStep(Checked(storage), user, callback,
                    [metafile, piece_index](const StorageInterface* table, void* backend, StorageOperations* c) {
                      // The metafile is held only as a pointer until this runs on the pool, so the
                      // caller must keep it alive until the callback.
                      table->Erase(backend, metafile, piece_index, c);
                    });
}

bool Storage_FileErase(base::Storage* storage, const base::FileListMember* file, void* user,
                       StorageCallback callback) {
  return SingleStep(Checked(storage), user, callback,
                    [file](const StorageInterface* table, void* backend, StorageOperations* c) {
                      // `file` is not copied either and must stay valid until the callback.
                      table->FileErase(backend, file, c);
                    });
}

bool Storage_FileComplete(base::Storage* storage, const base::FileListMember* file, void* user,
                          StorageCallback callback) {
  return SingleStep(Checked(storage), user, callback,
                    [file](const StorageInterface* table, void* backend, StorageOperations* c) {
                      table->FileComplete(backend, file, c);
                    });
}

bool Storage_FilesComplete(base::Storage* storage, const base::FileListMember* files, size_t count, void* user,
                           StorageCallback callback) {
  return SingleStep(Checked(storage), user, callback,
                    [files, count](const StorageInterface* table, void* backend, StorageOperations* c) {
                      // The entry is optional, and a back end without it counts as successful.
                      if (table->FilesComplete != nullptr) table->FilesComplete(backend, files, count);
                      // The table's function gets no operation to complete, so the step completes
                      // itself. Run finds that outcome when the step returns and finishes the
                      // chain without queueing it again.
                      c->Complete(0, 0);
                    });
}
