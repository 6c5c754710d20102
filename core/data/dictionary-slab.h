// Item storage of a Dictionary tree: items come from slabs owned by the
// tree's root and go back to its free list, so building and dropping a large
// document costs one allocation per slab instead of one per item. The slabs
// are freed with the root.
//
// A freed item keeps a zero tag, so a call with a stale item handle still
// stops at the class check. Under AddressSanitizer each item is a block of
// its own, so that a use after free is still seen.
//
// No lock: like the tree, used from one thread at a time.
#pragma once

struct DictionaryStruct;
struct DictionaryItem;

namespace core::dictionary {

struct ItemSlab;

// Raw storage for one item of the tree `root` (constructed by the caller).
void* SlabTake(DictionaryStruct* root);
// Storage of a destroyed item (its tag already zero) back to `root`'s slabs.
void SlabGive(DictionaryStruct* root, DictionaryItem* item);
// The root is being destroyed: items given back from now on are not kept.
void SlabReleasing(DictionaryStruct* root);
// Frees every slab of the root; its items must be destroyed already.
void SlabRelease(DictionaryStruct* root);

}  // namespace core::dictionary
