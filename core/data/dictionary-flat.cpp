// The flat text form: a container's String and Boolean items as one line of
// key/value pairs (cookies, header words, configuration values).
#include <cstring>

#include "core/data/dictionary-internal.h"
#include "core/text/str.h"

using namespace core::dictionary;

bool Dictionary_ConvertFromString(void* dictionary, const char* text, int length, char kv, char pair) {
  CHECK_DICTIONARY(dictionary);
  CHECK_POINTER(text);
  DictionaryStruct* container = AsContainer(dictionary);
  const char* at = text;
  const char* const end = text + (length > 0 ? length : 0);
  while (at < end) {
    const char* pair_end = static_cast<const char*>(std::memchr(at, pair, static_cast<size_t>(end - at)));
    if (pair_end == nullptr) pair_end = end;
    DictionaryItem* item = InsertItem(container, container->last, nullptr, 0);
    SetType(container, item, kDictionaryTypeString);
    if (kv != '\0') {
      const char* start = at;
      while (start < pair_end && *start == ' ') ++start;
      const char* separator =
          static_cast<const char*>(std::memchr(start, kv, static_cast<size_t>(pair_end - start)));
      if (separator != nullptr) {
        item->SetKey(container, start, static_cast<size_t>(separator - start));
        const char* value = separator;
        while (value < pair_end && *value == kv) ++value;
        SetBuffer(container, item, std::string_view(value, static_cast<size_t>(pair_end - value)));
      } else {
        item->SetKey(container, start, static_cast<size_t>(pair_end - start));
        SetType(container, item, kDictionaryTypeBoolean);
        SetBoolean(container, item, true);
      }
    } else {
      SetBuffer(container, item, std::string_view(at, static_cast<size_t>(pair_end - at)));
    }
    at = pair_end;
    while (at < end && *at == pair) ++at;
  }
  return true;
}

std::string Dictionary_ConvertToString(void* dictionary, char kv, char pair) {
  CHECK_DICTIONARY(dictionary);
  std::string text;
  for (const DictionaryItem* item = AsContainer(dictionary)->first; item != nullptr; item = item->next) {
    if (!text.empty()) text += pair;
    const std::string_view key = item->key.has_value() ? std::string_view(*item->key) : std::string_view();
    if (item->Type() == kDictionaryTypeString) {
      text += key;
      if (item->key.has_value() && kv != '\0') text += kv;
      if (item->value.has_value()) text += *item->value;
    } else if (item->Type() == kDictionaryTypeBoolean && item->key.has_value() &&
               (item->type_flags & kDictionaryItemTrue) != 0) {
      // A false Boolean is left out: its bare key would read back as true.
      text += key;
    }
  }
  return text;
}

bool Dictionary_ConvertToString(void* dictionary, char* buffer, int size, char kv, char pair) {
  const std::string text = Dictionary_ConvertToString(dictionary, kv, pair);
  if (size <= 0) return false;
  CHECK_POINTER(buffer);
  String_CopyLength(buffer, std::string_view(text), static_cast<size_t>(size));
  return text.size() < static_cast<size_t>(size);
}
