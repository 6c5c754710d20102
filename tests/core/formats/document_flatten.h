// A canonical one-line form of a Dictionary tree, for comparing our reading
// of a document with a peer's: "path=kind value" tokens joined by blanks,
// keys and strings as the hex of their bytes, reals as "%.17g".
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include <vector>

#include "core/data/dictionary.h"
#include "tests/support/peer_command.h"

namespace test {

inline std::string HexOf(std::string_view bytes) { return ToHex(std::vector<uint8_t>(bytes.begin(), bytes.end())); }

inline void FlattenItems(void* container, const std::string& path, std::string& out);

inline void FlattenItem(void* container, void* item, const std::string& path, std::string& out) {
  const char* text = nullptr;
  int length = 0;
  Dictionary_ItemGetBufferPtr(container, item, &text, &length);
  const std::string value = text ? std::string(text, static_cast<size_t>(length)) : std::string();
  if (!out.empty()) out += ' ';
  out += path + '=';
  void* child = nullptr;
  char real[40];
  switch (Dictionary_ItemGetType(container, item)) {
    case kDictionaryTypeString: out += "s" + HexOf(value); break;
    case kDictionaryTypeInt64: out += "i" + value; break;
    case kDictionaryTypeFloat64:
      std::snprintf(real, sizeof real, "%.17g", std::strtod(value.c_str(), nullptr));
      out += std::string("f") + real;
      break;
    case kDictionaryTypeBoolean: out += value == "true" ? "t" : "f"; break;
    case kDictionaryTypeNull: out += "z"; break;
    case kDictionaryTypeUnknown: out += "d" + HexOf(value); break;
    case kDictionaryTypeList:
    case kDictionaryTypeDictionary:
      Dictionary_ItemGetDictionaryHandle(container, item, &child);
      out += (Dictionary_ItemGetType(container, item) == kDictionaryTypeList ? "a" : "o") +
             std::to_string(Dictionary_ItemGetCount(child));
      FlattenItems(child, path, out);
      break;
  }
}

// Private items keep their marker ("#"), so that a lost prefix shows.
inline void FlattenItems(void* container, const std::string& path, std::string& out) {
  void* item = nullptr;
  int index = 0;
  for (bool more = Dictionary_ItemGetFirst(container, &item); more;
       more = Dictionary_ItemGetNext(container, item, &item), ++index) {
    const std::optional<std::string>& key = Dictionary_ItemGetKey(container, item);
    const std::string name = key ? HexOf((Dictionary_ItemIsPrivate(container, item) ? "#" : "") + *key)
                                 : std::to_string(index);
    FlattenItem(container, item, path + "/" + name, out);
  }
}

inline std::string Flatten(void* dictionary) {
  std::string out;
  FlattenItems(dictionary, "", out);
  return out;
}

}  // namespace test
