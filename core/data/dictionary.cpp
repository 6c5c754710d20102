// Dictionary containers: life, settings, callback slots and the change
// reports that travel up the tree.
#include <cstring>
#include <new>

#include "core/data/dictionary-internal.h"
#include "core/data/dictionary-slab.h"
#include "core/text/str.h"

using namespace core::dictionary;

// The one empty value that getters returning a reference can give for an item that does not exist,
// as Dictionary_GetStringByPath does.
const std::optional<std::string> DictionaryItem::kNullOpt;

namespace core::dictionary {
namespace {

// Null stays null, so "no text" survives the copy. The caller owns the result and releases it with
// MEMORY_FREE.
char* CopyText(const char* text) {
  if (text == nullptr) return nullptr;
  const size_t size = std::strlen(text) + 1;
  char* copy = static_cast<char*>(MEMORY_ALLOC(size, 0));
  std::memcpy(copy, text, size);
  return copy;
}

// A container in zero-filled storage: a root's own block or a child's from
// its root's slabs.
DictionaryStruct* ConstructContainer(void* block) {
  // Only the tag, the count and the function table are set here. Links, callback slots and
  // settings count on the storage having been zeroed, so both callers have to pass cleared memory.
  auto* container = new (block) DictionaryStruct;
  container->header.tag = kDictionaryTag;
  container->header.count = 1;
  container->vtbl = &kDictionaryVtbl;
  return container;
}

void FreeRoot(DictionaryStruct* root) {
  // Must come first: items given back from here on are no longer put on a free list, as their
  // slabs are about to go.
  SlabReleasing(root);
  DropDeferred(root);
  DestroyItems(root);
  // Only after DestroyItems, because the items and child containers live in these slabs and
  // SlabGive still reads the root's slab record.
  SlabRelease(root);
  MEMORY_FREE(root->log_identifier);
  root->header.tag = 0;
  MEMORY_FREE(root);
}

// The delete function that Dictionary_Create stores in the header of a root. It also clears the
// caller's handle.
bool DeleteRoot(void** location) {
  CHECK_POINTER(location);
  CHECK_DICTIONARY(*location);
  FreeRoot(AsContainer(*location));
  *location = nullptr;
  return true;
}

// Visits the container and each ancestor, with the item of that level on the
// way up: `item` itself, then the owning item of the level below.
template <typename Visit>
void ForEachLevel(DictionaryStruct* container, DictionaryItem* item, Visit visit) {
  // For item x in the child of item p of a root, the visits are (child, x) and then (root, p). The
  // parent links are read after each visit, so a callback must leave the chain above it intact.
  DictionaryStruct* level = container;
  DictionaryItem* level_item = item;
  for (;;) {
    visit(level, level_item);
    if (level->parent == nullptr || level->parent_item == nullptr) break;
    level_item = level->parent_item;
    level = level->parent;
  }
}

// Calls the slot's function, cast to its type, at the container and each
// ancestor that has one, with the path of `item` relative to that level.
// The path buffer lives in a frame of its own, set up only when a level has
// a callback: most trees have none, and a changed value is a hot path.
template <typename Function, typename... Args>
[[gnu::noinline]] void Call(const CallbackBase& callback, DictionaryStruct* container, DictionaryItem* item,
                            DictionaryStruct* level, DictionaryItem* level_item, Args... args) {
  char path[kDictionaryPathSize];
  // The result needs no check: `level` comes from walking up from `container`, so it is always met
  // on the way.
  Dictionary_ItemGetPath(container, item, level, path, sizeof path);
  // The slot holds an untyped pointer, so `Function` must be the very type under which the setter
  // of that slot accepted it. The Raise functions below keep slot and type paired.
  reinterpret_cast<Function>(callback.function_ptr)(level, level_item, callback.user_ptr, path, args...);
}

// The member pointer selects one kind of event, and the same slot is then examined at every level.
// A callback on a root thus hears of changes in the whole tree, each with a path relative to that
// root.
template <typename Function, typename... Args>
void Raise(CallbackBase DictionaryStruct::*slot, DictionaryStruct* container, DictionaryItem* item,
           Args... args) {
  ForEachLevel(container, item, [&](DictionaryStruct* level, DictionaryItem* level_item) {
    const CallbackBase& callback = level->*slot;
    if (callback.function_ptr != nullptr) Call<Function>(callback, container, item, level, level_item, args...);
  });
}

}  // namespace

// The container without a parent owns the slabs of the whole tree, so taking and giving back
// storage starts with this walk.
DictionaryStruct* Root(DictionaryStruct* container) {
  while (container->parent != nullptr) container = container->parent;
  return container;
}

// Sets only the links from the child upwards; storing the result in the item's `child` is left to
// the caller. Settings are copied once, so a later change on the holder does not reach children
// that already exist. Callbacks are not copied, because Raise finds them on the ancestors.
DictionaryStruct* CreateChild(DictionaryStruct* holder, DictionaryItem* item) {
  DictionaryStruct* child = ConstructContainer(SlabTakeContainer(Root(holder)));
  std::memcpy(child->header.id, holder->header.id, sizeof child->header.id);
  child->compare = holder->compare;
  child->private_keys = holder->private_keys;
  child->allow_duplicates = holder->allow_duplicates;
  // A copy of its own, since every container frees its identifier when it is destroyed.
  child->log_identifier = CopyText(holder->log_identifier);
  child->parent = holder;
  child->parent_item = item;
  return child;
}

// No reference count is consulted: a child ends together with its item, and handles to it become
// stale. The root is looked up first, while the child's parent link can still be read.
void DestroyChild(DictionaryStruct* child) {
  DictionaryStruct* root = Root(child);
  DropDeferred(child);
  DestroyItems(child);
  MEMORY_FREE(child->log_identifier);
  SlabGiveContainer(root, child);
}

// Destroys depth first, children before the item that owns them, without raising the removed
// callback.
void DestroyItems(DictionaryStruct* container) {
  DictionaryStruct* root = Root(container);
  DictionaryItem* item = container->first;
  while (item != nullptr) {
    // Read before the item is given back, because its storage may then be freed or reused for a
    // free-list link.
    DictionaryItem* next = item->next;
    if (item->child != nullptr) DestroyChild(item->child);
    item->tag = 0;
    // Called by hand because the item was built in slab storage, which SlabGive takes back without
    // running a destructor.
    item->~DictionaryItem();
    SlabGive(root, item);
    item = next;
  }
  // Leaves a valid empty container, which Dictionary_Reset relies on for further use.
  container->first = container->last = nullptr;
  container->count = 0;
}

// The path in the report is built from the item's key or index and its container's parents, so the
// item must still be intact when this is called.
void RaiseRemoved(DictionaryStruct* container, DictionaryItem* item) {
  Raise<DictionaryItemRemovedCallback>(&DictionaryStruct::removed, container, item);
}

// `old_key` is null when the item has no former key to report, as in RaiseIndexShift.
void RaiseKeyChanged(DictionaryStruct* container, DictionaryItem* item, const char* old_key) {
  Raise<DictionaryItemKeyChangedCallback>(&DictionaryStruct::key_changed, container, item, old_key);
}

void RaiseValueChanged(DictionaryStruct* container, DictionaryItem* item, const char* old_value, int old_length) {
  Raise<DictionaryItemValueChangedCallback>(&DictionaryStruct::value_changed, container, item, old_value,
                                            old_length);
}

// Items of a list are addressed by index, so a shift renames every item from `from` to the end. If
// `from` is the third of five items, three reports follow; a null `from` gives none.
void RaiseIndexShift(DictionaryStruct* container, DictionaryItem* from) {
  if (container->parent_item == nullptr || container->parent_item->Type() != kDictionaryTypeList) return;
  // The root's slot decides for the whole tree: without a callback there, the shift is not
  // reported at any level.
  if (Root(container)->key_changed.function_ptr == nullptr) return;
  for (DictionaryItem* item = from; item != nullptr; item = item->next) RaiseKeyChanged(container, item, nullptr);
}

}  // namespace core::dictionary

void* Dictionary_Create() {
  // The root is a block of its own, not slab storage, and FreeRoot returns it with MEMORY_FREE.
  DictionaryStruct* container = ConstructContainer(MEMORY_ALLOC(sizeof(DictionaryStruct), kMemoryZeroFill));
  // Only a root gets a delete function here; a child goes through DestroyChild together with its
  // item.
  container->header.del = DeleteRoot;
  // These three defaults are the ones Dictionary_HandOver tests for, so a change here has to be
  // made there too.
  container->compare = String_Compare;
  container->private_keys = true;
  container->allow_duplicates = true;
  return container;
}

void* Dictionary_AddRef(void* dictionary) {
  CHECK_DICTIONARY(dictionary);
  return Class_AddRef(dictionary);
}

int Dictionary_Release(void** dictionary) {
  CHECK_POINTER(dictionary);
  CHECK_DICTIONARY(*dictionary);
  return Class_Release(dictionary);
}

// Takes over the caller's reference and clears its pointer. An unshared root with default settings
// and no callbacks is passed on as it is; anything else is merged into a new dictionary. Null
// gives null.
void* Dictionary_HandOver(void** dictionary) {
  CHECK_POINTER(dictionary);
  void* tree = *dictionary;
  *dictionary = nullptr;
  if (tree == nullptr) return nullptr;
  CHECK_DICTIONARY(tree);
  const DictionaryStruct* container = AsContainer(tree);
  // A count of 1 means that nobody else holds the tree. The acquire order keeps the reads of the
  // tree that follow from moving ahead of this check.
  const bool plain = container->parent == nullptr &&
                     __atomic_load_n(&container->header.count, __ATOMIC_ACQUIRE) == 1 &&
                     container->compare == String_Compare && container->private_keys && container->allow_duplicates &&
                     container->log_identifier == nullptr && container->print.print == nullptr &&
                     container->removed.function_ptr == nullptr && container->key_changed.function_ptr == nullptr &&
                     container->value_changed.function_ptr == nullptr;
  if (plain) return tree;
  void* copy = Dictionary_Create();
  Dictionary_Merge(copy, tree, kDictionaryMergeOverwrite);
  // Gives up only the caller's reference: with a count of 2, the other holder keeps the original
  // and the receiver gets the copy.
  Dictionary_Release(&tree);
  return copy;
}

bool Dictionary_SetCaseSensitive(void* dictionary, bool value) {
  CHECK_DICTIONARY(dictionary);
  // Affects this container alone; children made earlier keep the function they copied.
  AsContainer(dictionary)->compare = value ? String_Compare : String_CompareWithoutCase;
  return true;
}

bool Dictionary_GetCaseSensitive(void* dictionary) {
  CHECK_DICTIONARY(dictionary);
  return AsContainer(dictionary)->compare == String_Compare;
}

bool Dictionary_SetPrivateKeys(void* dictionary, bool value) {
  CHECK_DICTIONARY(dictionary);
  AsContainer(dictionary)->private_keys = value;
  return true;
}

bool Dictionary_GetPrivateKeys(void* dictionary) {
  CHECK_DICTIONARY(dictionary);
  return AsContainer(dictionary)->private_keys;
}

bool Dictionary_SetAllowDuplicates(void* dictionary, bool value) {
  CHECK_DICTIONARY(dictionary);
  // Only the flag changes; duplicates already present stay.
  AsContainer(dictionary)->allow_duplicates = value;
  return true;
}

bool Dictionary_GetAllowDuplicates(void* dictionary) {
  CHECK_DICTIONARY(dictionary);
  return AsContainer(dictionary)->allow_duplicates;
}

bool Dictionary_SetLogIdentifier(void* dictionary, const char* identifier) {
  CHECK_DICTIONARY(dictionary);
  DictionaryStruct* container = AsContainer(dictionary);
  // Copied before the old text is freed, so that passing the current identifier itself works. Null
  // removes the identifier.
  char* copy = CopyText(identifier);
  MEMORY_FREE(container->log_identifier);
  container->log_identifier = copy;
  // `suffix` shares the buffer of `log_identifier` and has to move with it, or it would point at
  // freed memory.
  container->print.suffix = copy;
  return true;
}

bool Dictionary_SetLogCallback(void* dictionary, void* user, DictionaryLogCallback function) {
  CHECK_DICTIONARY(dictionary);
  DictionaryStruct* container = AsContainer(dictionary);
  container->print.print_user = user;
  container->print.print = function;
  return true;
}

bool Dictionary_GetLogCallback(void* dictionary, void** user, DictionaryLogCallback* function) {
  CHECK_DICTIONARY(dictionary);
  CHECK_POINTER(user);
  CHECK_POINTER(function);
  DictionaryStruct* container = AsContainer(dictionary);
  *user = container->print.print_user;
  *function = container->print.print;
  // The outputs are filled in either case; false tells that no function is set.
  return *function != nullptr;
}

namespace {

bool SetSlot(void* dictionary, CallbackBase DictionaryStruct::*slot, void* user, void* function) {
  CHECK_DICTIONARY(dictionary);
  // Clearing the function also drops the user pointer, so an empty slot keeps no stale one.
  return CallbackBase_SetReal(&(AsContainer(dictionary)->*slot), false, function != nullptr ? user : nullptr,
                              function);
}

template <typename Function>
bool GetSlot(void* dictionary, CallbackBase DictionaryStruct::*slot, void** user, Function* function) {
  CHECK_DICTIONARY(dictionary);
  CHECK_POINTER(user);
  CHECK_POINTER(function);
  // The slot stores a plain pointer, so it is fetched untyped and then cast to the type of the
  // caller's slot.
  void* stored = nullptr;
  const bool set = CallbackBase_GetReal(&(AsContainer(dictionary)->*slot), user, &stored);
  *function = reinterpret_cast<Function>(stored);
  return set;
}

}  // namespace

// The function type here must stay the one RaiseRemoved casts back to; the key and value setters
// below are tied to their Raise functions in the same way.
bool Dictionary_SetItemRemoveCallback(void* dictionary, void* user, DictionaryItemRemovedCallback function) {
  return SetSlot(dictionary, &DictionaryStruct::removed, user, reinterpret_cast<void*>(function));
}

bool Dictionary_GetItemRemoveCallback(void* dictionary, void** user, DictionaryItemRemovedCallback* function) {
  return GetSlot(dictionary, &DictionaryStruct::removed, user, function);
}

bool Dictionary_SetItemKeyChangeCallback(void* dictionary, void* user, DictionaryItemKeyChangedCallback function) {
  return SetSlot(dictionary, &DictionaryStruct::key_changed, user, reinterpret_cast<void*>(function));
}

bool Dictionary_GetItemKeyChangeCallback(void* dictionary, void** user,
                                         DictionaryItemKeyChangedCallback* function) {
  return GetSlot(dictionary, &DictionaryStruct::key_changed, user, function);
}

bool Dictionary_SetItemValueChangeCallback(void* dictionary, void* user,
                                           DictionaryItemValueChangedCallback function) {
  return SetSlot(dictionary, &DictionaryStruct::value_changed, user, reinterpret_cast<void*>(function));
}

bool Dictionary_GetItemValueChangeCallback(void* dictionary, void** user,
                                           DictionaryItemValueChangedCallback* function) {
  return GetSlot(dictionary, &DictionaryStruct::value_changed, user, function);
}

// Either output may be null when it is not wanted. The pointers carry no added reference, and a
// root gives null for both and the result false.
bool Dictionary_GetParent(void* dictionary, void** parent, void** parent_item) {
  CHECK_DICTIONARY(dictionary);
  DictionaryStruct* container = AsContainer(dictionary);
  if (parent != nullptr) *parent = container->parent;
  if (parent_item != nullptr) *parent_item = container->parent_item;
  return container->parent != nullptr && container->parent_item != nullptr;
}

int Dictionary_ItemGetCount(void* dictionary) {
  CHECK_DICTIONARY(dictionary);
  return static_cast<int>(AsContainer(dictionary)->count);
}

bool Dictionary_IsEmpty(void* dictionary) {
  CHECK_DICTIONARY(dictionary);
  return AsContainer(dictionary)->count == 0;
}

// Steps over a wrapper: a root whose single item has no key but has a child gives that child.
// Anything else comes back unchanged. The child is still owned by the root, so the root must be
// kept and is the one to release.
void* Dictionary_SkipRootContainer(void* dictionary) {
  CHECK_DICTIONARY(dictionary);
  DictionaryStruct* container = AsContainer(dictionary);
  if (container->parent != nullptr || container->count != 1) return container;
  // The count of 1 just tested guarantees that there is a first item.
  DictionaryItem* only = container->first;
  if (only->key.has_value() || only->child == nullptr) return container;
  return only->child;
}

bool Dictionary_Reset(void* dictionary) {
  CHECK_DICTIONARY(dictionary);
  // Settings, callbacks and the root's slabs remain, so the handle stays usable and new items can
  // reuse the storage.
  DestroyItems(AsContainer(dictionary));
  return true;
}

void Dictionary_ReservedEntry(void* dictionary) {}
