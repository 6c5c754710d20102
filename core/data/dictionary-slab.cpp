#include "core/data/dictionary-slab.h"

#include <algorithm>
#include <cstddef>

#include "core/data/dictionary-internal.h"
#include "core/runtime/sanitizers.h"

namespace core::dictionary {
namespace {

constexpr bool kSlabs = !kAddressSanitizer;

// Slabs double from 32 items up to 4096, so a small tree stays small.
constexpr size_t kFirstSlabItems = 32;
constexpr size_t kLargestSlabItems = 4096;

// A freed item: the tag stays at offset 0 (zero), the link follows it.
struct FreeItem {
  uint32_t tag;
  FreeItem* next;
};
static_assert(sizeof(FreeItem) <= sizeof(DictionaryItem));
static_assert(offsetof(DictionaryItem, tag) == 0);

struct Slab {
  Slab* older;
  size_t items;
  alignas(DictionaryItem) unsigned char storage[1];  // `items` items follow
};

}  // namespace

struct ItemSlab {
  Slab* newest = nullptr;
  size_t used = 0;  // items handed out from `newest`, freed ones included
  FreeItem* free = nullptr;
  bool releasing = false;  // the root is going: storage is not kept for reuse
};

void* SlabTake(DictionaryStruct* root) {
  if (!kSlabs) return MEMORY_ALLOC(sizeof(DictionaryItem), 0);
  if (root->slab == nullptr) root->slab = new (MEMORY_ALLOC(sizeof(ItemSlab), kMemoryZeroFill)) ItemSlab;
  ItemSlab* slabs = root->slab;
  if (FreeItem* item = slabs->free) {
    slabs->free = item->next;
    return item;
  }
  if (slabs->newest == nullptr || slabs->used == slabs->newest->items) {
    const size_t items = slabs->newest == nullptr ? kFirstSlabItems : std::min(2 * slabs->newest->items, kLargestSlabItems);
    auto* slab = static_cast<Slab*>(MEMORY_ALLOC(offsetof(Slab, storage) + items * sizeof(DictionaryItem), 0));
    slab->older = slabs->newest;
    slab->items = items;
    slabs->newest = slab;
    slabs->used = 0;
  }
  return slabs->newest->storage + sizeof(DictionaryItem) * slabs->used++;
}

void SlabGive(DictionaryStruct* root, DictionaryItem* item) {
  if (!kSlabs) {
    MEMORY_FREE(item);
    return;
  }
  auto* freed = reinterpret_cast<FreeItem*>(item);
  freed->tag = 0;
  if (root->slab->releasing) return;
  freed->next = root->slab->free;
  root->slab->free = freed;
}

void SlabReleasing(DictionaryStruct* root) {
  if (root->slab != nullptr) root->slab->releasing = true;
}

void SlabRelease(DictionaryStruct* root) {
  ItemSlab* slabs = root->slab;
  if (slabs == nullptr) return;
  for (Slab* slab = slabs->newest; slab != nullptr;) {
    Slab* older = slab->older;
    MEMORY_FREE(slab);
    slab = older;
  }
  slabs->~ItemSlab();
  MEMORY_FREE(slabs);
  root->slab = nullptr;
}

}  // namespace core::dictionary
