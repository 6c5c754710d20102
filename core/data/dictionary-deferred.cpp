// Deferred content: containers whose items are made on first look, shared
// by the copies and merges that carry them until then.
#include <atomic>
#include <mutex>

#include "core/data/dictionary-internal.h"

using namespace core::dictionary;

namespace core::dictionary {

// One user's content and the containers holding it.
struct Deferred {
  const DictionaryDeferredFunctions* functions;
  void* user;
  std::atomic<int> holders;
};

namespace {

// Making content is rare and short; one lock for every tree keeps two
// readers of one container from making it twice or reading it half made.
std::recursive_mutex& FillLock() {
  static std::recursive_mutex lock;
  return lock;
}

void Release(Deferred* deferred) {
  if (deferred->holders.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
  deferred->functions->release(deferred->user);
  delete deferred;
}

}  // namespace

DictionaryStruct* FillDeferred(DictionaryStruct* container) {
  std::lock_guard<std::recursive_mutex> hold(FillLock());
  Deferred* deferred = container->deferred.load(std::memory_order_relaxed);
  if (deferred == nullptr) return container;
  void* made = Dictionary_Create();
  DictionaryStruct* scratch = AsContainer(made);
  scratch->compare = container->compare;
  scratch->private_keys = container->private_keys;
  scratch->allow_duplicates = container->allow_duplicates;
  deferred->functions->fill(deferred->user, made);
  if (scratch->first != nullptr) CopyItems(container, scratch->first, false);
  Dictionary_Release(&made);
  container->deferred.store(nullptr, std::memory_order_release);
  Release(deferred);
  return container;
}

void DropDeferred(DictionaryStruct* container) {
  if (container->deferred.load(std::memory_order_acquire) == nullptr) return;
  if (Deferred* deferred = container->deferred.exchange(nullptr, std::memory_order_acq_rel)) Release(deferred);
}

bool ShareDeferred(DictionaryStruct* target, DictionaryStruct* source, int flags) {
  Deferred* from = source->deferred.load(std::memory_order_acquire);
  if (from == nullptr || (flags & kDictionaryMergeSkipPrivate) != 0) return false;
  Deferred* held = target->deferred.load(std::memory_order_acquire);
  if (held == from) return true;
  if (held == nullptr ? target->first != nullptr
                      : (flags & kDictionaryMergeOverwrite) == 0 || held->functions != from->functions ||
                            !from->functions->covers(from->user, held->user))
    return false;
  from->holders.fetch_add(1, std::memory_order_relaxed);
  target->deferred.store(from, std::memory_order_release);
  if (held != nullptr) Release(held);
  return true;
}

}  // namespace core::dictionary

bool Dictionary_Defer(void* dictionary, const DictionaryDeferredFunctions* functions, void* user) {
  CHECK_CLASS(dictionary, kDictionaryTag);
  CHECK_POINTER(functions);
  DictionaryStruct* container = AsContainer(dictionary);
  DropDeferred(container);
  DestroyItems(container);
  container->deferred.store(new Deferred{functions, user, 1}, std::memory_order_release);
  return true;
}
