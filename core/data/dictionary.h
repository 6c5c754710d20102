// The Dictionary: an ordered tree of typed items that carries every
// configuration, document, script argument, notification and status record.
//
// A root container is a reference-counted handle (Dictionary_Create,
// Dictionary_AddRef, Dictionary_Release). Every List or Dictionary item owns a
// child container that lives as long as the item keeps its type; handles of
// children and items are borrowed. Containers and items are untyped pointers;
// every call checks their class tags, and a null container, item, key or
// required output is fatal ("Pointer is NULL").
//
// Values are kept as text: Int64 written with "%lli", Float64 with "%jg".
// Keys are optional (list elements are unkeyed); the empty text is a key.
// With private keys on (the default), a key set with a leading "." or "#" is
// stored without it and marks the item private; lookups ignore one leading
// "." or "#" of the text searched for.
//
// Paths join keys with "."; square brackets hold an index ("[2]", "[-1]",
// "[010]" octal), a condition ("[id=7]"), "[next]" or "[last-child]"; a
// backslash before ".", "[" or "]" makes it part of the key.
//
// A tree has no lock: use it from one thread at a time.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/data/dictionary-abi.h"

extern const DictionaryVtbl kDictionaryVtbl;

// Life and settings. Settings belong to one container; children made later
// inherit them, children that exist already keep theirs.
void* Dictionary_Create();
void* Dictionary_AddRef(void* dictionary);
// Drops one reference (destroying the tree at zero), clears *dictionary and
// returns the remaining count.
int Dictionary_Release(void** dictionary);
// Takes over the caller's reference where a copy would otherwise be taken
// of a tree: a root whose only reference is the caller's, with the settings
// of Dictionary_Create and no callback or log identifier on it, is answered
// itself (as it was built); any other is answered as a new copy (a merge
// that overwrites into a new root) and the caller's reference is dropped.
// Null for null; *dictionary is null afterwards. The caller must hold no
// handles into a tree it hands over.
void* Dictionary_HandOver(void** dictionary);
bool Dictionary_SetCaseSensitive(void* dictionary, bool value);
bool Dictionary_GetCaseSensitive(void* dictionary);
bool Dictionary_SetPrivateKeys(void* dictionary, bool value);
bool Dictionary_GetPrivateKeys(void* dictionary);
// Refused duplicates make every adder reuse the first item with the key.
bool Dictionary_SetAllowDuplicates(void* dictionary, bool value);
bool Dictionary_GetAllowDuplicates(void* dictionary);
// Shown after the id in every log line; the text is copied (null: none).
bool Dictionary_SetLogIdentifier(void* dictionary, const char* identifier);
bool Dictionary_SetLogCallback(void* dictionary, void* user, DictionaryLogCallback function);
bool Dictionary_GetLogCallback(void* dictionary, void** user, DictionaryLogCallback* function);
// A null function unregisters. The getters are true when a function is set.
bool Dictionary_SetItemRemoveCallback(void* dictionary, void* user, DictionaryItemRemovedCallback function);
bool Dictionary_GetItemRemoveCallback(void* dictionary, void** user, DictionaryItemRemovedCallback* function);
bool Dictionary_SetItemKeyChangeCallback(void* dictionary, void* user, DictionaryItemKeyChangedCallback function);
bool Dictionary_GetItemKeyChangeCallback(void* dictionary, void** user,
                                         DictionaryItemKeyChangedCallback* function);
bool Dictionary_SetItemValueChangeCallback(void* dictionary, void* user,
                                           DictionaryItemValueChangedCallback function);
bool Dictionary_GetItemValueChangeCallback(void* dictionary, void** user,
                                           DictionaryItemValueChangedCallback* function);
// True when both a parent container and its owning item exist; either output
// may be null.
bool Dictionary_GetParent(void* dictionary, void** parent, void** parent_item);
int Dictionary_ItemGetCount(void* dictionary);
bool Dictionary_IsEmpty(void* dictionary);
// For a root holding exactly one unkeyed List or Dictionary item, that
// item's child; otherwise the container itself.
void* Dictionary_SkipRootContainer(void* dictionary);

// Adding items. Outputs may be null. In a container that refuses duplicates
// the insertion outputs the existing item with the key and answers false;
// the adders then re-type that item and give it the new value.
bool Dictionary_Insert(void* dictionary, void* after, const char* key, void** item);  // after null: front
bool Dictionary_Append(void* dictionary, const char* key, void** item);
bool Dictionary_Add(void* dictionary, const char* key, void** item = nullptr);  // true when an item is output
bool Dictionary_AddNull(void* dictionary, const char* key, void** item = nullptr);
bool Dictionary_AddString(void* dictionary, const char* key, const char* value, void** item = nullptr);
bool Dictionary_AddString(void* dictionary, const char* key, std::string_view value, void** item = nullptr);
// Also marks the text safe: the JSON writer writes it without escaping.
bool Dictionary_AddSafeString(void* dictionary, const char* key, std::string_view value, void** item = nullptr);
bool Dictionary_AddInt(void* dictionary, const char* key, int64_t value, void** item = nullptr);
bool Dictionary_AddFloat(void* dictionary, const char* key, double value, void** item = nullptr);
bool Dictionary_AddBoolean(void* dictionary, const char* key, bool value, void** item = nullptr);
bool Dictionary_AddList(void* dictionary, const char* key, void** child, void** item = nullptr);
bool Dictionary_AddDictionary(void* dictionary, const char* key, void** child, void** item);
// Returns the new child container.
void* Dictionary_AddDictionary(void* dictionary, const char* key, void** item = nullptr);
// A List with one unkeyed String element per entry.
bool Dictionary_AddStringList(void* dictionary, const char* key, const std::vector<std::string>& values,
                              void** item = nullptr);
// The first item with the key, or a new Unknown item appended with it.
bool Dictionary_EnsureKey(void* dictionary, const char* key, void** item);
bool Dictionary_EnsureList(void* dictionary, const char* key, void** item, void** child);
bool Dictionary_EnsureDictionary(void* dictionary, const char* key, void** item, void** child);
// Appends unkeyed items until the index exists (negative: from the back).
bool Dictionary_EnsureIndex(void* dictionary, int index, void** item);
bool Dictionary_EnsureListByIndex(void* dictionary, int index, void** item, void** child);
bool Dictionary_EnsureDictionaryByIndex(void* dictionary, int index, void** item, void** child);

// Item type, key and flags. A type change drops the value text and any
// child; List and Dictionary get a new empty child.
int Dictionary_ItemGetType(void* dictionary, void* item);
bool Dictionary_ItemCompareType(void* dictionary, void* item, int type);
bool Dictionary_ItemSetType(void* dictionary, void* item, int type);
bool Dictionary_ItemIsContainer(void* dictionary, void* item);
bool Dictionary_ItemIsNull(void* dictionary, void* item);
bool Dictionary_ItemIsSafeString(void* dictionary, void* item);
// True only when the item's flag is set and the container's private keys are on.
bool Dictionary_ItemIsPrivate(void* dictionary, void* item);
bool Dictionary_ItemSetPrivate(void* dictionary, void* item, bool value);
// A null key leaves the item unkeyed.
bool Dictionary_ItemSetKey(void* dictionary, void* item, const char* key);
bool Dictionary_ItemSetKeyLength(void* dictionary, void* item, const char* key, int length);
bool Dictionary_ItemGetKeyPtr(void* dictionary, void* item, const char** key);
const std::optional<std::string>& Dictionary_ItemGetKey(void* dictionary, void* item);
bool Dictionary_ItemGetIndex(void* dictionary, void* item, uint32_t* index);

// Value setters; none changes the type. Storing the same text again changes
// nothing. A Boolean takes a text as true exactly when it begins with "T" or
// "t"; a Null keeps no text.
bool Dictionary_ItemSetBuffer(void* dictionary, void* item, const char* data, int length);
bool Dictionary_ItemSetBuffer(void* dictionary, void* item, std::string_view value);
bool Dictionary_ItemSetString(void* dictionary, void* item, const char* value);
bool Dictionary_ItemSetString(void* dictionary, void* item, std::string_view value);
bool Dictionary_ItemSetStringPrint(void* dictionary, void* item, const char* format, ...);
bool Dictionary_ItemSetStringV(void* dictionary, void* item, const char* format, va_list args);
bool Dictionary_ItemSetInt(void* dictionary, void* item, int64_t value);
bool Dictionary_ItemSetFloat(void* dictionary, void* item, double value);
bool Dictionary_ItemSetBoolean(void* dictionary, void* item, bool value);
bool Dictionary_ItemSetNull(void* dictionary, void* item);

// Value getters. On failure (absent item, other type) every output is
// cleared and the result is false: never rely on a preset output.
// Any item: "null" for Null, "true"/"false" for Boolean, else the value text
// ("" for a String without one). Outputs may be null.
bool Dictionary_ItemGetBufferPtr(void* dictionary, void* item, const char** value, int* length);
// String items only ("" without value text); no value for other types.
const std::optional<std::string>& Dictionary_ItemGetString(void* dictionary, void* item);
bool Dictionary_ItemGetStringPtr(void* dictionary, void* item, const char** value);
// Int64 and Float64 items: the leading decimal integer of the text ("2.9"
// gives 2, "-7x" -7; no digits, a blank first or a value out of range 0).
bool Dictionary_ItemGetInt32(void* dictionary, void* item, int* value);
bool Dictionary_ItemGetInt64(void* dictionary, void* item, int64_t* value);
bool Dictionary_ItemGetFloat(void* dictionary, void* item, double* value);
bool Dictionary_ItemGetBoolean(void* dictionary, void* item, bool* value);
// The child of a List or Dictionary item.
bool Dictionary_ItemGetDictionaryHandle(void* dictionary, void* item, void** child);
bool Dictionary_ItemCopyKey(void* dictionary, void* item, char* buffer, int size);
bool Dictionary_ItemCopyString(void* dictionary, void* item, char* buffer, int size);

// Navigation and lookup: false and null at the ends or when nothing matches.
bool Dictionary_ItemGetFirst(void* dictionary, void** item);
bool Dictionary_ItemGetLast(void* dictionary, void** item);
bool Dictionary_ItemGetNext(void* dictionary, void* item, void** next);
bool Dictionary_ItemGetPrev(void* dictionary, void* item, void** prev);
// From `start` (included) or the first item. A key "[n]" yields the item n
// places on, unless an item before it bears that literal key.
bool Dictionary_ItemFindByKey(void* dictionary, const char* key, void* start, void** item);
// Without start: 0.. from the front, -1 the last. With start: 0 is the start,
// -1 the item before it.
bool Dictionary_ItemFindByIndex(void* dictionary, int index, void* start, void** item);
// The first item whose Dictionary_ItemGetBufferPtr text equals the bytes.
bool Dictionary_ItemFindByBuffer(void* dictionary, const char* data, int length, void* unused, void** item);
bool Dictionary_ContainsKey(void* dictionary, const char* key);
// Whether an item's value text equals the text.
bool Dictionary_ContainsString(void* dictionary, const char* text);
// The type of the first item with the key; false and 0 when absent.
bool Dictionary_GetTypeByKey(void* dictionary, const char* key, int* type);

// By key: the first item with the key. The setters ensure the key, set the
// type, then the value, and always answer true.
bool Dictionary_SetStringByKey(void* dictionary, const char* key, const char* value);
bool Dictionary_SetStringByKey(void* dictionary, const char* key, std::string_view value);
bool Dictionary_SetStringByKeyPrint(void* dictionary, const char* key, const char* format, ...);
bool Dictionary_SetStringByKeyV(void* dictionary, const char* key, const char* format, va_list args);
bool Dictionary_SetIntByKey(void* dictionary, const char* key, int64_t value);
bool Dictionary_SetFloatByKey(void* dictionary, const char* key, double value);
bool Dictionary_SetBooleanByKey(void* dictionary, const char* key, bool value);
const std::optional<std::string>& Dictionary_GetStringByKey(void* dictionary, const char* key);
bool Dictionary_GetStringPtrByKey(void* dictionary, const char* key, const char** value);
bool Dictionary_GetBufferPtrByKey(void* dictionary, const char* key, const char** value, int* length);
bool Dictionary_CopyStringByKey(void* dictionary, const char* key, char* buffer, int size);
// The 64-bit parse, then its low 32 bits.
bool Dictionary_GetInt32ByKey(void* dictionary, const char* key, int* value);
bool Dictionary_GetInt64ByKey(void* dictionary, const char* key, int64_t* value);
bool Dictionary_GetFloatByKey(void* dictionary, const char* key, double* value);
bool Dictionary_GetBooleanByKey(void* dictionary, const char* key, bool* value);
std::optional<bool> Dictionary_GetBooleanByKey(void* dictionary, const char* key);
bool Dictionary_GetListByKey(void* dictionary, const char* key, void** child);
bool Dictionary_GetDictionaryByKey(void* dictionary, const char* key, void** child);
bool Dictionary_GetListByIndex(void* dictionary, int index, void** child);
bool Dictionary_GetDictionaryByIndex(void* dictionary, int index, void** child);
// A String's text, or the texts of a container's String items joined.
std::optional<std::string> Dictionary_GetListStringByKey(void* dictionary, const char* key);
bool Dictionary_RemoveByKey(void* dictionary, const char* key);
bool Dictionary_RemoveByString(void* dictionary, const char* text);

// Removal raises the item-removed callback first; in a List, the items that
// moved then raise key changes when the root has a key-change callback.
bool Dictionary_Remove(void* dictionary, void** item);
// Empties the container without any callback.
bool Dictionary_Reset(void* dictionary);

// Enumerations over the container's own items; each stops at the first false
// from the callback and answers the number of calls that returned true. The
// list forms take the list under a key (null: the container itself).
int Dictionary_EnumerateKey(void* dictionary, void* user, bool (*function)(void* user, const char* key));
int Dictionary_EnumerateKeyString(void* dictionary, void* user,
                                  bool (*function)(void* user, const char* key, const char* text));
int Dictionary_EnumerateKeyBuffer(void* dictionary, void* user,
                                  bool (*function)(void* user, const char* key, const char* text, int length));
int Dictionary_EnumerateString(void* dictionary, const std::function<bool(const char* text)>& function);
int Dictionary_EnumerateList(void* dictionary, const char* key, void* user,
                             bool (*function)(void* user, void* container, void* item));
int Dictionary_EnumerateListString(void* dictionary, const char* key,
                                   const std::function<bool(const char* text)>& function);
int Dictionary_EnumerateListBuffer(void* dictionary, const char* key,
                                   const std::function<bool(std::string_view text)>& function);
int Dictionary_EnumerateListInt32(void* dictionary, const char* key, void* user,
                                  bool (*function)(void* user, int value));

// Paths. A lookup tries items with a repeated key in order and takes the
// first under which the rest of the path resolves.
bool Dictionary_ItemFindByPath(void* dictionary, const char* path, void** container, void** item);
bool Dictionary_ContainsPath(void* dictionary, const char* path);
const std::optional<std::string>& Dictionary_GetStringByPath(void* dictionary, const char* path);
bool Dictionary_GetStringPtrByPath(void* dictionary, const char* path, const char** value);
bool Dictionary_GetBufferPtrByPath(void* dictionary, const char* path, const char** value, int* length);
bool Dictionary_CopyStringByPath(void* dictionary, const char* path, char* buffer, int size);
bool Dictionary_GetInt32ByPath(void* dictionary, const char* path, int* value);
bool Dictionary_GetInt64ByPath(void* dictionary, const char* path, int64_t* value);
bool Dictionary_GetFloatByPath(void* dictionary, const char* path, double* value);
bool Dictionary_GetBooleanByPath(void* dictionary, const char* path, bool* value);
bool Dictionary_GetListByPath(void* dictionary, const char* path, void** child);
// The child of a List or Dictionary item.
bool Dictionary_GetDictionaryByPath(void* dictionary, const char* path, void** child);
// The setters build the parent path (split at "." only) with
// Dictionary_EnsureDictionaryByPath and set the last component as a key.
// False when the parent path runs into an item that has no child.
bool Dictionary_SetStringByPath(void* dictionary, const char* path, const char* value);
bool Dictionary_SetStringByPath(void* dictionary, const char* path, std::string_view value);
bool Dictionary_SetIntByPath(void* dictionary, const char* path, int64_t value);
bool Dictionary_SetFloatByPath(void* dictionary, const char* path, double value);
bool Dictionary_SetBooleanByPath(void* dictionary, const char* path, bool value);
// Walks or builds a chain of Dictionary items along the "."-separated
// members (a member ending in "~" always appends a new one); outputs the
// innermost container. False (and null) when a member names an item that has
// no child.
bool Dictionary_EnsureDictionaryByPath(void* dictionary, const char* path, void** container);
// The path of the item relative to `ancestor` (null: the root), cut to the
// buffer; true when the ancestor was reached.
bool Dictionary_ItemGetPath(void* dictionary, void* item, void* ancestor, char* buffer, int size);
// The last component of a path ("[3]" of "a.b[3]") and what precedes it.
std::string Dictionary_PathGetKey(const char* path);
std::string Dictionary_PathGetParent(const char* path);

// Merge lays the source over the target (DictionaryMergeFlags); a copy is a
// merge with kDictionaryMergeOverwrite into a new empty root. When target and
// source belong to one tree (a container merged into itself, into one of its
// descendants or from one of them) the merge reads from a copy of the source
// taken before it starts, so it ends and sees none of its own writes.
bool Dictionary_Merge(void* target, void* source, int flags);
bool Dictionary_MergeAt(void* target, void* source, void* first, int flags);
// `state` holds the target item the previous source item went to (may be null).
bool Dictionary_MergeItem(void* target, void** state, void* source, void* source_item, int flags);
// Makes the target equal to the source, touching only what differs, so the
// target's callbacks report exactly the real changes.
bool Dictionary_Sync(void* target, void* source, void* user, DictionarySyncFilter filter);
bool Dictionary_SyncAt(void* target, void* source, void* first, void* user, DictionarySyncFilter filter);
// Removes the target items that have no counterpart in the source.
bool Dictionary_RemoveMissing(void* target, void* source);

// Deferred content: a container whose items are made when they are first
// looked at, so that a large subtree handed from container to container
// costs nothing until somebody reads it. `fill` writes the content into
// `into`, an empty root with the container's settings (case rule, private
// keys, duplicates). `covers` answers whether this content, laid over
// `other`'s (a user of the same functions) with kDictionaryMergeOverwrite,
// gives exactly this content. `release` is called once, when no container
// holds the content any more; it may run on any thread that drops a tree.
//
// Copies and merges share the content instead of making it: a copied
// deferred container is deferred, and a merge (without
// kDictionaryMergeSkipPrivate) lays it over an empty container, or with
// kDictionaryMergeOverwrite over one whose deferred content it covers, by
// sharing. Every other call on the container, and every walk into it (look-
// ups by path, dumps, syncs, other merges), makes the items first; the
// making is serialised process-wide, so readers on several threads may meet
// it. `fill` and `covers` must not touch the container they serve.
struct DictionaryDeferredFunctions {
  void (*fill)(void* user, void* into);
  bool (*covers)(void* user, void* other);
  void (*release)(void* user);
};
// Empties the container and gives it the user's content; the container owns
// the user from now on (released through `functions`, which must outlive
// it).
bool Dictionary_Defer(void* dictionary, const DictionaryDeferredFunctions* functions, void* user);

// Flat text: pairs separated by `pair`, key and value by `kv` (0: pairs have
// no keys). Reading appends String items (a key without `kv` becomes a
// Boolean true); writing takes String items and true Booleans.
bool Dictionary_ConvertFromString(void* dictionary, const char* text, int length, char kv, char pair);
std::string Dictionary_ConvertToString(void* dictionary, char kv, char pair);
// False when the text did not fit (it is cut and terminated).
bool Dictionary_ConvertToString(void* dictionary, char* buffer, int size, char kv, char pair);

// Logging: lines carry the name "Dictionary", the first 8 characters of the
// tree's id and the log identifier.
bool Dictionary_Log(void* dictionary, const char* format, ...);
bool Dictionary_LogTabbed(void* dictionary, int indent, const char* format, ...);
bool Dictionary_Dump(void* dictionary);

// A table slot that does nothing.
void Dictionary_ReservedEntry(void* dictionary);
