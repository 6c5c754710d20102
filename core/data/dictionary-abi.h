/* The Dictionary as plug-in libraries see it: plain C, no host code linked.
 *
 * Every container record, root or child, holds a pointer to one constant
 * DictionaryVtbl in the pointer-sized field at byte offset
 * kDictionaryVtblOffset, directly after its 56-byte handle header. A plug-in
 * reads the table from there and reaches every operation through it. The
 * order of the 121 entries is the contract: entries are only ever appended.
 *
 * Containers and items are untyped pointers. Every entry takes the container
 * first; item operations take (container, item, ...). Text outputs into
 * caller buffers hold at most size-1 bytes and a NUL.
 */
#ifndef TARNEX_CORE_DICTIONARY_ABI_H
#define TARNEX_CORE_DICTIONARY_ABI_H

#include <stdarg.h>
#include <stdint.h>
#ifndef __cplusplus
#include <stdbool.h>
#endif

#ifdef __cplusplus
extern "C" {
#endif

enum { kDictionaryVtblOffset = 56, kDictionaryVtblEntries = 121 };

/* Item types. */
enum DictionaryItemType {
  kDictionaryTypeUnknown = 0, /* a new item before it is typed */
  kDictionaryTypeNull = 1,
  kDictionaryTypeBoolean = 2,
  kDictionaryTypeInt64 = 3,   /* value text written with "%lli" */
  kDictionaryTypeFloat64 = 4, /* value text written with "%jg", or a document's literal */
  kDictionaryTypeString = 5,
  kDictionaryTypeList = 6,      /* child container of unkeyed elements */
  kDictionaryTypeDictionary = 7 /* child container of keyed items */
};

/* Merge flags (a bit set). */
enum DictionaryMergeFlags {
  kDictionaryMergeOverwrite = 1,   /* existing items take the source's type, flag and value */
  kDictionaryMergeInsertAfter = 2, /* new items follow the previously merged one */
  kDictionaryMergeAppendList = 4,  /* list elements are appended instead of replaced */
  kDictionaryMergeSkipPrivate = 8  /* private source items are left out */
};

/* Change callbacks, raised at the changed item's container and at each
 * ancestor whose slot is set, with the item of that level on the way up and
 * the changed item's path relative to that level. Their result is not used. */
typedef bool (*DictionaryItemRemovedCallback)(void* dictionary, void* item, void* user, const char* path);
typedef bool (*DictionaryItemKeyChangedCallback)(void* dictionary, void* item, void* user, const char* path,
                                                 const char* old_key);
typedef bool (*DictionaryItemValueChangedCallback)(void* dictionary, void* item, void* user, const char* path,
                                                   const char* old_value, int old_length);
/* Receives every log line of a container (printf-style). */
typedef bool (*DictionaryLogCallback)(void* user, const char* format, ...);
/* Synchronisation filter: false leaves the source item out. */
typedef bool (*DictionarySyncFilter)(void* target, void* user, void* source, void* source_item);

typedef struct DictionaryVtbl {
  bool (*GetParent)(void* dictionary, void** parent, void** parent_item);
  bool (*Add)(void* dictionary, const char* key, void** item);
  bool (*AddNull)(void* dictionary, const char* key, void** item);
  bool (*AddString)(void* dictionary, const char* key, const char* value, void** item);
  bool (*AddInt)(void* dictionary, const char* key, int64_t value, void** item);
  bool (*AddFloat)(void* dictionary, const char* key, double value, void** item);
  bool (*AddBoolean)(void* dictionary, const char* key, bool value, void** item);
  bool (*AddList)(void* dictionary, const char* key, void** child, void** item);
  bool (*AddDictionary)(void* dictionary, const char* key, void** child, void** item);
  bool (*Insert)(void* dictionary, void* after, const char* key, void** item);
  bool (*Remove)(void* dictionary, void** item);
  bool (*ConvertFromString)(void* dictionary, const char* text, int length, char kv, char pair);
  bool (*ConvertToString)(void* dictionary, char* buffer, int size, char kv, char pair);
  bool (*ContainsKey)(void* dictionary, const char* key);
  bool (*EnsureIndex)(void* dictionary, int index, void** item);
  bool (*EnsureListByIndex)(void* dictionary, int index, void** item, void** child);
  bool (*EnsureDictionaryByIndex)(void* dictionary, int index, void** item, void** child);
  bool (*EnsureKey)(void* dictionary, const char* key, void** item);
  bool (*EnsureList)(void* dictionary, const char* key, void** item, void** child);
  bool (*EnsureDictionary)(void* dictionary, const char* key, void** item, void** child);
  bool (*GetTypeByKey)(void* dictionary, const char* key, int* type);
  bool (*SetStringByKey)(void* dictionary, const char* key, const char* value);
  bool (*CopyStringByKey)(void* dictionary, const char* key, char* buffer, int size);
  bool (*SetStringByKeyV)(void* dictionary, const char* key, const char* format, va_list args);
  bool (*GetStringPtrByKey)(void* dictionary, const char* key, const char** value);
  bool (*GetBufferPtrByKey)(void* dictionary, const char* key, const char** value, int* length);
  bool (*SetIntByKey)(void* dictionary, const char* key, int64_t value);
  bool (*GetInt32ByKey)(void* dictionary, const char* key, int* value);
  bool (*GetInt64ByKey)(void* dictionary, const char* key, int64_t* value);
  bool (*SetFloatByKey)(void* dictionary, const char* key, double value);
  bool (*GetFloatByKey)(void* dictionary, const char* key, double* value);
  bool (*SetBooleanByKey)(void* dictionary, const char* key, bool value);
  bool (*GetBooleanByKey)(void* dictionary, const char* key, bool* value);
  bool (*GetListByIndex)(void* dictionary, int index, void** child);
  bool (*GetDictionaryByIndex)(void* dictionary, int index, void** child);
  bool (*GetListByKey)(void* dictionary, const char* key, void** child);
  bool (*GetDictionaryByKey)(void* dictionary, const char* key, void** child);
  bool (*RemoveByKey)(void* dictionary, const char* key);
  bool (*ItemGetPath)(void* dictionary, void* item, void* ancestor, char* buffer, int size);
  bool (*ItemIsContainer)(void* dictionary, void* item);
  bool (*ItemIsNull)(void* dictionary, void* item);
  bool (*ItemGetIndex)(void* dictionary, void* item, uint32_t* index);
  bool (*ItemSetType)(void* dictionary, void* item, int type);
  int (*ItemGetType)(void* dictionary, void* item);
  bool (*ItemCompareType)(void* dictionary, void* item, int type);
  bool (*ItemSetKey)(void* dictionary, void* item, const char* key);
  bool (*ItemSetKeyLength)(void* dictionary, void* item, const char* key, int length);
  bool (*ItemCopyKey)(void* dictionary, void* item, char* buffer, int size);
  bool (*ItemGetKeyPtr)(void* dictionary, void* item, const char** key);
  bool (*ItemSetString)(void* dictionary, void* item, const char* value);
  bool (*ItemSetStringV)(void* dictionary, void* item, const char* format, va_list args);
  bool (*ItemCopyString)(void* dictionary, void* item, char* buffer, int size);
  bool (*ItemGetStringPtr)(void* dictionary, void* item, const char** value);
  bool (*ItemSetBuffer)(void* dictionary, void* item, const char* data, int length);
  bool (*ItemGetBufferPtr)(void* dictionary, void* item, const char** value, int* length);
  bool (*ItemSetFloat)(void* dictionary, void* item, double value);
  bool (*ItemGetFloat)(void* dictionary, void* item, double* value);
  bool (*ItemSetInt)(void* dictionary, void* item, int64_t value);
  bool (*ItemGetInt32)(void* dictionary, void* item, int* value);
  bool (*ItemGetInt64)(void* dictionary, void* item, int64_t* value);
  bool (*ItemSetBoolean)(void* dictionary, void* item, bool value);
  bool (*ItemGetBoolean)(void* dictionary, void* item, bool* value);
  bool (*ItemSetNull)(void* dictionary, void* item);
  bool (*ItemGetDictionaryHandle)(void* dictionary, void* item, void** child);
  bool (*ItemFindByPath)(void* dictionary, const char* path, void** container, void** item);
  bool (*ItemFindByKey)(void* dictionary, const char* key, void* start, void** item);
  bool (*ItemFindByBuffer)(void* dictionary, const char* data, int length, void* unused, void** item);
  bool (*ItemFindByIndex)(void* dictionary, int index, void* start, void** item);
  bool (*ItemGetNext)(void* dictionary, void* item, void** next);
  bool (*ItemGetPrev)(void* dictionary, void* item, void** prev);
  bool (*ItemGetFirst)(void* dictionary, void** item);
  bool (*ItemGetLast)(void* dictionary, void** item);
  int (*ItemGetCount)(void* dictionary);
  bool (*Log)(void* dictionary, const char* format, ...);
  bool (*LogTabbed)(void* dictionary, int indent, const char* format, ...);
  bool (*SetLogCallback)(void* dictionary, void* user, DictionaryLogCallback function);
  bool (*GetLogCallback)(void* dictionary, void** user, DictionaryLogCallback* function);
  bool (*Sync)(void* target, void* source, void* user, DictionarySyncFilter filter);
  bool (*SyncAt)(void* target, void* source, void* first, void* user, DictionarySyncFilter filter);
  bool (*RemoveMissing)(void* target, void* source);
  bool (*Merge)(void* target, void* source, int flags);
  bool (*MergeAt)(void* target, void* source, void* first, int flags);
  void (*ReservedEntry)(void* dictionary);
  bool (*Reset)(void* dictionary);
  bool (*Dump)(void* dictionary);
  bool (*SetCaseSensitive)(void* dictionary, bool value);
  bool (*GetCaseSensitive)(void* dictionary);
  bool (*SetAllowDuplicates)(void* dictionary, bool value);
  bool (*GetAllowDuplicates)(void* dictionary);
  bool (*SetItemRemoveCallback)(void* dictionary, void* user, DictionaryItemRemovedCallback function);
  bool (*GetItemRemoveCallback)(void* dictionary, void** user, DictionaryItemRemovedCallback* function);
  bool (*SetItemKeyChangeCallback)(void* dictionary, void* user, DictionaryItemKeyChangedCallback function);
  bool (*GetItemKeyChangeCallback)(void* dictionary, void** user, DictionaryItemKeyChangedCallback* function);
  bool (*SetItemValueChangeCallback)(void* dictionary, void* user, DictionaryItemValueChangedCallback function);
  bool (*GetItemValueChangeCallback)(void* dictionary, void** user, DictionaryItemValueChangedCallback* function);
  bool (*MergeItem)(void* target, void** state, void* source, void* source_item, int flags);
  bool (*SetStringByKeyPrint)(void* dictionary, const char* key, const char* format, ...);
  bool (*ItemSetStringPrint)(void* dictionary, void* item, const char* format, ...);
  bool (*SetStringByPath)(void* dictionary, const char* path, const char* value);
  bool (*CopyStringByPath)(void* dictionary, const char* path, char* buffer, int size);
  bool (*GetBufferPtrByPath)(void* dictionary, const char* path, const char** value, int* length);
  bool (*SetIntByPath)(void* dictionary, const char* path, int64_t value);
  bool (*GetInt32ByPath)(void* dictionary, const char* path, int* value);
  bool (*GetInt64ByPath)(void* dictionary, const char* path, int64_t* value);
  bool (*SetFloatByPath)(void* dictionary, const char* path, double value);
  bool (*GetFloatByPath)(void* dictionary, const char* path, double* value);
  bool (*SetBooleanByPath)(void* dictionary, const char* path, bool value);
  bool (*GetBooleanByPath)(void* dictionary, const char* path, bool* value);
  void* (*SkipRootContainer)(void* dictionary);
  bool (*ItemSetPrivate)(void* dictionary, void* item, bool value);
  bool (*ItemIsPrivate)(void* dictionary, void* item);
  bool (*SetPrivateKeys)(void* dictionary, bool value);
  bool (*GetPrivateKeys)(void* dictionary);
  void* (*AddRef)(void* dictionary);
  int (*Release)(void** dictionary);
  bool (*EnsureDictionaryByPath)(void* dictionary, const char* path, void** container);
  bool (*ContainsPath)(void* dictionary, const char* path);
  bool (*GetStringPtrByPath)(void* dictionary, const char* path, const char** value);
  bool (*ContainsString)(void* dictionary, const char* text);
  bool (*RemoveByString)(void* dictionary, const char* text);
  bool (*GetDictionaryByPath)(void* dictionary, const char* path, void** child);
} DictionaryVtbl;

/* The table of a container record. */
static inline const DictionaryVtbl* Dictionary_GetVtbl(const void* dictionary) {
  return *(const DictionaryVtbl* const*)((const char*)dictionary + kDictionaryVtblOffset);
}

#ifdef __cplusplus
}
#endif

#endif
