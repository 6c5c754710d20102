// The interop registry: its life, and the instance table's insert, lookup
// and removal.
#include <memory>
#include <mutex>

#include "core/core.h"
#include "core/data/dictionary.h"
#include "core/threads/eventqueue.h"
#include "core/interop/interop-internal.h"
#include "core/runtime/log.h"
#include "core/notify/notification.h"

namespace core::impl {
namespace {

// Keeps one registry for the whole process and passes instance records through it. Insert files a
// record under its id, Find looks it up and may take a reference, and Remove unlinks it and frees
// it, or leaves the freeing to EndCall while calls are still running on it. The lock covers the
// table, not the call counter or the orphan mark. Interop_Remove empties the registry in a set
// order and then replaces it, so a reference from InteropRegistry must not be kept across that
// call.
constexpr size_t kInstanceBuckets = 320;

std::unique_ptr<Interop>& Slot() {
  static std::unique_ptr<Interop> registry = std::make_unique<Interop>();
  return registry;
}

}  // namespace

Interop::Interop() : verbose(Log_IsVerboseLevel("Interop", 6)) {
  instances.max_load_factor(1.0f);
  instances.rehash(kInstanceBuckets);
}

Interop::~Interop() = default;

Interop& InteropRegistry() { return *Slot(); }

// The new registry is built before the assignment destroys the old one, whose address is invalid
// from then on.
void InteropRebuild() { Slot() = std::make_unique<Interop>(); }

InteropInstance* Interop::Find(const char* id, bool add_ref) {
  if (id == nullptr || *id == '\0') return nullptr;
  std::shared_lock guard(lock);
  auto found = instances.find(std::string(id));
  if (found == instances.end()) return nullptr;
  InteropInstance* instance = found->second;
  int32_t count = instance->count.load(std::memory_order_acquire);
  // Without add_ref nothing holds the record once the lock is released; the pointer lasts only
  // until a pass on the main thread removes it.
  if (!add_ref) return count > 0 ? instance : nullptr;
  // Never brings a dead record back to life.
  while (count > 0) {
    // A failed exchange reloads count: if another thread drops it from 1 to 0 in between, the loop
    // ends and the answer is null.
    if (instance->count.compare_exchange_weak(count, count + 1)) return instance;
  }
  return nullptr;
}

InteropInstance* Interop::Insert(InteropInstance* instance) {
  std::unique_lock guard(lock);
  const size_t buckets = instances.bucket_count();
  auto [at, inserted] = instances.try_emplace(std::string(instance->id), instance);
  // The id is taken: the caller gets the older record and still owns its own, which was neither
  // stored nor freed.
  if (!inserted) return at->second;
  // A rehash invalidates iterators, so the saved resume position is given up.
  if (instances.bucket_count() != buckets) has_resume_ = false;
  return instance;
}

void Interop::Remove(InteropInstance* instance) {
  {
    std::unique_lock guard(lock);
    auto found = instances.find(std::string(instance->id));
    // The id alone is not enough, as a different record may be filed under it.
    if (found != instances.end() && found->second == instance) {
      const bool was_resume = has_resume_ && resume_ == found;
      auto next = instances.erase(found);
      if (was_resume) resume_ = next;
      if (has_resume_ && resume_ == instances.end()) has_resume_ = false;
    }
  }
  if (instance->calls > 0) {
    instance->orphaned = true;
    return;
  }
  Destroy(instance);
}

void Interop::BeginCall(InteropInstance* instance) { ++instance->calls; }

void Interop::EndCall(InteropInstance* instance) {
  CHECK_CLASS(instance, kInteropInstanceClassTag);
  if (--instance->calls == 0 && instance->orphaned) Destroy(instance);
}

void Interop::Destroy(InteropInstance* instance) {
  CHECK_CLASS(instance, kInteropInstanceClassTag);
  if (instance->release != nullptr) instance->release(&instance->object);
  delete instance;
}

bool Interop::Schedule() {
  return EventQueue_AddProcess(nullptr, this, [](void*) {
    CHECK_MAIN_THREAD();
    return Interop_Process();
  });
}

}  // namespace core::impl

using core::impl::InteropRegistry;

bool Interop_Init() {
  InteropRegistry().writer.SetWritePrivatePrefix(false);
  return true;
}

bool Interop_SetConfigHandle(void* dictionary) {
  InteropRegistry().config = dictionary;
  return true;
}

bool Interop_SetVerbose(bool verbose) {
  InteropRegistry().verbose = verbose;
  return true;
}

bool Interop_Remove() {
  CHECK_MAIN_THREAD();
  core::impl::Interop& registry = InteropRegistry();
  EventQueue_RemoveInstance(nullptr, &registry);
  // Objects belong to their libraries: they go first, each released once.
  Interop_RemoveInstancesActiveInRequester(nullptr);
  registry.RemoveLibraries();
  for (InteropExecuteCallback* callback : registry.execute_callbacks) delete callback;
  registry.execute_callbacks.clear();
  for (InteropCallback* callback : registry.callbacks) {
    if (callback->count > 0) LOG_DEBUG("Interop - Callback not removed - Id %s (%d)", callback->id, callback->count);
    NotificationCenter_RemoveObservers(callback);
    delete callback;
  }
  registry.callbacks.clear();
  // Release gets the address of the loop's copy, so the queue still holds the old pointers until
  // it is cleared.
  for (void* event : registry.queue) Dictionary_Release(&event);
  registry.queue.clear();
  core::impl::InteropRebuild();
  return true;
}

bool Interop_GenerateInstanceId(char* buffer, int size) {
  if (size < 0) return false;
  return String_Guid(buffer, static_cast<size_t>(size));
}
