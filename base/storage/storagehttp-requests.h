// The request handling of the HTTP back ends ("httpPiece", "http"): a
// reused list of web requests, one per piece or region in flight, carried
// between three places:
//
//   any thread   Get queues a claim on the storage's event queue (on the
//                owner thread it claims at once);
//   owner        claims an idle request (an atomic idle mark), binds the
//                operation, asks the back end for the address and range,
//                and hands the put to the main thread;
//   main         enqueues and dequeues the web request in the web pool,
//                which delivers the body blocks and the end of the transfer
//                on this same thread; the end records the answer and
//                completes the operation there (a streamed body's end: on
//                the stream's worker), so the chain goes on on the pool
//                without waiting for the owner thread; the checks left to
//                a piece that landed in its target run on the worker
//                itself (StorageOperations::CompleteHere). The end of a whole
//                piece's transfer marks its request received first
//                (StorageRequest_MarkReceived), a Get clears the mark.
//
// Every put starts at byte 0 of its target: a transfer that was paused and
// put again never appends to the bytes of an earlier attempt. A body block
// lands only in the binding it was enqueued for, through a buffer position
// held from the first block to the end of the transfer (released before the
// operation completes); a streamed body completes it only once the
// stream's worker has taken its last block, and a stream cut off by a pause
// or a new put is dropped before anything else lands. Shutdown completes
// each busy operation with 989/1 only after the main thread has taken its
// web request out of the pool and no stream worker uses its request, so no
// block arrives after the completion.
//
// Pausing (SetActive false) takes busy transfers out of the pool and binds
// each busy request anew, so that the end of a paused transfer, wherever it
// is on its way, never completes the operation; resuming puts them again
// with a newly built address. Gets that arrive while paused are bound and
// wait for the resume.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/storage/storage-backend.h"
#include "base/storage/storage.h"
#include "core/core.h"
#include "core/data/dictionary.h"

namespace base::http {

// Where one put goes and how its answer lands, filled by the back end on
// the owner thread.
struct Target {
  std::string url;
  int64_t range_first = -1;  // no range when negative
  int64_t range_last = -1;
  int64_t limit = 0;          // the most body bytes accepted
  int32_t position = 0;       // buffer position of the body's first byte
  int32_t extra_length = 0;   // added to the content length on success
  // The answer is the request's whole content (a piece server's): it lands
  // as the request's body (StorageRequest_BodyBegin), or streams into the
  // request's target (StorageRequest_StreamBegin) behind a receive window.
  bool whole = false;
};

// False: nothing to fetch; the operation completes with 0.
using PrepareFunction = bool (*)(void* backend, StorageRequest* request, StorageRequestMember* member,
                                 Target* target);

struct Slot;
struct Shared;

class Requests {
 public:
  // Created on the owner thread (recorded as the owner). `name` names the
  // web requests.
  Requests(void* backend, const char* name, PrepareFunction prepare);
  // Runs Shutdown when it has not run.
  ~Requests();
  Requests(const Requests&) = delete;
  Requests& operator=(const Requests&) = delete;

  // The storage whose meter, queue and I/O time the transfers use; makes
  // the requests active.
  void Attach(base::Storage* storage);
  // Any thread: fetches the member (completes the operation once).
  void Get(StorageRequest* request, StorageRequestMember* member, base::StorageOperation* operation);
  // Owner thread.
  void SetActive(bool active);
  // Owner thread; later calls do nothing.
  void Shutdown();

  int last_error() const { return last_error_; }
  int last_sub_code() const { return last_sub_code_; }
  bool active() const { return active_; }
  int owner() const { return owner_; }

 private:
  friend struct Slot;
  static bool ClaimEvent(void* user, void* data);
  // Owner thread: binds an idle request (or a new one) and puts it.
  void ClaimNow(StorageRequest* request, StorageRequestMember* member, base::StorageOperation* operation);
  void Put(Slot* slot);
  void CheckOwner() const;

  void* backend_;
  std::string name_;
  PrepareFunction prepare_;
  int owner_;
  bool active_ = false;
  bool shut_ = false;
  // Set where a transfer ends (main thread or a stream's worker).
  std::atomic<int> last_error_{0};
  std::atomic<int> last_sub_code_{0};
  std::shared_ptr<Shared> shared_;
  // Operations between Get and their claim on the owner thread (under the
  // shared lock), so that a shutdown in between still ends each once.
  std::vector<base::StorageOperation*> pending_;
  std::deque<Slot*> slots_;
};

}  // namespace base::http

namespace base::http {

// The entries both HTTP back ends share, over a handle H as
// base/storage/storage-backend.h has it, with a `requests` member
// (Requests*) and `url`. Put, Erase, FileErase and FileComplete are not
// supported (501).
template <typename H>
struct Backend : BackendHandle<H> {
  using BackendHandle<H>::Self;
  static void* Create() {
    H* self = BackendHandle<H>::New();
    self->requests = new Requests(self, H::kRequestName, H::Prepare);
    return self;
  }
  // Shuts the transfers down (without storage), then frees the handle.
  static bool Delete(void** handle) {
    CHECK_POINTER(handle);
    delete Self(*handle)->requests;
    return BackendHandle<H>::Free(handle);
  }
  static bool Shutdown(void* handle, base::Storage*) {
    Self(handle)->requests->Shutdown();
    return true;
  }
  static bool SetActive(void* handle, base::Storage*, bool active) {
    Self(handle)->requests->SetActive(active);
    return true;
  }
  static bool Dump(void* handle, base::Storage*, void* dictionary) {
    H* self = Self(handle);
    Dictionary_SetIntByKey(dictionary, "lastError", self->requests->last_error());
    Dictionary_SetIntByKey(dictionary, "lastErrorEx", self->requests->last_sub_code());
    Dictionary_SetStringByKey(dictionary, "url", self->url.c_str());
    return true;
  }
  static void Put(void* handle, StorageRequest*, StorageRequestMember*, base::StorageOperation* operation) {
    Self(handle);
    operation->Complete(kStorageUnsupported, 0);
  }
  static void Erase(void* handle, MetaFile*, int32_t, base::StorageOperation* operation) {
    Self(handle);
    operation->Complete(kStorageUnsupported, 0);
  }
  static void FileOperation(void* handle, const base::FileListMember*, base::StorageOperation* operation) {
    Self(handle);
    operation->Complete(kStorageUnsupported, 0);
  }
  // The table, with the back end's own abilities (network and more),
  // Configure and Get.
  static constexpr StorageInterface Table(const char* name, uint32_t abilities,
                                          decltype(StorageInterface::Configure) configure,
                                          decltype(StorageInterface::Get) get) {
    return StorageInterface{
        .name = name,
        .abilities = kStorageAbilityNetwork | abilities,
        .Create = Create,
        .Delete = Delete,
        .SetLogCallback = BackendHandle<H>::SetLogCallback,
        .Configure = configure,
        .Shutdown = Shutdown,
        .SetActive = SetActive,
        .Dump = Dump,
        .Get = get,
        .Put = Put,
        .Erase = Erase,
        .FileErase = FileOperation,
        .FileComplete = FileOperation,
    };
  }
};

// The text at `path` of the application configuration, else at `key` of
// the storage configuration (either may be null); false when missing.
bool ReadConfigText(void* config, const char* path, void* storage_config, const char* key, std::string* out);

}  // namespace base::http
