#include "core/data/dictionary-slab.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "core/data/dictionary-internal.h"
#include "core/runtime/sanitizers.h"

namespace core::dictionary {
namespace {

constexpr bool kSlabs = !kAddressSanitizer;

// Slabs double up to 4096 blocks. The first ones are small enough (under a
// kilobyte) for the allocator's quick size classes: most trees are payloads
// of a few items that live for one notification.
constexpr size_t kFirstItemBlocks = 8;
constexpr size_t kFirstContainerBlocks = 4;
constexpr size_t kLargestSlabBlocks = 4096;

struct Slab {
  Slab* older;
  size_t blocks;
  alignas(std::max_align_t) unsigned char storage[1];  // `blocks` blocks follow
};

// The slabs of one record type. A freed block keeps its free-list link at
// `kLinkOffset`, clear of the record's tag, which stays zero so that the
// class checks still refuse a stale handle.
template <typename Record, size_t kLinkOffset, size_t kFirstBlocks>
struct Pool {
  static_assert(kLinkOffset + sizeof(void*) <= sizeof(Record));
  Slab* newest = nullptr;
  size_t used = 0;  // blocks handed out from `newest`, freed ones included
  unsigned char* free = nullptr;

  static unsigned char*& Link(unsigned char* block) { return *reinterpret_cast<unsigned char**>(block + kLinkOffset); }
  void* Take() {
    if (unsigned char* block = free) {
      free = Link(block);
      return block;
    }
    if (newest == nullptr || used == newest->blocks) {
      const size_t blocks = newest == nullptr ? kFirstBlocks : std::min(2 * newest->blocks, kLargestSlabBlocks);
      auto* slab = static_cast<Slab*>(MEMORY_ALLOC(offsetof(Slab, storage) + blocks * sizeof(Record), 0));
      slab->older = newest;
      slab->blocks = blocks;
      newest = slab;
      used = 0;
    }
    return newest->storage + sizeof(Record) * used++;
  }
  void Give(void* record) {
    auto* block = static_cast<unsigned char*>(record);
    Link(block) = free;
    free = block;
  }
  void Release() {
    for (Slab* slab = newest; slab != nullptr;) {
      Slab* older = slab->older;
      MEMORY_FREE(slab);
      slab = older;
    }
  }
};

static_assert(offsetof(DictionaryItem, tag) == 0);
static_assert(offsetof(DictionaryStruct, header) == 0 && offsetof(ClassStruct, tag) >= sizeof(void*));

}  // namespace

struct ItemSlab {
  Pool<DictionaryItem, sizeof(void*), kFirstItemBlocks> items;  // the link after the tag
  Pool<DictionaryStruct, 0, kFirstContainerBlocks> containers;   // the link over the id text
  bool releasing = false;                     // the root is going: storage is not kept for reuse
};

namespace {

ItemSlab* SlabsOf(DictionaryStruct* root) {
  if (root->slab == nullptr) root->slab = new (MEMORY_ALLOC(sizeof(ItemSlab), kMemoryZeroFill)) ItemSlab;
  return root->slab;
}

}  // namespace

void* SlabTake(DictionaryStruct* root) {
  if (!kSlabs) return MEMORY_ALLOC(sizeof(DictionaryItem), 0);
  return SlabsOf(root)->items.Take();
}

void SlabGive(DictionaryStruct* root, DictionaryItem* item) {
  if (!kSlabs) {
    MEMORY_FREE(item);
    return;
  }
  item->tag = 0;
  if (!root->slab->releasing) root->slab->items.Give(item);
}

void* SlabTakeContainer(DictionaryStruct* root) {
  if (!kSlabs) return MEMORY_ALLOC(sizeof(DictionaryStruct), kMemoryZeroFill);
  void* block = SlabsOf(root)->containers.Take();
  std::memset(block, 0, sizeof(DictionaryStruct));
  return block;
}

void SlabGiveContainer(DictionaryStruct* root, DictionaryStruct* container) {
  if (!kSlabs) {
    MEMORY_FREE(container);
    return;
  }
  container->header.tag = 0;
  if (!root->slab->releasing) root->slab->containers.Give(container);
}

void SlabReleasing(DictionaryStruct* root) {
  if (root->slab != nullptr) root->slab->releasing = true;
}

void SlabRelease(DictionaryStruct* root) {
  ItemSlab* slabs = root->slab;
  if (slabs == nullptr) return;
  slabs->items.Release();
  slabs->containers.Release();
  slabs->~ItemSlab();
  MEMORY_FREE(slabs);
  root->slab = nullptr;
}

}  // namespace core::dictionary
