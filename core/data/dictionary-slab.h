// Storage of a Dictionary tree: its items and its child containers come from
// slabs owned by the tree's root and go back to the root's free lists, so
// building and dropping a large document costs one allocation per slab
// instead of one per item or container. The slabs are freed with the root.
//
// A freed item or container keeps a zero tag, so a call with a stale handle
// still stops at the class check. Under AddressSanitizer each one is a block
// of its own, so that a use after free is still seen.
//
// No lock: like the tree, used from one thread at a time.
#pragma once

struct DictionaryStruct;
struct DictionaryItem;

namespace core::dictionary {

struct ItemSlab;

// Raw storage for one item of the tree `root` (constructed by the caller).
void* SlabTake(DictionaryStruct* root);
// Storage of a destroyed item back to `root`'s slabs.
void SlabGive(DictionaryStruct* root, DictionaryItem* item);
// Zero-filled storage for one child container of the tree `root`.
void* SlabTakeContainer(DictionaryStruct* root);
// Storage of a destroyed child container back to `root`'s slabs.
void SlabGiveContainer(DictionaryStruct* root, DictionaryStruct* container);
// The root is being destroyed: storage given back from now on is not kept.
void SlabReleasing(DictionaryStruct* root);
// Frees every slab of the root; its items and children must be destroyed
// already.
void SlabRelease(DictionaryStruct* root);

}  // namespace core::dictionary
