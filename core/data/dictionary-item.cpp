// Dictionary items: insertion, removal, type, key, flags and value texts.
#include <cctype>
#include <charconv>
#include <climits>
#include <cstring>
#include <new>

#include "core/data/dictionary-internal.h"
#include "core/data/dictionary-slab.h"
#include "core/text/str-printf.h"
#include "core/text/number-text.h"
#include "core/text/str.h"

using namespace core::dictionary;

namespace {

const std::optional<std::string> kEmptyText{std::string()};

bool IsNumberType(int type) { return type == kDictionaryTypeInt64 || type == kDictionaryTypeFloat64; }

void CopyOut(char* buffer, int size, std::string_view text) {
  if (size <= 0) return;
  CHECK_POINTER(buffer);
  String_CopyLength(buffer, text, static_cast<size_t>(size));
}

std::string_view ViewOf(const char* data, int length) {
  if (data == nullptr || length <= 0) return {};
  return {data, static_cast<size_t>(length)};
}

void Unlink(DictionaryStruct* container, DictionaryItem* item) {
  (item->prev != nullptr ? item->prev->next : container->first) = item->next;
  (item->next != nullptr ? item->next->prev : container->last) = item->prev;
  item->prev = item->next = nullptr;
  --container->count;
}

void FreeItem(DictionaryStruct* container, DictionaryItem* item) {
  item->tag = 0;
  item->~DictionaryItem();
  SlabGive(Root(container), item);
}

}  // namespace

void DictionaryItem::SetKey(DictionaryStruct* container, const char* text, size_t length) {
  bool is_private = false;
  if (text != nullptr && container->private_keys && length > 0 && (text[0] == '.' || text[0] == '#')) {
    ++text;
    --length;
    is_private = true;
  }
  type_flags = is_private ? (type_flags | kDictionaryItemPrivate) : (type_flags & ~kDictionaryItemPrivate);
  std::optional<std::string> old = std::move(key);
  key.reset();
  if (text == nullptr) return;
  key.emplace(text, length);
  RaiseKeyChanged(container, this, old.has_value() ? old->c_str() : nullptr);
}

namespace core::dictionary {

DictionaryItem* InsertItem(DictionaryStruct* container, DictionaryItem* after, const char* key,
                           size_t key_length) {
  auto* item = new (SlabTake(Root(container))) DictionaryItem;
  if (key != nullptr) item->SetKey(container, key, key_length);
  if (after != nullptr) {
    item->prev = after;
    item->next = after->next;
    (after->next != nullptr ? after->next->prev : container->last) = item;
    after->next = item;
  } else {
    item->next = container->first;
    (container->first != nullptr ? container->first->prev : container->last) = item;
    container->first = item;
  }
  ++container->count;
  RaiseIndexShift(container, item->next);
  return item;
}

void SetType(DictionaryStruct* container, DictionaryItem* item, int type) {
  if (item->Type() == type) return;
  item->value.reset();
  if (item->child != nullptr) {
    DestroyChild(item->child);
    item->child = nullptr;
  }
  item->type_flags = static_cast<uint8_t>((item->type_flags & ~kDictionaryItemTypeMask) | type);
  if (type == kDictionaryTypeList || type == kDictionaryTypeDictionary) item->child = CreateChild(container, item);
}

void SetBuffer(DictionaryStruct* container, DictionaryItem* item, std::string_view value) {
  if (item->value.has_value() && *item->value == value) return;
  std::optional<std::string> old = std::move(item->value);
  item->value.reset();
  const int type = item->Type();
  if (type == kDictionaryTypeNull) return;
  if (type == kDictionaryTypeBoolean) {
    if (!value.empty()) SetBoolean(container, item, std::toupper(static_cast<unsigned char>(value[0])) == 'T');
    return;
  }
  if (value.empty()) return;
  item->value.emplace(value);
  if (IsNumberType(type) || type == kDictionaryTypeString) {
    RaiseValueChanged(container, item, old.has_value() ? old->c_str() : nullptr,
                      old.has_value() ? static_cast<int>(old->size()) : 0);
  }
}

void SetBoolean(DictionaryStruct* container, DictionaryItem* item, bool value) {
  std::string_view old;
  const bool had_text = BufferOf(item, &old);
  const bool was = (item->type_flags & kDictionaryItemTrue) != 0;
  item->type_flags = value ? (item->type_flags | kDictionaryItemTrue) : (item->type_flags & ~kDictionaryItemTrue);
  if (was != value) {
    RaiseValueChanged(container, item, had_text ? old.data() : nullptr,
                      had_text ? static_cast<int>(old.size()) : 0);
  }
}

bool BufferOf(const DictionaryItem* item, std::string_view* text) {
  switch (item->Type()) {
    case kDictionaryTypeNull:
      *text = "null";
      return true;
    case kDictionaryTypeBoolean:
      *text = (item->type_flags & kDictionaryItemTrue) != 0 ? "true" : "false";
      return true;
    default:
      if (item->value.has_value()) {
        *text = *item->value;
        return true;
      }
      if (item->Type() == kDictionaryTypeString) {
        *text = "";
        return true;
      }
      *text = {};
      return false;
  }
}

int64_t ParseInt64(std::string_view text) {
  size_t at = 0;
  const bool negative = !text.empty() && text[0] == '-';
  if (negative) at = 1;
  const size_t digits_start = at;
  uint64_t magnitude = 0;
  for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at) {
    if (__builtin_mul_overflow(magnitude, 10u, &magnitude) ||
        __builtin_add_overflow(magnitude, static_cast<unsigned>(text[at] - '0'), &magnitude)) {
      return 0;
    }
  }
  if (at == digits_start) return 0;
  constexpr uint64_t kMinMagnitude = uint64_t{1} << 63;
  if (negative) {
    if (magnitude > kMinMagnitude) return 0;
    return magnitude == kMinMagnitude ? INT64_MIN : -static_cast<int64_t>(magnitude);
  }
  return magnitude < kMinMagnitude ? static_cast<int64_t>(magnitude) : 0;
}

}  // namespace core::dictionary

// --- Insertion ---------------------------------------------------------------

bool Dictionary_Insert(void* dictionary, void* after, const char* key, void** item) {
  CHECK_DICTIONARY(dictionary);
  if (after != nullptr) CHECK_DICTIONARY_ITEM(after);
  DictionaryStruct* container = AsContainer(dictionary);
  if (item != nullptr) *item = nullptr;
  if (key != nullptr && !container->allow_duplicates) {
    if (DictionaryItem* existing = FindByKey(container, key, nullptr)) {
      if (item != nullptr) *item = existing;
      return false;
    }
  }
  DictionaryItem* added = InsertItem(container, AsItem(after), key, key != nullptr ? std::strlen(key) : 0);
  if (item != nullptr) *item = added;
  return true;
}

bool Dictionary_Append(void* dictionary, const char* key, void** item) {
  CHECK_DICTIONARY(dictionary);
  return Dictionary_Insert(dictionary, AsContainer(dictionary)->last, key, item);
}

bool Dictionary_Add(void* dictionary, const char* key, void** item) {
  void* added = nullptr;
  Dictionary_Append(dictionary, key, &added);
  if (item != nullptr) *item = added;
  return added != nullptr;
}

namespace {

// The core insertion, then the type: a refused duplicate is re-typed.
DictionaryItem* AddTyped(void* dictionary, const char* key, int type, void** item) {
  void* added = nullptr;
  Dictionary_Append(dictionary, key, &added);
  SetType(AsContainer(dictionary), AsItem(added), type);
  if (item != nullptr) *item = added;
  return AsItem(added);
}

bool AddContainer(void* dictionary, const char* key, int type, void** child, void** item) {
  DictionaryItem* added = AddTyped(dictionary, key, type, item);
  if (child != nullptr) *child = added->child;
  return true;
}

}  // namespace

bool Dictionary_AddNull(void* dictionary, const char* key, void** item) {
  AddTyped(dictionary, key, kDictionaryTypeNull, item);
  return true;
}

bool Dictionary_AddString(void* dictionary, const char* key, const char* value, void** item) {
  return Dictionary_AddString(dictionary, key, std::string_view(value != nullptr ? value : ""), item);
}

bool Dictionary_AddString(void* dictionary, const char* key, std::string_view value, void** item) {
  DictionaryItem* added = AddTyped(dictionary, key, kDictionaryTypeString, item);
  SetBuffer(AsContainer(dictionary), added, value);
  return true;
}

bool Dictionary_AddSafeString(void* dictionary, const char* key, std::string_view value, void** item) {
  DictionaryItem* added = AddTyped(dictionary, key, kDictionaryTypeString, item);
  added->type_flags |= kDictionaryItemSafe;
  SetBuffer(AsContainer(dictionary), added, value);
  return true;
}

bool Dictionary_AddInt(void* dictionary, const char* key, int64_t value, void** item) {
  void* added = nullptr;
  AddTyped(dictionary, key, kDictionaryTypeInt64, &added);
  if (item != nullptr) *item = added;
  return Dictionary_ItemSetInt(dictionary, added, value);
}

bool Dictionary_AddFloat(void* dictionary, const char* key, double value, void** item) {
  void* added = nullptr;
  AddTyped(dictionary, key, kDictionaryTypeFloat64, &added);
  if (item != nullptr) *item = added;
  return Dictionary_ItemSetFloat(dictionary, added, value);
}

bool Dictionary_AddBoolean(void* dictionary, const char* key, bool value, void** item) {
  DictionaryItem* added = AddTyped(dictionary, key, kDictionaryTypeBoolean, item);
  SetBoolean(AsContainer(dictionary), added, value);
  return true;
}

bool Dictionary_AddList(void* dictionary, const char* key, void** child, void** item) {
  return AddContainer(dictionary, key, kDictionaryTypeList, child, item);
}

bool Dictionary_AddDictionary(void* dictionary, const char* key, void** child, void** item) {
  return AddContainer(dictionary, key, kDictionaryTypeDictionary, child, item);
}

void* Dictionary_AddDictionary(void* dictionary, const char* key, void** item) {
  void* child = nullptr;
  AddContainer(dictionary, key, kDictionaryTypeDictionary, &child, item);
  return child;
}

bool Dictionary_AddStringList(void* dictionary, const char* key, const std::vector<std::string>& values,
                              void** item) {
  void* list = nullptr;
  if (!Dictionary_AddList(dictionary, key, &list, item)) return false;
  for (const std::string& value : values) {
    if (!Dictionary_AddString(list, nullptr, std::string_view(value))) return false;
  }
  return true;
}

bool Dictionary_EnsureKey(void* dictionary, const char* key, void** item) {
  CHECK_DICTIONARY(dictionary);
  CHECK_POINTER(key);
  void* found = FindByKey(AsContainer(dictionary), key, nullptr);
  if (found == nullptr) Dictionary_Append(dictionary, key, &found);
  if (item != nullptr) *item = found;
  return true;
}

namespace {

bool EnsureTypedKey(void* dictionary, const char* key, int type, void** item, void** child) {
  void* found = nullptr;
  Dictionary_EnsureKey(dictionary, key, &found);
  SetType(AsContainer(dictionary), AsItem(found), type);
  if (item != nullptr) *item = found;
  if (child != nullptr) *child = AsItem(found)->child;
  return true;
}

bool EnsureTypedIndex(void* dictionary, int index, int type, void** item, void** child) {
  if (child != nullptr) *child = nullptr;
  void* found = nullptr;
  const bool ok = Dictionary_EnsureIndex(dictionary, index, &found);
  if (item != nullptr) *item = found;
  if (!ok) return false;
  SetType(AsContainer(dictionary), AsItem(found), type);
  if (child != nullptr) *child = AsItem(found)->child;
  return true;
}

}  // namespace

bool Dictionary_EnsureList(void* dictionary, const char* key, void** item, void** child) {
  return EnsureTypedKey(dictionary, key, kDictionaryTypeList, item, child);
}

bool Dictionary_EnsureDictionary(void* dictionary, const char* key, void** item, void** child) {
  return EnsureTypedKey(dictionary, key, kDictionaryTypeDictionary, item, child);
}

bool Dictionary_EnsureIndex(void* dictionary, int index, void** item) {
  CHECK_DICTIONARY(dictionary);
  DictionaryStruct* container = AsContainer(dictionary);
  while (index >= 0 && container->count <= static_cast<uint64_t>(index)) {
    InsertItem(container, container->last, nullptr, 0);
  }
  DictionaryItem* found = FindByIndex(container, index, nullptr);
  if (item != nullptr) *item = found;
  return found != nullptr;
}

bool Dictionary_EnsureListByIndex(void* dictionary, int index, void** item, void** child) {
  return EnsureTypedIndex(dictionary, index, kDictionaryTypeList, item, child);
}

bool Dictionary_EnsureDictionaryByIndex(void* dictionary, int index, void** item, void** child) {
  return EnsureTypedIndex(dictionary, index, kDictionaryTypeDictionary, item, child);
}

// --- Removal -----------------------------------------------------------------

bool Dictionary_Remove(void* dictionary, void** item) {
  CHECK_DICTIONARY(dictionary);
  CHECK_POINTER(item);
  CHECK_DICTIONARY_ITEM(*item);
  DictionaryStruct* container = AsContainer(dictionary);
  DictionaryItem* removed = AsItem(*item);
  *item = nullptr;
  RaiseRemoved(container, removed);
  removed->key.reset();
  SetType(container, removed, kDictionaryTypeUnknown);
  DictionaryItem* next = removed->next;
  Unlink(container, removed);
  FreeItem(container, removed);
  RaiseIndexShift(container, next);
  return true;
}

// --- Type, key and flags -----------------------------------------------------

int Dictionary_ItemGetType(void* dictionary, void* item) {
  CHECK_DICTIONARY(dictionary);
  CHECK_DICTIONARY_ITEM(item);
  return AsItem(item)->Type();
}

bool Dictionary_ItemCompareType(void* dictionary, void* item, int type) {
  return Dictionary_ItemGetType(dictionary, item) == type;
}

bool Dictionary_ItemSetType(void* dictionary, void* item, int type) {
  CHECK_DICTIONARY(dictionary);
  CHECK_DICTIONARY_ITEM(item);
  CHECK_ASSERT(type >= kDictionaryTypeUnknown && type <= kDictionaryTypeDictionary, "Invalid item type %d", type);
  SetType(AsContainer(dictionary), AsItem(item), type);
  return true;
}

bool Dictionary_ItemIsContainer(void* dictionary, void* item) {
  const int type = Dictionary_ItemGetType(dictionary, item);
  return type == kDictionaryTypeList || type == kDictionaryTypeDictionary;
}

bool Dictionary_ItemIsNull(void* dictionary, void* item) {
  return Dictionary_ItemGetType(dictionary, item) == kDictionaryTypeNull;
}

bool Dictionary_ItemIsSafeString(void* dictionary, void* item) {
  CHECK_DICTIONARY(dictionary);
  CHECK_DICTIONARY_ITEM(item);
  return (AsItem(item)->type_flags & kDictionaryItemSafe) != 0;
}

bool Dictionary_ItemIsPrivate(void* dictionary, void* item) {
  CHECK_DICTIONARY(dictionary);
  CHECK_DICTIONARY_ITEM(item);
  return (AsItem(item)->type_flags & kDictionaryItemPrivate) != 0 && AsContainer(dictionary)->private_keys;
}

bool Dictionary_ItemSetPrivate(void* dictionary, void* item, bool value) {
  CHECK_DICTIONARY(dictionary);
  CHECK_DICTIONARY_ITEM(item);
  uint8_t& flags = AsItem(item)->type_flags;
  flags = value ? (flags | kDictionaryItemPrivate) : (flags & ~kDictionaryItemPrivate);
  return true;
}

bool Dictionary_ItemSetKey(void* dictionary, void* item, const char* key) {
  CHECK_DICTIONARY(dictionary);
  CHECK_DICTIONARY_ITEM(item);
  AsItem(item)->SetKey(AsContainer(dictionary), key, key != nullptr ? std::strlen(key) : 0);
  return true;
}

bool Dictionary_ItemSetKeyLength(void* dictionary, void* item, const char* key, int length) {
  CHECK_DICTIONARY(dictionary);
  CHECK_DICTIONARY_ITEM(item);
  AsItem(item)->SetKey(AsContainer(dictionary), key, length > 0 ? static_cast<size_t>(length) : 0);
  return true;
}

bool Dictionary_ItemGetKeyPtr(void* dictionary, void* item, const char** key) {
  CHECK_DICTIONARY(dictionary);
  CHECK_DICTIONARY_ITEM(item);
  CHECK_POINTER(key);
  const auto& stored = AsItem(item)->key;
  *key = stored.has_value() ? stored->c_str() : nullptr;
  return stored.has_value();
}

const std::optional<std::string>& Dictionary_ItemGetKey(void* dictionary, void* item) {
  CHECK_DICTIONARY(dictionary);
  CHECK_DICTIONARY_ITEM(item);
  return AsItem(item)->key;
}

bool Dictionary_ItemCopyKey(void* dictionary, void* item, char* buffer, int size) {
  CHECK_DICTIONARY(dictionary);
  CHECK_DICTIONARY_ITEM(item);
  const auto& stored = AsItem(item)->key;
  CopyOut(buffer, size, stored.has_value() ? std::string_view(*stored) : std::string_view());
  return stored.has_value();
}

bool Dictionary_ItemGetIndex(void* dictionary, void* item, uint32_t* index) {
  CHECK_DICTIONARY(dictionary);
  CHECK_DICTIONARY_ITEM(item);
  CHECK_POINTER(index);
  *index = IndexOf(AsItem(item));
  return true;
}

// --- Value setters -----------------------------------------------------------

bool Dictionary_ItemSetBuffer(void* dictionary, void* item, const char* data, int length) {
  return Dictionary_ItemSetBuffer(dictionary, item, ViewOf(data, length));
}

bool Dictionary_ItemSetBuffer(void* dictionary, void* item, std::string_view value) {
  CHECK_DICTIONARY(dictionary);
  CHECK_DICTIONARY_ITEM(item);
  SetBuffer(AsContainer(dictionary), AsItem(item), value);
  return true;
}

bool Dictionary_ItemSetString(void* dictionary, void* item, const char* value) {
  return Dictionary_ItemSetString(dictionary, item, std::string_view(value != nullptr ? value : ""));
}

bool Dictionary_ItemSetString(void* dictionary, void* item, std::string_view value) {
  if (Dictionary_ItemIsNull(dictionary, item)) return true;
  return Dictionary_ItemSetBuffer(dictionary, item, value);
}

bool Dictionary_ItemSetStringPrint(void* dictionary, void* item, const char* format, ...) {
  va_list args;
  va_start(args, format);
  const bool result = Dictionary_ItemSetStringV(dictionary, item, format, args);
  va_end(args);
  return result;
}

bool Dictionary_ItemSetStringV(void* dictionary, void* item, const char* format, va_list args) {
  CHECK_POINTER(format);
  if (Dictionary_ItemIsNull(dictionary, item)) return true;
  std::string text;
  String_VPrintFormat(format, text, args);
  return Dictionary_ItemSetBuffer(dictionary, item, std::string_view(text));
}

bool Dictionary_ItemSetInt(void* dictionary, void* item, int64_t value) {
  // The decimal text "%lli" writes, without the formatter's cost on a hot path.
  char text[24];
  const std::to_chars_result written = std::to_chars(text, text + sizeof text, value);
  return Dictionary_ItemSetBuffer(dictionary, item, std::string_view(text, static_cast<size_t>(written.ptr - text)));
}

bool Dictionary_ItemSetFloat(void* dictionary, void* item, double value) {
  std::string text;
  String_PrintFormat(text, "%jg", value);
  return Dictionary_ItemSetBuffer(dictionary, item, std::string_view(text));
}

bool Dictionary_ItemSetBoolean(void* dictionary, void* item, bool value) {
  CHECK_DICTIONARY(dictionary);
  CHECK_DICTIONARY_ITEM(item);
  SetBoolean(AsContainer(dictionary), AsItem(item), value);
  return true;
}

bool Dictionary_ItemSetNull(void* dictionary, void* item) {
  CHECK_DICTIONARY(dictionary);
  CHECK_DICTIONARY_ITEM(item);
  return true;
}

// --- Value getters: on failure the outputs are cleared and the result is
// false, so callers must check the result instead of presetting a default. --

bool Dictionary_ItemGetBufferPtr(void* dictionary, void* item, const char** value, int* length) {
  CHECK_DICTIONARY(dictionary);
  CHECK_DICTIONARY_ITEM(item);
  std::string_view text;
  const bool found = BufferOf(AsItem(item), &text);
  if (value != nullptr) *value = found ? text.data() : nullptr;
  if (length != nullptr) *length = static_cast<int>(text.size());
  return found;
}

const std::optional<std::string>& Dictionary_ItemGetString(void* dictionary, void* item) {
  CHECK_DICTIONARY(dictionary);
  CHECK_DICTIONARY_ITEM(item);
  const DictionaryItem* stored = AsItem(item);
  if (stored->Type() != kDictionaryTypeString) return DictionaryItem::kNullOpt;
  return stored->value.has_value() ? stored->value : kEmptyText;
}

bool Dictionary_ItemGetStringPtr(void* dictionary, void* item, const char** value) {
  CHECK_POINTER(value);
  const std::optional<std::string>& text = Dictionary_ItemGetString(dictionary, item);
  *value = text.has_value() ? text->c_str() : nullptr;
  return text.has_value();
}

bool Dictionary_ItemCopyString(void* dictionary, void* item, char* buffer, int size) {
  const std::optional<std::string>& text = Dictionary_ItemGetString(dictionary, item);
  CopyOut(buffer, size, text.has_value() ? std::string_view(*text) : std::string_view());
  return text.has_value();
}

bool Dictionary_ItemGetInt64(void* dictionary, void* item, int64_t* value) {
  CHECK_DICTIONARY(dictionary);
  CHECK_DICTIONARY_ITEM(item);
  CHECK_POINTER(value);
  *value = 0;
  const DictionaryItem* stored = AsItem(item);
  if (!IsNumberType(stored->Type())) return false;
  if (stored->value.has_value()) *value = ParseInt64(*stored->value);
  return true;
}

bool Dictionary_ItemGetInt32(void* dictionary, void* item, int* value) {
  CHECK_POINTER(value);
  *value = 0;
  int64_t wide = 0;
  if (!Dictionary_ItemGetInt64(dictionary, item, &wide)) return false;
  if (wide >= INT_MIN && wide <= INT_MAX) *value = static_cast<int>(wide);
  return true;
}

bool Dictionary_ItemGetFloat(void* dictionary, void* item, double* value) {
  CHECK_DICTIONARY(dictionary);
  CHECK_DICTIONARY_ITEM(item);
  CHECK_POINTER(value);
  *value = 0;
  const DictionaryItem* stored = AsItem(item);
  if (!IsNumberType(stored->Type())) return false;
  if (stored->value.has_value()) String_ReadDouble(*stored->value, value);
  return true;
}

bool Dictionary_ItemGetBoolean(void* dictionary, void* item, bool* value) {
  CHECK_DICTIONARY(dictionary);
  CHECK_DICTIONARY_ITEM(item);
  CHECK_POINTER(value);
  const DictionaryItem* stored = AsItem(item);
  *value = stored->Type() == kDictionaryTypeBoolean && (stored->type_flags & kDictionaryItemTrue) != 0;
  return stored->Type() == kDictionaryTypeBoolean;
}

bool Dictionary_ItemGetDictionaryHandle(void* dictionary, void* item, void** child) {
  CHECK_DICTIONARY(dictionary);
  CHECK_DICTIONARY_ITEM(item);
  CHECK_POINTER(child);
  *child = AsItem(item)->child;
  return *child != nullptr;
}

namespace core::dictionary {

bool FoundBuffer(void* container, void* item, const char** value, int* length) {
  if (item != nullptr) return Dictionary_ItemGetBufferPtr(container, item, value, length);
  if (value != nullptr) *value = nullptr;
  if (length != nullptr) *length = 0;
  return false;
}

bool FoundCopyString(void* container, void* item, char* buffer, int size) {
  if (item != nullptr) return Dictionary_ItemCopyString(container, item, buffer, size);
  CopyOut(buffer, size, {});
  return false;
}

bool FoundInt64(void* container, void* item, int64_t* value) {
  CHECK_POINTER(value);
  *value = 0;
  return item != nullptr && Dictionary_ItemGetInt64(container, item, value);
}

bool FoundInt32Low(void* container, void* item, int* value) {
  CHECK_POINTER(value);
  int64_t wide = 0;
  const bool found = FoundInt64(container, item, &wide);
  *value = static_cast<int>(static_cast<uint32_t>(wide));
  return found;
}

bool FoundFloat(void* container, void* item, double* value) {
  CHECK_POINTER(value);
  *value = 0;
  return item != nullptr && Dictionary_ItemGetFloat(container, item, value);
}

bool FoundBoolean(void* container, void* item, bool* value) {
  CHECK_POINTER(value);
  *value = false;
  return item != nullptr && Dictionary_ItemGetBoolean(container, item, value);
}

}  // namespace core::dictionary
