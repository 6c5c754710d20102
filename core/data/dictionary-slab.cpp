#include "core/data/dictionary-slab.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstring>

#include "core/data/dictionary-internal.h"
#include "core/runtime/sanitizers.h"

namespace core::dictionary {
namespace {

constexpr bool kSlabs = !kAddressSanitizer;

// Most trees are payloads of a few items that live for one notification:
// the first items live in the root's slab record itself, so a flat payload
// costs two allocations (its root and that record). The record and the
// first slabs stay under a kilobyte, within the allocator's quick size
// classes; slabs then double up to 4096 blocks.
constexpr size_t kInlineItemBlocks = 8;
constexpr size_t kFirstItemSlabBlocks = 16;
constexpr size_t kFirstContainerSlabBlocks = 4;
constexpr size_t kLargestSlabBlocks = 4096;

struct Slab {
  Slab* older;
  size_t blocks;
  alignas(std::max_align_t) unsigned char storage[1];  // `blocks` blocks follow
};

// The slabs of one record type. A freed block keeps its free-list link at
// `kLinkOffset`, clear of the record's tag, which stays zero so that the
// class checks still refuse a stale handle.
template <typename Record, size_t kLinkOffset, size_t kInlineBlocks, size_t kFirstSlabBlocks>
struct Pool {
  static_assert(kLinkOffset + sizeof(void*) <= sizeof(Record));
  Slab* newest = nullptr;
  size_t used = 0;  // blocks handed out from `newest`, freed ones included
  unsigned char* free = nullptr;
  size_t inline_used = 0;  // blocks handed out from `inline_blocks`
  alignas(std::max_align_t) std::array<unsigned char, kInlineBlocks * sizeof(Record)> inline_blocks;

  static unsigned char*& Link(unsigned char* block) { return *reinterpret_cast<unsigned char**>(block + kLinkOffset); }
  void* Take() {
    if (unsigned char* block = free) {
      free = Link(block);
      return block;
    }
    if (inline_used < kInlineBlocks) return inline_blocks.data() + sizeof(Record) * inline_used++;
    if (newest == nullptr || used == newest->blocks) {
      const size_t blocks = newest == nullptr ? kFirstSlabBlocks : std::min(2 * newest->blocks, kLargestSlabBlocks);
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
  Pool<DictionaryItem, sizeof(void*), kInlineItemBlocks, kFirstItemSlabBlocks> items;  // the link after the tag
  Pool<DictionaryStruct, 0, 0, kFirstContainerSlabBlocks> containers;                  // the link over the id text
  bool releasing = false;                     // the root is going: storage is not kept for reuse
};

static_assert(sizeof(ItemSlab) <= 1000, "the slab record stays within the allocator's quick size classes");

namespace {

ItemSlab* SlabsOf(DictionaryStruct* root) {
  // The members start as their initialisers say; the inline blocks need no
  // clearing.
  if (root->slab == nullptr) root->slab = new (MEMORY_ALLOC(sizeof(ItemSlab), 0)) ItemSlab;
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
