// Web requests of the HTTP back ends, handed between the owner thread
// (binding and completion) and the main thread (the web pool).
#include "base/storage/storagehttp-requests.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <shared_mutex>
#include <vector>

#include "core/core.h"
#include "core/threads/eventqueue.h"
#include "core/threads/thread.h"
#include "core/web/webget-errors.h"
#include "core/web/webpool.h"
#include "core/web/webrequest.h"

namespace base::http {

// What the main thread and the owner share past the back end's life: the
// shut-down mark under its lock, so that no completion is posted once the
// owner has stopped listening. The transfers' bodies and ends take it
// shared, so that the web thread never waits for a piece finishing on a
// stream's worker; changes take it alone.
struct Shared {
  std::shared_mutex lock;
  bool shut = false;
  base::Storage* storage = nullptr;
  EventQueue* queue = nullptr;  // the storage's (owner's) queue
};

struct Slot final : core::WebRequest::Observer {
  Requests* requests = nullptr;
  std::shared_ptr<Shared> shared;

  // Owner side. The binding changes with every claim; the main thread
  // reads it (and the put's target) under the lock.
  std::atomic<int> idle{1};
  std::mutex lock;
  uint32_t binding = 0;
  Target target;
  StorageRequest* request = nullptr;
  StorageRequestMember* member = nullptr;
  base::StorageOperation* operation = nullptr;

  // Main side.
  core::WebRequest* web = nullptr;
  uint32_t enqueued = 0;  // the binding the transfer serves
  StorageRequest* filling = nullptr;
  Target filling_target;
  int64_t received = 0;
  uint8_t* held = nullptr;
  bool body = false;       // a body of `filling` is held
  bool streaming = false;  // `filling` streams into its target

  uint32_t Binding() {
    std::lock_guard guard(lock);
    return binding;
  }

  // Under `lock`: a new binding, so that nothing done for the last one
  // (a transfer's end, a body block) counts any more.
  void Rebind() {
    if (++binding == 0) binding = 1;
  }

  // Gives back what the transfer holds; a stream still coming is dropped.
  void Release() {
    if (held != nullptr) StorageRequest_ReleasePointer(filling, &held);
    if (body) StorageRequest_BodyEnd(filling);
    if (streaming) StorageRequest_StreamEnd(filling, nullptr);
    body = false;
    streaming = false;
  }

  // A stream takes no more while its worker is behind.
  bool ResponseBodyRoom(core::WebRequest*) override { return !streaming || StorageRequest_StreamRoom(filling); }

  std::optional<bool> ResponseBodyFill(core::WebRequest* request, const void* data, int length) override {
    if (enqueued != Binding()) return false;
    {
      std::shared_lock guard(shared->lock);
      if (shared->shut) return false;
      shared->storage->ResetIOTime();
    }
    if (received + length > filling_target.limit) {
      request->SetErrorCode(kWebGetErrorSizeLimit, 0);
      return false;
    }
    if (filling_target.whole) {
      if (!body && !streaming) {
        streaming = StorageRequest_StreamBegin(filling, [] { core::WebPool::Get().Wake(); });
        if (!streaming) body = StorageRequest_BodyBegin(filling, filling_target.position);
      }
      if (streaming) {
        StorageRequest_StreamWrite(filling, data, size_t(length));
      } else {
        StorageRequest_BodyWrite(filling, data, size_t(length));
      }
    } else {
      if (held == nullptr) held = StorageRequest_GetPointerAt(filling, filling_target.position);
      std::memcpy(held + received, data, size_t(length));
    }
    received += length;
    return true;
  }

  void RequestDone(core::WebRequest* request) override {
    if (enqueued != Binding()) {
      Release();
      return;
    }
    int code = 0;
    int sub_code = 0;
    request->GetErrorCode(&code, &sub_code);
    if (code == 0) {
      const int status = request->GetHttpCode();
      if (status != 0 && (status < 200 || status > 300)) {
        code = status;
      } else {
        StorageRequest_AddContentLength(filling, int32_t(received + filling_target.extra_length));
      }
    }
    // A whole piece's connection is free: the owner may put the next piece
    // on it while this one is still inflated, digested and written.
    if (filling_target.whole) StorageRequest_MarkReceived(filling);
    if (streaming) {
      // The transfer ends once the stream's worker took the last bytes,
      // there; the chain goes on there too when the piece landed, else on
      // the storage's pool.
      streaming = false;
      StorageRequest_StreamEnd(filling, [shared = shared, slot = this, binding = enqueued, code, sub_code] {
        Finish(*shared, slot, binding, code, sub_code, true);
      });
      Release();
      return;
    }
    Release();
    PostDone(code, sub_code);
  }

  void PostDone(int code, int sub_code) { Finish(*shared, this, enqueued, code, sub_code, false); }

  // The end of the transfer put for `binding`, on the thread that saw it
  // (the main thread, or a stream's worker): the operation completes from
  // here, and its chain goes on on the storage's pool, without a detour
  // through the owner thread. Under the shared lock (shared: the ends of
  // other transfers and the web thread's bodies go on meanwhile), so that
  // a shut-down (which frees the slot afterwards) waits; under the slot's
  // lock, so
  // that a pause or a new claim on the owner thread sees the slot either
  // still busy or already idle.
  //
  // On a stream's worker (`on_worker`), a piece that landed in its target
  // leaves its chain only checks of what the worker found: they run on
  // here, still under the shared lock, so that a shut-down never frees the
  // storage under them, and the piece reaches the owner without a pass
  // through the storage's pool.
  static void Finish(Shared& shared, Slot* slot, uint32_t binding, int code, int sub_code, bool on_worker) {
    base::StorageOperation* operation = nullptr;
    std::shared_lock guard(shared.lock);
    if (shared.shut) return;
    {
      std::lock_guard slot_guard(slot->lock);
      int expected = 0;
      if (binding != slot->binding || !slot->idle.compare_exchange_strong(expected, 1)) return;
      slot->requests->last_error_.store(code);
      slot->requests->last_sub_code_.store(sub_code);
      operation = slot->operation;
      slot->operation = nullptr;
    }
    if (on_worker && StorageRequest_GetLanded(operation->GetRequest()) != nullptr) {
      operation->CompleteHere(code, sub_code);
      return;
    }
    guard.unlock();
    operation->Complete(code, sub_code);
  }

  // Main thread: a fresh transfer from byte 0 for the binding.
  static bool EnqueueEvent(void* user, void* data) {
    auto* self = static_cast<Slot*>(user);
    uint32_t binding;
    std::memcpy(&binding, data, sizeof binding);
    {
      std::lock_guard guard(self->lock);
      if (binding != self->binding) return true;
      self->filling_target = self->target;
      if (self->web != nullptr) self->web->Dequeue();
      self->Release();
      self->filling = self->request;
    }
    if (self->web == nullptr) {
      self->web = core::WebRequest::Create(self->requests->name_.c_str(), self, nullptr);
      self->web->network_meter().SetParent(Storage_GetMeterRW(self->shared->storage));
    }
    core::WebRequest* web = self->web;
    self->enqueued = binding;
    self->received = 0;
    web->Reset(true);
    web->limit_body_size_ = self->filling_target.limit;
    web->report_error_ = false;
    web->SetUrl(self->filling_target.url.c_str());
    web->SetByteRange(self->filling_target.range_first, self->filling_target.range_last);
    if (!web->Enqueue()) {
      int code = 0;
      int sub_code = 0;
      if (!web->GetErrorCode(&code, &sub_code) || code == 0) code = kWebGetErrorNetwork;
      self->PostDone(code, sub_code);
    }
    return true;
  }

  // Main thread: the paused transfer leaves the pool.
  static bool DequeueEvent(void* user, void* data) {
    auto* self = static_cast<Slot*>(user);
    uint32_t binding;
    std::memcpy(&binding, data, sizeof binding);
    if (binding != self->enqueued || self->web == nullptr) return true;
    self->web->Dequeue();
    self->Release();
    self->enqueued = 0;
    return true;
  }

  // Main thread: the transfer leaves the pool for good; only then does a
  // busy operation end (989/1). Frees the slot.
  static bool ShutdownEvent(void* user, void*) {
    auto* self = static_cast<Slot*>(user);
    if (self->web != nullptr) {
      self->web->SetObserver(nullptr);
      self->web->Dequeue();
      self->web->network_meter().SetParent(nullptr);
      delete self->web;
    }
    self->Release();
    base::StorageOperation* operation = self->idle.load() == 0 ? self->operation : nullptr;
    // A stream's worker may still take the last transfer's bytes.
    if (operation != nullptr && self->filling != nullptr) StorageRequest_StreamSettle(self->filling);
    delete self;
    if (operation != nullptr) operation->Complete(kWebGetErrorStorage, kStorageSubShutdown);
    return true;
  }
};

namespace {

struct Claim {
  StorageRequest* request;
  StorageRequestMember* member;
  base::StorageOperation* operation;
};

}  // namespace

Requests::Requests(void* backend, const char* name, PrepareFunction prepare)
    : backend_(backend), name_(name), prepare_(prepare), owner_(Thread_GetCurrentId()),
      shared_(std::make_shared<Shared>()) {}

Requests::~Requests() { Shutdown(); }

void Requests::CheckOwner() const {
  const int current = Thread_GetCurrentId();
  if (current != owner_) DEBUG_ABORT("Thread assertion failed (%d vs. %d)", current, owner_);
}

void Requests::Attach(base::Storage* storage) {
  std::lock_guard guard(shared_->lock);
  shared_->storage = storage;
  shared_->queue = storage->queue_;
  active_ = true;
}

void Requests::Get(StorageRequest* request, StorageRequestMember* member, base::StorageOperation* operation) {
  const Claim claim{request, member, operation};
  StorageRequest_ClearReceived(request);
  {
    std::lock_guard guard(shared_->lock);
    if (shared_->shut || shared_->storage == nullptr) {
      operation->Complete(kWebGetErrorStorage, kStorageSubShutdown);
      return;
    }
    // On the owner thread the claim is made at once.
    if (Thread_GetCurrentId() != owner_) {
      pending_.push_back(operation);
      EventQueue_Add(shared_->queue, this, &claim, int(sizeof claim), ClaimEvent);
      return;
    }
  }
  ClaimNow(claim.request, claim.member, claim.operation);
}

bool Requests::ClaimEvent(void* user, void* data) {
  auto* self = static_cast<Requests*>(user);
  Claim claim;
  std::memcpy(&claim, data, sizeof claim);
  {
    std::lock_guard guard(self->shared_->lock);
    std::erase(self->pending_, claim.operation);
  }
  self->ClaimNow(claim.request, claim.member, claim.operation);
  return true;
}

void Requests::ClaimNow(StorageRequest* request, StorageRequestMember* member, base::StorageOperation* operation) {
  Slot* slot = nullptr;
  for (Slot* candidate : slots_) {
    int expected = 1;
    if (candidate->idle.compare_exchange_strong(expected, 0)) {
      slot = candidate;
      break;
    }
  }
  if (slot == nullptr) {
    slot = new Slot();
    slot->requests = this;
    slot->shared = shared_;
    slot->idle.store(0);
    slots_.push_back(slot);
  }
  {
    std::lock_guard guard(slot->lock);
    slot->Rebind();
    slot->request = request;
    slot->member = member;
    slot->operation = operation;
  }
  if (active_) Put(slot);
}

void Requests::Put(Slot* slot) {
  CheckOwner();
  Target target;
  if (!prepare_(backend_, slot->request, slot->member, &target)) {
    base::StorageOperation* operation = slot->operation;
    slot->operation = nullptr;
    slot->idle.store(1);
    operation->Complete(0, 0);
    return;
  }
  uint32_t binding;
  {
    std::lock_guard guard(slot->lock);
    slot->target = std::move(target);
    binding = slot->binding;
  }
  EventQueue_Add(nullptr, slot, &binding, int(sizeof binding), Slot::EnqueueEvent);
}

void Requests::SetActive(bool active) {
  CheckOwner();
  if (active == active_ || shut_) return;
  active_ = active;
  for (Slot* slot : slots_) {
    if (active) {
      if (slot->idle.load() == 0) Put(slot);
      continue;
    }
    // The paused transfer's end may still come: from the main thread
    // before it dequeues the transfer, or from a stream's worker. It is
    // for the old binding and never completes the operation, which only
    // the transfer put on resuming does. A transfer that ended before
    // this left the slot idle.
    uint32_t binding;
    {
      std::lock_guard guard(slot->lock);
      if (slot->idle.load() != 0) continue;
      binding = slot->binding;
      slot->Rebind();
    }
    EventQueue_RemoveInstance(nullptr, slot);
    EventQueue_Add(nullptr, slot, &binding, int(sizeof binding), Slot::DequeueEvent);
  }
}

void Requests::Shutdown() {
  if (shut_) return;
  shut_ = true;
  active_ = false;
  std::vector<base::StorageOperation*> claims;
  {
    std::lock_guard guard(shared_->lock);
    shared_->shut = true;
    claims.swap(pending_);
    // Never attached: nothing was queued anywhere.
    if (shared_->storage == nullptr) return;
  }
  EventQueue_RemoveInstance(shared_->queue, this);
  for (Slot* slot : slots_) {
    EventQueue_RemoveInstance(shared_->queue, slot);
    EventQueue_RemoveInstance(nullptr, slot);
    EventQueue_Add(nullptr, slot, nullptr, 0, Slot::ShutdownEvent);
  }
  slots_.clear();
  for (base::StorageOperation* operation : claims) operation->Complete(kWebGetErrorStorage, kStorageSubShutdown);
}

}  // namespace base::http

bool base::http::ReadConfigText(void* config, const char* path, void* storage_config, const char* key,
                                std::string* out) {
  const char* text = nullptr;
  if ((path != nullptr && config != nullptr && Dictionary_GetStringPtrByPath(config, path, &text)) ||
      (key != nullptr && storage_config != nullptr && Dictionary_GetStringPtrByKey(storage_config, key, &text))) {
    *out = text;
    return true;
  }
  return false;
}
