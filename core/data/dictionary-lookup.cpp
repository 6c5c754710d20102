// Dictionary navigation, lookups by key, index and value, the by-key getters
// and setters, and the enumerations.
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "core/data/dictionary-internal.h"

using namespace core::dictionary;

namespace core::dictionary {

// Walks forward from `start`, itself included, or from the first item when it is null, and returns
// the first match, so a later duplicate is reached only by passing a later start.
DictionaryItem* FindByKey(DictionaryStruct* container, const char* key, DictionaryItem* start) {
  DictionaryItem* item = start != nullptr ? start : container->first;
  if (item == nullptr) return nullptr;
  // With private keys on, one leading '.' or '#' is dropped, so ".name" and "name" find the same
  // item. This comes before the bracket test, so "#[2]" is read as "[2]".
  if (container->private_keys && (key[0] == '.' || key[0] == '#')) ++key;
  // "[n]" counts n items on from the start, unless an earlier item bears the
  // literal key.
  const size_t length = std::strlen(key);
  bool counting = length >= 2 && key[0] == '[' && key[length - 1] == ']';
  long long count = 0;
  if (counting) {
    // A count out of range (saturated) or below 0 is no index.
    errno = 0;
    // Base 0 accepts decimal, hexadecimal and octal: "[12]" counts 12, "[0x10]" counts 16 and
    // "[010]" counts 8. The closing bracket ends the number.
    count = std::strtoll(key + 1, nullptr, 0);
    counting = errno != ERANGE && count >= 0;
    // The loop lowers count even when it isn't counting; starting from a saturated minimum, that
    // would overflow.
    if (!counting) count = 0;
  }
  for (; item != nullptr; item = item->next, --count) {
    // The position is tested before the key. "[2]" therefore returns the third item whatever its
    // key, unless one of the two before it has the literal key "[2]".
    if (counting && count == 0) return item;
    if (item->key.has_value() && KeyEquals(container, *item->key, key, length)) return item;
  }
  return nullptr;
}

// Steps forward for an index of 0 or more and backward for a negative one, giving null past either
// end. For items a, b, c without a start, 1 gives b, -1 gives c, -3 gives a and -4 gives null.
DictionaryItem* FindByIndex(DictionaryStruct* container, int index, DictionaryItem* start) {
  DictionaryItem* item;
  if (index >= 0) {
    item = start != nullptr ? start : container->first;
    for (; item != nullptr && index > 0; --index) item = item->next;
  } else if (start != nullptr) {
    // With a start, -1 is the item before it, so the loop runs up to 0. Without one, -1 is already
    // the last item, which is why the other loop stops at -1.
    item = start;
    for (; item != nullptr && index < 0; ++index) item = item->prev;
  } else {
    item = container->last;
    for (; item != nullptr && index < -1; ++index) item = item->prev;
  }
  return item;
}

// Counts the predecessors, so the cost grows with the position; the first item has index 0.
uint32_t IndexOf(const DictionaryItem* item) {
  uint32_t index = 0;
  for (const DictionaryItem* at = item->prev; at != nullptr; at = at->prev) ++index;
  return index;
}

}  // namespace core::dictionary

namespace {

// The lookup shared by the by-key functions. Both arguments are checked here because FindByKey
// reads the key's characters without testing the pointer.
DictionaryItem* FindChecked(void* dictionary, const char* key) {
  CHECK_DICTIONARY(dictionary);
  CHECK_POINTER(key);
  return FindByKey(AsContainer(dictionary), key, nullptr);
}

// The output is written on a miss too, so a caller never keeps an old item, and the result doubles
// as the test for the end of a loop.
bool Output(void** out, DictionaryItem* item) {
  *out = item;
  return item != nullptr;
}

}  // namespace

// --- Navigation --------------------------------------------------------------

bool Dictionary_ItemGetFirst(void* dictionary, void** item) {
  CHECK_DICTIONARY(dictionary);
  CHECK_POINTER(item);
  return Output(item, AsContainer(dictionary)->first);
}

bool Dictionary_ItemGetLast(void* dictionary, void** item) {
  CHECK_DICTIONARY(dictionary);
  CHECK_POINTER(item);
  return Output(item, AsContainer(dictionary)->last);
}

// The neighbour is read from the item alone; the dictionary is only checked. At the last item
// `next` becomes null and the result is false.
bool Dictionary_ItemGetNext(void* dictionary, void* item, void** next) {
  CHECK_DICTIONARY(dictionary);
  CHECK_DICTIONARY_ITEM(item);
  CHECK_POINTER(next);
  return Output(next, AsItem(item)->next);
}

bool Dictionary_ItemGetPrev(void* dictionary, void* item, void** prev) {
  CHECK_DICTIONARY(dictionary);
  CHECK_DICTIONARY_ITEM(item);
  CHECK_POINTER(prev);
  return Output(prev, AsItem(item)->prev);
}

// --- Lookups -----------------------------------------------------------------

bool Dictionary_ItemFindByKey(void* dictionary, const char* key, void* start, void** item) {
  CHECK_DICTIONARY(dictionary);
  CHECK_POINTER(key);
  CHECK_POINTER(item);
  // A null start is valid and means the search begins at the first item.
  if (start != nullptr) CHECK_DICTIONARY_ITEM(start);
  return Output(item, FindByKey(AsContainer(dictionary), key, AsItem(start)));
}

bool Dictionary_ItemFindByIndex(void* dictionary, int index, void* start, void** item) {
  CHECK_DICTIONARY(dictionary);
  CHECK_POINTER(item);
  if (start != nullptr) CHECK_DICTIONARY_ITEM(start);
  return Output(item, FindByIndex(AsContainer(dictionary), index, AsItem(start)));
}

// Compares by length and not up to a terminator, so zero bytes inside the data take part. Items
// for which BufferOf answers false are passed over, and `unused` has no effect.
bool Dictionary_ItemFindByBuffer(void* dictionary, const char* data, int length, void* unused, void** item) {
  CHECK_DICTIONARY(dictionary);
  CHECK_POINTER(item);
  *item = nullptr;
  if (length < 0) return false;
  // Data may be null when the length is 0; the search is then for an item with empty text.
  if (length > 0) CHECK_POINTER(data);
  const std::string_view wanted(length > 0 ? data : "", static_cast<size_t>(length));
  for (DictionaryItem* at = AsContainer(dictionary)->first; at != nullptr; at = at->next) {
    std::string_view text;
    if (BufferOf(at, &text) && text == wanted) return Output(item, at);
  }
  return false;
}

bool Dictionary_ContainsKey(void* dictionary, const char* key) { return FindChecked(dictionary, key) != nullptr; }

namespace {

// Compares the stored value as it is, with no conversion, and returns the first match.
DictionaryItem* FindByValue(void* dictionary, const char* text) {
  CHECK_DICTIONARY(dictionary);
  CHECK_POINTER(text);
  for (DictionaryItem* at = AsContainer(dictionary)->first; at != nullptr; at = at->next) {
    // A String item without a value counts as empty text, so searching for "" finds it. An item of
    // another type without a value never matches.
    if (at->value.has_value() ? *at->value == text : (at->Type() == kDictionaryTypeString && *text == '\0')) {
      return at;
    }
  }
  return nullptr;
}

}  // namespace

bool Dictionary_ContainsString(void* dictionary, const char* text) { return FindByValue(dictionary, text) != nullptr; }

// On a miss the type is set to kDictionaryTypeUnknown and the result is false.
bool Dictionary_GetTypeByKey(void* dictionary, const char* key, int* type) {
  CHECK_POINTER(type);
  const DictionaryItem* item = FindChecked(dictionary, key);
  *type = item != nullptr ? item->Type() : kDictionaryTypeUnknown;
  return item != nullptr;
}

// --- By-key setters ----------------------------------------------------------

namespace {

// Finds or creates the item and gives it the type before the setters below store the value, so
// replacing a value of another type needs no extra step from them.
DictionaryItem* EnsureTyped(void* dictionary, const char* key, int type) {
  void* item = nullptr;
  Dictionary_EnsureKey(dictionary, key, &item);
  SetType(AsContainer(dictionary), AsItem(item), type);
  return AsItem(item);
}

}  // namespace

bool Dictionary_SetStringByKey(void* dictionary, const char* key, const char* value) {
  // The explicit view selects the other overload; passing the pointer on would make this function
  // call itself. A null value is stored as empty text.
  return Dictionary_SetStringByKey(dictionary, key, std::string_view(value != nullptr ? value : ""));
}

bool Dictionary_SetStringByKey(void* dictionary, const char* key, std::string_view value) {
  SetBuffer(AsContainer(dictionary), EnsureTyped(dictionary, key, kDictionaryTypeString), value);
  return true;
}

bool Dictionary_SetStringByKeyPrint(void* dictionary, const char* key, const char* format, ...) {
  va_list args;
  va_start(args, format);
  // The list is passed on and read by the callee, so it must not be used again here except to end
  // it.
  const bool result = Dictionary_SetStringByKeyV(dictionary, key, format, args);
  va_end(args);
  return result;
}

bool Dictionary_SetStringByKeyV(void* dictionary, const char* key, const char* format, va_list args) {
  return Dictionary_ItemSetStringV(dictionary, EnsureTyped(dictionary, key, kDictionaryTypeString), format, args);
}

bool Dictionary_SetIntByKey(void* dictionary, const char* key, int64_t value) {
  Dictionary_ItemSetInt(dictionary, EnsureTyped(dictionary, key, kDictionaryTypeInt64), value);
  return true;
}

bool Dictionary_SetFloatByKey(void* dictionary, const char* key, double value) {
  Dictionary_ItemSetFloat(dictionary, EnsureTyped(dictionary, key, kDictionaryTypeFloat64), value);
  return true;
}

bool Dictionary_SetBooleanByKey(void* dictionary, const char* key, bool value) {
  SetBoolean(AsContainer(dictionary), EnsureTyped(dictionary, key, kDictionaryTypeBoolean), value);
  return true;
}

// --- By-key getters: on failure the outputs are cleared and the result is
// false, so callers must check the result instead of presetting a default. --

const std::optional<std::string>& Dictionary_GetStringByKey(void* dictionary, const char* key) {
  // The result is a reference, so a miss has to refer to the lasting kNullOpt and not to a
  // temporary.
  DictionaryItem* item = FindChecked(dictionary, key);
  return item != nullptr ? Dictionary_ItemGetString(dictionary, item) : DictionaryItem::kNullOpt;
}

bool Dictionary_GetStringPtrByKey(void* dictionary, const char* key, const char** value) {
  CHECK_POINTER(value);
  // Bound as a reference on purpose: the pointer handed out points into this string, and a local
  // copy would leave it dangling. It holds only while the item keeps that string unchanged.
  const std::optional<std::string>& text = Dictionary_GetStringByKey(dictionary, key);
  *value = text.has_value() ? text->c_str() : nullptr;
  return text.has_value();
}

bool Dictionary_GetBufferPtrByKey(void* dictionary, const char* key, const char** value, int* length) {
  // A miss travels on as a null item, so the Found helper settles the outputs and the result for
  // both cases. The getters below work the same way.
  return FoundBuffer(dictionary, FindChecked(dictionary, key), value, length);
}

bool Dictionary_CopyStringByKey(void* dictionary, const char* key, char* buffer, int size) {
  return FoundCopyString(dictionary, FindChecked(dictionary, key), buffer, size);
}

bool Dictionary_GetInt64ByKey(void* dictionary, const char* key, int64_t* value) {
  return FoundInt64(dictionary, FindChecked(dictionary, key), value);
}

bool Dictionary_GetInt32ByKey(void* dictionary, const char* key, int* value) {
  return FoundInt32Low(dictionary, FindChecked(dictionary, key), value);
}

bool Dictionary_GetFloatByKey(void* dictionary, const char* key, double* value) {
  return FoundFloat(dictionary, FindChecked(dictionary, key), value);
}

bool Dictionary_GetBooleanByKey(void* dictionary, const char* key, bool* value) {
  return FoundBoolean(dictionary, FindChecked(dictionary, key), value);
}

// Lets a caller tell a stored false from a missing or unreadable value, which gives nullopt.
std::optional<bool> Dictionary_GetBooleanByKey(void* dictionary, const char* key) {
  bool value = false;
  if (!Dictionary_GetBooleanByKey(dictionary, key, &value)) return std::nullopt;
  return value;
}

namespace {

// Succeeds only when the item exists, has exactly this type and holds a child; a List asked for as
// a Dictionary gives null and false. The child is handed over as stored, without a call to Filled.
bool ChildOfType(DictionaryItem* item, int type, void** child) {
  CHECK_POINTER(child);
  *child = item != nullptr && item->Type() == type ? item->child : nullptr;
  return *child != nullptr;
}

// Negative indexes count from the end, so the by-index getters take -1 for the last item.
DictionaryItem* FindIndexChecked(void* dictionary, int index) {
  CHECK_DICTIONARY(dictionary);
  return FindByIndex(AsContainer(dictionary), index, nullptr);
}

}  // namespace

bool Dictionary_GetListByKey(void* dictionary, const char* key, void** child) {
  return ChildOfType(FindChecked(dictionary, key), kDictionaryTypeList, child);
}

bool Dictionary_GetDictionaryByKey(void* dictionary, const char* key, void** child) {
  return ChildOfType(FindChecked(dictionary, key), kDictionaryTypeDictionary, child);
}

bool Dictionary_GetListByIndex(void* dictionary, int index, void** child) {
  return ChildOfType(FindIndexChecked(dictionary, index), kDictionaryTypeList, child);
}

bool Dictionary_GetDictionaryByIndex(void* dictionary, int index, void** child) {
  return ChildOfType(FindIndexChecked(dictionary, index), kDictionaryTypeDictionary, child);
}

// Returns nullopt only for a missing key. A String gives its text; a child container gives the
// texts of its direct String items joined without a separator, so "ab", 7, "cd" gives "abcd".
// Another type without a child gives an empty string.
std::optional<std::string> Dictionary_GetListStringByKey(void* dictionary, const char* key) {
  DictionaryItem* item = FindChecked(dictionary, key);
  if (item == nullptr) return std::nullopt;
  if (item->Type() == kDictionaryTypeString) return item->value.value_or(std::string());
  std::string joined;
  if (item->child != nullptr) {
    for (const DictionaryItem* at = Filled(item->child)->first; at != nullptr; at = at->next) {
      if (at->Type() == kDictionaryTypeString && at->value.has_value()) joined += *at->value;
    }
  }
  return joined;
}

// Removes only the first item with the key. Dictionary_Remove takes the address of the handle,
// hence the local variable.
bool Dictionary_RemoveByKey(void* dictionary, const char* key) {
  void* item = FindChecked(dictionary, key);
  return item != nullptr && Dictionary_Remove(dictionary, &item);
}

// Removes only the first item whose stored value matches, by the rules of FindByValue.
bool Dictionary_RemoveByString(void* dictionary, const char* text) {
  void* item = FindByValue(dictionary, text);
  return item != nullptr && Dictionary_Remove(dictionary, &item);
}

// --- Enumerations ------------------------------------------------------------

namespace {

// Calls `visit` for each item until it answers false; counts the true answers.
template <typename Visit>
int Walk(DictionaryStruct* container, Visit visit) {
  int calls = 0;
  // The next pointer is read after the visit, so a callback must not destroy the item it is given.
  for (DictionaryItem* item = container->first; item != nullptr; item = item->next) {
    // An empty answer means the item doesn't qualify: it is skipped, neither counted nor ending
    // the walk. The answers true, empty, true, false give 2.
    const std::optional<bool> result = visit(item);
    if (!result.has_value()) continue;
    if (!*result) break;
    ++calls;
  }
  return calls;
}

// Turns a missing value into "", so the callbacks are never given a null text.
const char* StringText(const DictionaryItem* item) { return item->value.has_value() ? item->value->c_str() : ""; }

}  // namespace

// Items without a key are skipped. The key passed is the item's own storage, so a callback that
// wants to keep it must copy it.
int Dictionary_EnumerateKey(void* dictionary, void* user, bool (*function)(void* user, const char* key)) {
  CHECK_DICTIONARY(dictionary);
  CHECK_POINTER(function);
  return Walk(AsContainer(dictionary), [&](DictionaryItem* item) -> std::optional<bool> {
    if (!item->key.has_value()) return std::nullopt;
    return function(user, item->key->c_str());
  });
}

// Takes only keyed items of type String; numbers and other types are skipped and not converted.
int Dictionary_EnumerateKeyString(void* dictionary, void* user,
                                  bool (*function)(void* user, const char* key, const char* text)) {
  CHECK_DICTIONARY(dictionary);
  CHECK_POINTER(function);
  return Walk(AsContainer(dictionary), [&](DictionaryItem* item) -> std::optional<bool> {
    if (!item->key.has_value() || item->Type() != kDictionaryTypeString) return std::nullopt;
    return function(user, item->key->c_str(), StringText(item));
  });
}

// BufferOf decides which items qualify, not the type. The callback must go by the length, since
// the text is a view.
int Dictionary_EnumerateKeyBuffer(void* dictionary, void* user,
                                  bool (*function)(void* user, const char* key, const char* text, int length)) {
  CHECK_DICTIONARY(dictionary);
  CHECK_POINTER(function);
  return Walk(AsContainer(dictionary), [&](DictionaryItem* item) -> std::optional<bool> {
    std::string_view text;
    if (!item->key.has_value() || !BufferOf(item, &text)) return std::nullopt;
    return function(user, item->key->c_str(), text.data(), static_cast<int>(text.size()));
  });
}

// Keys play no part here, so this serves plain lists as well; Dictionary_EnumerateListString
// relies on that. Nested containers are not entered.
int Dictionary_EnumerateString(void* dictionary, const std::function<bool(const char* text)>& function) {
  CHECK_DICTIONARY(dictionary);
  return Walk(AsContainer(dictionary), [&](DictionaryItem* item) -> std::optional<bool> {
    if (item->Type() != kDictionaryTypeString) return std::nullopt;
    return function(StringText(item));
  });
}

namespace {

// The list a list enumeration walks: the container itself for a null key,
// else the item under the key (null when absent).
struct ListTarget {
  DictionaryStruct* list;  // the container whose items are walked, if any
  DictionaryItem* scalar;  // the item under the key when it has no child
};

// At most one of the two fields is set. Both are null only when the key is missing, which the
// enumerations report as 0 calls.
ListTarget ResolveList(void* dictionary, const char* key) {
  CHECK_DICTIONARY(dictionary);
  if (key == nullptr) return {AsContainer(dictionary), nullptr};
  DictionaryItem* item = FindByKey(AsContainer(dictionary), key, nullptr);
  if (item == nullptr) return {nullptr, nullptr};
  // The test is for a child and not for the List type, so the items of a nested Dictionary are
  // walked too.
  if (item->child != nullptr) return {Filled(item->child), nullptr};
  return {nullptr, item};
}

}  // namespace

// A single value under the key is treated as a list of one: the function is called once, and the
// result is 1 if it answers true, else 0.
int Dictionary_EnumerateList(void* dictionary, const char* key, void* user,
                             bool (*function)(void* user, void* container, void* item)) {
  CHECK_POINTER(function);
  const ListTarget target = ResolveList(dictionary, key);
  if (target.list != nullptr) {
    return Walk(target.list, [&](DictionaryItem* item) -> std::optional<bool> {
      // The callback receives the container that holds the item, which for a nested list is the
      // child and not the dictionary passed in.
      return function(user, target.list, item);
    });
  }
  std::string_view text;
  // A single item is passed on only if BufferOf can give its text, whereas items within a list are
  // passed on unfiltered.
  if (target.scalar == nullptr || !BufferOf(target.scalar, &text)) return 0;
  return function(user, dictionary, target.scalar) ? 1 : 0;
}

int Dictionary_EnumerateListString(void* dictionary, const char* key,
                                   const std::function<bool(const char* text)>& function) {
  const ListTarget target = ResolveList(dictionary, key);
  if (target.list != nullptr) return Dictionary_EnumerateString(target.list, function);
  // A value that isn't a String is not converted; it gives 0 without a call.
  if (target.scalar == nullptr || target.scalar->Type() != kDictionaryTypeString) return 0;
  return function(StringText(target.scalar)) ? 1 : 0;
}

int Dictionary_EnumerateListBuffer(void* dictionary, const char* key,
                                   const std::function<bool(std::string_view text)>& function) {
  const ListTarget target = ResolveList(dictionary, key);
  if (target.list != nullptr) {
    return Walk(target.list, [&](DictionaryItem* item) -> std::optional<bool> {
      std::string_view text;
      // An item without text is skipped and the walk goes on.
      if (!BufferOf(item, &text)) return std::nullopt;
      return function(text);
    });
  }
  std::string_view text;
  if (target.scalar == nullptr || !BufferOf(target.scalar, &text)) return 0;
  return function(text) ? 1 : 0;
}

// Unlike the other list enumerations, this walks a child only if the item is a List. Any other
// item is tried as one number.
int Dictionary_EnumerateListInt32(void* dictionary, const char* key, void* user,
                                  bool (*function)(void* user, int value)) {
  CHECK_POINTER(function);
  CHECK_DICTIONARY(dictionary);
  DictionaryStruct* list = AsContainer(dictionary);
  DictionaryItem* scalar = nullptr;
  if (key != nullptr) {
    DictionaryItem* item = FindByKey(list, key, nullptr);
    if (item == nullptr) return 0;
    list = item->Type() == kDictionaryTypeList ? Filled(item->child) : nullptr;
    scalar = list == nullptr ? item : nullptr;
  }
  // A failed conversion is an empty result, so the walk skips that item and carries on: for 3, an
  // unreadable item and 5, the function sees 3 and 5.
  auto number = [&](DictionaryStruct* container, DictionaryItem* item) -> std::optional<int> {
    int value = 0;
    if (!Dictionary_ItemGetInt32(container, item, &value)) return std::nullopt;
    return value;
  };
  if (list != nullptr) {
    return Walk(list, [&](DictionaryItem* item) -> std::optional<bool> {
      const std::optional<int> value = number(list, item);
      if (!value.has_value()) return std::nullopt;
      return function(user, *value);
    });
  }
  // Reached only with a key, since without one `list` is the container itself; `scalar` is
  // therefore set here.
  const std::optional<int> value = number(AsContainer(dictionary), scalar);
  return value.has_value() && function(user, *value) ? 1 : 0;
}
