// The records behind Dictionary handles, shared by the dictionary sources.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "core/runtime/callback.h"
#include "core/runtime/core-class.h"
#include "core/core.h"
#include "core/data/dictionary.h"
#include "core/text/str.h"

constexpr uint32_t kDictionaryTag = 0xc1d1faa9;
constexpr uint32_t kDictionaryItemTag = 0x4139ca17;

// Bits of DictionaryItem::type_flags besides the type.
constexpr uint8_t kDictionaryItemTypeMask = 0x07;
constexpr uint8_t kDictionaryItemSafe = 0x20;
constexpr uint8_t kDictionaryItemPrivate = 0x40;
constexpr uint8_t kDictionaryItemTrue = 0x80;

// Longest path text a change callback or a by-path setter works with.
constexpr size_t kDictionaryPathSize = 4096;

struct DictionaryStruct;

namespace core::dictionary {
struct ItemSlab;
struct Deferred;
}  // namespace core::dictionary

struct DictionaryItem {
  // What the optional-text getters answer for an item of another type.
  static const std::optional<std::string> kNullOpt;

  uint32_t tag = kDictionaryItemTag;
  uint8_t type_flags = kDictionaryTypeUnknown;
  std::optional<std::string> key;
  std::optional<std::string> value;
  DictionaryStruct* child = nullptr;
  DictionaryItem* prev = nullptr;
  DictionaryItem* next = nullptr;

  int Type() const { return type_flags & kDictionaryItemTypeMask; }
  bool IsContainer() const { return child != nullptr; }
  // Applies the container's private-key rule, then raises the key-change
  // callback with the old key unless `text` is null (the item stays unkeyed).
  void SetKey(DictionaryStruct* container, const char* text, size_t length);
};

struct DictionaryStruct {
  ClassStruct header;
  const DictionaryVtbl* vtbl;
  ClassPrintStruct print;
  DictionaryStruct* parent;
  DictionaryItem* parent_item;
  DictionaryItem* first;
  DictionaryItem* last;
  uint64_t count;
  bool (*compare)(const char* a, const char* b);
  bool private_keys;
  bool allow_duplicates;
  char* log_identifier;  // owned copy, null for none
  CallbackBase removed;        // DictionaryItemRemovedCallback
  CallbackBase key_changed;    // DictionaryItemKeyChangedCallback
  CallbackBase value_changed;  // DictionaryItemValueChangedCallback
  core::dictionary::ItemSlab* slab;  // the items' storage; roots only, made on first use
  // Content not made yet (Dictionary_Defer); the container holds no items
  // while it is set.
  std::atomic<core::dictionary::Deferred*> deferred{nullptr};
};

static_assert(offsetof(DictionaryStruct, vtbl) == kDictionaryVtblOffset,
              "plug-ins find the function table right after the handle header");
static_assert(sizeof(DictionaryVtbl) == kDictionaryVtblEntries * sizeof(void*),
              "the function table has exactly its fixed number of entries");

// Every call on a container first makes its deferred content.
#define CHECK_DICTIONARY(handle)                                                   \
  do {                                                                             \
    CHECK_CLASS(handle, kDictionaryTag);                                           \
    ::core::dictionary::Filled(::core::dictionary::AsContainer(handle));           \
  } while (0)

#define CHECK_DICTIONARY_ITEM(item) CHECK_RECORD(item, kDictionaryItemTag)

namespace core::dictionary {

inline DictionaryStruct* AsContainer(void* dictionary) { return static_cast<DictionaryStruct*>(dictionary); }
inline DictionaryItem* AsItem(void* item) { return static_cast<DictionaryItem*>(item); }

// The root of the tree the container belongs to.
DictionaryStruct* Root(DictionaryStruct* container);

// Links a new Unknown item after `after` (null: at the front), its key set
// first. Ignores the duplicate rule; raises the index-shift key changes.
DictionaryItem* InsertItem(DictionaryStruct* container, DictionaryItem* after, const char* key, size_t key_length);
// Type change and value storage without tag checks.
void SetType(DictionaryStruct* container, DictionaryItem* item, int type);
void SetBuffer(DictionaryStruct* container, DictionaryItem* item, std::string_view value);
void SetBoolean(DictionaryStruct* container, DictionaryItem* item, bool value);
// The text Dictionary_ItemGetBufferPtr answers; false when there is none.
bool BufferOf(const DictionaryItem* item, std::string_view* text);
// Destroys every item of the container (and their children), no callbacks.
void DestroyItems(DictionaryStruct* container);

// Whether a stored key equals the text under the container's compare rule;
// exact containers compare lengths first.
inline bool KeyEquals(const DictionaryStruct* container, const std::string& key, const char* text,
                      size_t length) {
  if (container->compare == String_Compare) {
    return key.size() == length && std::memcmp(key.data(), text, length) == 0;
  }
  return container->compare(key.c_str(), text);
}

// Key lookup from `start` (or the first item) with the bracketed-count rule.
DictionaryItem* FindByKey(DictionaryStruct* container, const char* key, DictionaryItem* start);
DictionaryItem* FindByIndex(DictionaryStruct* container, int index, DictionaryItem* start);
uint32_t IndexOf(const DictionaryItem* item);
bool FindByPath(DictionaryStruct* container, const char* path, DictionaryStruct** found_container,
                DictionaryItem** found_item);

// Raise a change at `item` of `container` and at every ancestor with a slot.
void RaiseRemoved(DictionaryStruct* container, DictionaryItem* item);
void RaiseKeyChanged(DictionaryStruct* container, DictionaryItem* item, const char* old_key);
void RaiseValueChanged(DictionaryStruct* container, DictionaryItem* item, const char* old_value, int old_length);
// Index-shift reports for the items from `from` on, in a List child, when the
// root has a key-change callback.
void RaiseIndexShift(DictionaryStruct* container, DictionaryItem* from);

// The leading decimal integer of a number text: an optional "-" and digits;
// 0 without digits or outside the signed 64-bit range.
int64_t ParseInt64(std::string_view text);

// The conversions behind the by-key and by-path getters: those of the item
// getters, or cleared outputs and false when no item was found (null).
bool FoundBuffer(void* container, void* item, const char** value, int* length);
bool FoundCopyString(void* container, void* item, char* buffer, int size);
bool FoundInt64(void* container, void* item, int64_t* value);
bool FoundInt32Low(void* container, void* item, int* value);  // the low 32 bits of the 64-bit parse
bool FoundFloat(void* container, void* item, double* value);
bool FoundBoolean(void* container, void* item, bool* value);

// Deferred content (Dictionary_Defer). Filled makes the container's items
// when it has deferred content and returns it; walks into a child go
// through it. DropDeferred forgets the content unmade (the container keeps
// no items). ShareDeferred lays a deferred `source` over `target` by
// sharing the content: true when done, false when the merge must walk the
// items (the source is not deferred, the flags skip private items, or the
// target holds content the source does not cover).
DictionaryStruct* FillDeferred(DictionaryStruct* container);
inline DictionaryStruct* Filled(DictionaryStruct* container) {
  return container->deferred.load(std::memory_order_acquire) == nullptr ? container : FillDeferred(container);
}
void DropDeferred(DictionaryStruct* container);
bool ShareDeferred(DictionaryStruct* target, DictionaryStruct* source, int flags);
// Exact copies of the items from `first` (only `first` when `one`) at the end
// of `to`: keys, flags, values and children as they are (deferred children
// share their content), no callbacks.
void CopyItems(DictionaryStruct* to, DictionaryItem* first, bool one);

// A new child container for `item`, inheriting the holder's settings.
DictionaryStruct* CreateChild(DictionaryStruct* holder, DictionaryItem* item);
// Destroys a child container with everything in it.
void DestroyChild(DictionaryStruct* child);

}  // namespace core::dictionary
