// Merging one tree over another and synchronising a target with a source.
#include <memory>
#include <string_view>
#include <unordered_map>

#include "core/data/dictionary-internal.h"

using namespace core::dictionary;

namespace core::dictionary {

// Appends copies to the end of `to`, keeping the source order and leaving items already there in
// place.
void CopyItems(DictionaryStruct* to, DictionaryItem* first, bool one) {
  for (DictionaryItem* item = first; item != nullptr; item = one ? nullptr : item->next) {
    DictionaryItem* copy = InsertItem(to, to->last, nullptr, 0);
    copy->key = item->key;
    copy->type_flags = item->type_flags;
    copy->value = item->value;
    if (item->child != nullptr) {
      copy->child = CreateChild(to, copy);
      // The setting goes along with the item flags because the private flag counts only where
      // private_keys is on.
      copy->child->private_keys = item->child->private_keys;
      // If ShareDeferred answers true, the items are not copied here. Otherwise the child level is
      // copied whole, since `one` limits the outermost level only.
      if (!ShareDeferred(copy->child, item->child, 0)) CopyItems(copy->child, item->child->first, false);
    }
  }
}

}  // namespace core::dictionary

namespace {

const char* KeyOf(const DictionaryItem* item) { return item->key.has_value() ? item->key->c_str() : nullptr; }

size_t KeyLength(const DictionaryItem* item) { return item->key.has_value() ? item->key->size() : 0; }

// The flag alone doesn't make an item private; its container must have private_keys on as well.
bool IsPrivateIn(const DictionaryStruct* container, const DictionaryItem* item) {
  return (item->type_flags & kDictionaryItemPrivate) != 0 && container->private_keys;
}

void SetPrivate(DictionaryItem* item, bool value) {
  item->type_flags = value ? (item->type_flags | kDictionaryItemPrivate) : (item->type_flags & ~kDictionaryItemPrivate);
}

void MergeLevel(DictionaryStruct* target, DictionaryStruct* source, DictionaryItem* first, int flags);

// The first target item of each stored key, for merges of many keyed items
// into an exact-key container, where a walk per key would make the merge
// quadratic: in the target's items, and in the items the merge adds (so a
// merge into an empty container is a copy, not a search). Answers as
// FindByKey does.
class KeyIndex {
 public:
  // Worth building from this many source items.
  static constexpr uint64_t kMinimumItems = 16;

  static bool Fits(const DictionaryStruct* target, const DictionaryStruct* source) {
    // The index compares keys byte for byte, so it agrees with FindByKey only when the target uses
    // the exact comparison.
    return target->compare == String_Compare && source->count >= kMinimumItems;
  }
  explicit KeyIndex(DictionaryStruct* target) : target_(target) {
    first_.reserve(target->count);
    for (DictionaryItem* item = target->first; item != nullptr; item = item->next) Add(item);
  }
  void Add(DictionaryItem* item) {
    // emplace keeps an existing entry, so among duplicate keys the earliest item wins, as in
    // FindByKey. Indexed items must keep their keys and stay alive while the index is in use.
    if (item->key.has_value()) first_.emplace(*item->key, item);
  }
  DictionaryItem* Find(const char* key) const {
    // Drops the same prefix as FindByKey. The fallback below passes the original key, because
    // FindByKey strips it itself and would otherwise do so twice.
    const char* lookup = target_->private_keys && (key[0] == '.' || key[0] == '#') ? key + 1 : key;
    const std::string_view text(lookup);
    // A bracketed count may name an item by its place: the walk decides.
    if (text.size() >= 2 && text.front() == '[' && text.back() == ']') return FindByKey(target_, key, nullptr);
    const auto found = first_.find(text);
    return found != first_.end() ? found->second : nullptr;
  }

 private:
  DictionaryStruct* target_;
  std::unordered_map<std::string_view, DictionaryItem*> first_;  // views of the items' own keys
};

// Finds or adds the counterpart, writes type and value where allowed, then merges the children. On
// return `state` names the target item, so the next insertion can follow it.
void MergeOne(DictionaryStruct* target, DictionaryItem** state, DictionaryStruct* source,
              DictionaryItem* source_item, int flags, KeyIndex* index) {
  // Leaves `state` as it was, so the next new item still lands behind the last one merged.
  if ((flags & kDictionaryMergeSkipPrivate) != 0 && IsPrivateIn(source, source_item)) return;
  DictionaryItem* target_item = nullptr;
  // An item without a key is never matched and is always added as new.
  if (source_item->key.has_value()) {
    target_item = index != nullptr ? index->Find(KeyOf(source_item)) : FindByKey(target, KeyOf(source_item), nullptr);
  }
  // A new item is always filled in; the flag matters only for items that already exist.
  const bool overwrite = target_item == nullptr || (flags & kDictionaryMergeOverwrite) != 0;
  if (target_item == nullptr) {
    // With the flag, a new item goes behind the item merged just before it, which keeps source
    // neighbours together; otherwise it goes to the end.
    DictionaryItem* after = (flags & kDictionaryMergeInsertAfter) != 0 ? *state : target->last;
    target_item = InsertItem(target, after, KeyOf(source_item), KeyLength(source_item));
    // Without this, a second source item with the same key would not find the new one and would be
    // inserted again.
    if (index != nullptr) index->Add(target_item);
  }
  if (overwrite) {
    SetType(target, target_item, source_item->Type());
    SetPrivate(target_item, IsPrivateIn(source, source_item));
    std::string_view text;
    if (BufferOf(source_item, &text)) SetBuffer(target, target_item, text);
  }
  // Not tied to `overwrite`: without the flag, {a: {x: 1}} merged with {a: {x: 2, y: 3}} keeps x
  // at 1 and still gains y.
  if (source_item->child != nullptr && target_item->child != nullptr) {
    // Lists are replaced unless the append flag is set: [1, 2] merged with [3] gives [3], or [1,
    // 2, 3] with the flag. This too happens without the overwrite flag.
    if (target_item->Type() == kDictionaryTypeList && (flags & kDictionaryMergeAppendList) == 0) {
      DropDeferred(target_item->child);
      DestroyItems(target_item->child);
    }
    if (!ShareDeferred(target_item->child, source_item->child, flags))
      MergeLevel(Filled(target_item->child), Filled(source_item->child), nullptr, flags);
  }
  *state = target_item;
}

void MergeLevel(DictionaryStruct* target, DictionaryStruct* source, DictionaryItem* first, int flags) {
  DictionaryItem* state = nullptr;
  // Each level decides for itself, so a large nested level gets an index even if its parent has
  // none.
  std::unique_ptr<KeyIndex> index = KeyIndex::Fits(target, source) ? std::make_unique<KeyIndex>(target) : nullptr;
  for (DictionaryItem* item = first != nullptr ? first : source->first; item != nullptr; item = item->next) {
    MergeOne(target, &state, source, item, flags, index.get());
  }
}

// Merging within one tree would read items the merge is writing (a container
// merged into itself grows for ever, a list merged into its own element is
// emptied first): such a merge reads from a separate copy of the source.
struct Snapshot {
  Snapshot(DictionaryStruct* target, DictionaryStruct* source, DictionaryItem* first, bool one) {
    // Separate trees can't disturb each other, so the source is used directly and nothing is
    // copied.
    if (Root(target) != Root(source)) {
      container = source;
      start = first;
      return;
    }
    copy = Dictionary_Create();
    container = AsContainer(copy);
    // Keeps IsPrivateIn giving the same answers for the copy as for the source.
    container->private_keys = source->private_keys;
    CopyItems(container, first, one);
    start = container->first;
  }
  ~Snapshot() {
    // Only a copy made here is released; a directly used source stays with its owner. Copying is
    // disabled so that it isn't released twice.
    if (copy != nullptr) Dictionary_Release(&copy);
  }
  Snapshot(const Snapshot&) = delete;
  Snapshot& operator=(const Snapshot&) = delete;

  void* copy = nullptr;
  DictionaryStruct* container = nullptr;
  DictionaryItem* start = nullptr;
};

void RemoveMissingLevel(DictionaryStruct* target, DictionaryStruct* source);

// Writes each source item into its counterpart, matched by key or, without one, by position. At
// its own level it only adds and updates; removal is left to RemoveMissingLevel.
void SyncLevel(DictionaryStruct* target, DictionaryStruct* source, DictionaryItem* first, void* user,
               DictionarySyncFilter filter) {
  // The index counts every source item, filtered ones included.
  int index = first != nullptr ? static_cast<int>(IndexOf(first)) : 0;
  for (DictionaryItem* item = first; item != nullptr; item = item->next, ++index) {
    // A filtered item leaves its counterpart untouched, and the removal pass keeps it too, since
    // that pass looks only at what the source holds.
    if (filter != nullptr && !filter(target, user, source, item)) continue;
    DictionaryItem* counterpart = item->key.has_value() ? FindByKey(target, KeyOf(item), nullptr)
                                                        : FindByIndex(target, index, nullptr);
    if (counterpart == nullptr) counterpart = InsertItem(target, target->last, KeyOf(item), KeyLength(item));
    SetType(target, counterpart, item->Type());
    // If the source doesn't use private keys, the target's own marking stays.
    if (source->private_keys) SetPrivate(counterpart, (item->type_flags & kDictionaryItemPrivate) != 0);
    std::string_view text;
    if (BufferOf(item, &text)) SetBuffer(target, counterpart, text);
    if (item->child != nullptr && counterpart->child != nullptr) {
      DictionaryStruct* from = Filled(item->child);
      DictionaryStruct* to = Filled(counterpart->child);
      if (from->first != nullptr) SyncLevel(to, from, from->first, user, filter);
      // Also runs when `from` is empty; no lookup succeeds then, so `to` is emptied.
      RemoveMissingLevel(to, from);
    }
  }
}

// Works from the back, so a removal doesn't shift the positions of items still to be checked. With
// unkeyed target [a, b, c] and source [a, b], index 2 finds nothing and c goes, index 1 finds b,
// and a is reached as b's predecessor.
void RemoveMissingLevel(DictionaryStruct* target, DictionaryStruct* source) {
  DictionaryItem* cursor = nullptr;
  int index = static_cast<int>(target->count) - 1;
  for (DictionaryItem* item = target->last; item != nullptr; --index) {
    // Read before the removal, after which the item can no longer be relied on.
    DictionaryItem* previous = item->prev;
    if (item->key.has_value()) {
      cursor = FindByKey(source, KeyOf(item), nullptr);
    } else {
      // Stepping back from the last counterpart avoids a fresh walk by index for each unkeyed
      // item.
      cursor = cursor != nullptr ? cursor->prev : FindByIndex(source, index, nullptr);
    }
    if (cursor == nullptr) {
      void* removed = item;
      Dictionary_Remove(target, &removed);
    }
    item = previous;
  }
}

}  // namespace

bool Dictionary_Merge(void* target, void* source, int flags) { return Dictionary_MergeAt(target, source, nullptr, flags); }

bool Dictionary_MergeAt(void* target, void* source, void* first, int flags) {
  CHECK_DICTIONARY(target);
  CHECK_DICTIONARY(source);
  if (first != nullptr) CHECK_DICTIONARY_ITEM(first);
  DictionaryStruct* from = AsContainer(source);
  const Snapshot snapshot(AsContainer(target), from, first != nullptr ? AsItem(first) : from->first, false);
  if (snapshot.start != nullptr) MergeLevel(AsContainer(target), snapshot.container, snapshot.start, flags);
  return true;
}

// Passing the same `state` to successive calls carries the insertion point along; a null one is
// allowed and starts afresh each time. Only this item and its children are merged.
bool Dictionary_MergeItem(void* target, void** state, void* source, void* source_item, int flags) {
  CHECK_DICTIONARY(target);
  CHECK_DICTIONARY(source);
  CHECK_DICTIONARY_ITEM(source_item);
  DictionaryItem* local = state != nullptr ? AsItem(*state) : nullptr;
  const Snapshot snapshot(AsContainer(target), AsContainer(source), AsItem(source_item), true);
  // No index is passed, as building one for a single lookup would cost more than the walk.
  MergeOne(AsContainer(target), &local, snapshot.container, snapshot.start, flags, nullptr);
  if (state != nullptr) *state = local;
  return true;
}

bool Dictionary_Sync(void* target, void* source, void* user, DictionarySyncFilter filter) {
  CHECK_DICTIONARY(target);
  CHECK_DICTIONARY(source);
  DictionaryStruct* source_container = AsContainer(source);
  if (source_container->first != nullptr) {
    SyncLevel(AsContainer(target), source_container, source_container->first, user, filter);
  }
  // This pass covers the top level; nested levels were handled inside SyncLevel. An empty source
  // skips the sync and empties the target here.
  RemoveMissingLevel(AsContainer(target), source_container);
  return true;
}

// Removes nothing at the top level, though nested containers still lose items their source lacks.
// Unkeyed items keep their full source index, so starting at the third item updates the target's
// third.
bool Dictionary_SyncAt(void* target, void* source, void* first, void* user, DictionarySyncFilter filter) {
  CHECK_DICTIONARY(target);
  CHECK_DICTIONARY(source);
  if (first != nullptr) CHECK_DICTIONARY_ITEM(first);
  DictionaryStruct* source_container = AsContainer(source);
  SyncLevel(AsContainer(target), source_container, first != nullptr ? AsItem(first) : source_container->first, user,
            filter);
  return true;
}

bool Dictionary_RemoveMissing(void* target, void* source) {
  CHECK_DICTIONARY(target);
  CHECK_DICTIONARY(source);
  RemoveMissingLevel(AsContainer(target), AsContainer(source));
  return true;
}
