// CEF's string multimap, and the cross-origin whitelist (recorded).
#include <string>
#include <utility>
#include <vector>

#include "tests/browser/cef-runtime/runtime.h"

// Keeps a multimap as a plain list of name and value pairs, so entries stay in the order they were
// added and one name may occur more than once. Callers read it by index and get copies that carry
// their own destructor. A map counts as a live object from alloc to free. The whitelist call keeps
// no state: it records its arguments and reports whether it took them.
struct _cef_string_multimap_t {
  std::vector<std::pair<std::u16string, std::u16string>> entries;
};

namespace {

int Copy(const std::u16string& text, cef_string_t* output) {
  // Frees what the output held before, so one string can be reused for several reads without a
  // leak.
  cef_string_utf16_clear(output);
  auto* copy = new char16_t[text.size() + 1];
  text.copy(copy, text.size());
  // text.copy writes no terminator. For "ab" the buffer has 3 units and the length is 2.
  copy[text.size()] = u'\0';
  output->str = copy;
  output->length = text.size();
  // Must stay delete[] to match the new[] above.
  output->dtor = [](cef_char16_t* str) { delete[] str; };
  return 1;
}

std::u16string Text(const cef_string_t* text) {
  return text != nullptr && text->str != nullptr ? std::u16string(text->str, text->length) : std::u16string();
}

}  // namespace

extern "C" {

cef_string_multimap_t cef_string_multimap_alloc() {
  ++cef_runtime::LiveObjects();
  return new _cef_string_multimap_t;
}

size_t cef_string_multimap_size(cef_string_multimap_t map) { return map->entries.size(); }

int cef_string_multimap_key(cef_string_multimap_t map, size_t index, cef_string_t* key) {
  // An index past the end returns 0 and leaves the caller's string as it was.
  return index < map->entries.size() ? Copy(map->entries[index].first, key) : 0;
}

int cef_string_multimap_value(cef_string_multimap_t map, size_t index, cef_string_t* value) {
  return index < map->entries.size() ? Copy(map->entries[index].second, value) : 0;
}

int cef_string_multimap_append(cef_string_multimap_t map, const cef_string_t* key, const cef_string_t* value) {
  map->entries.emplace_back(Text(key), Text(value));
  return 1;
}

void cef_string_multimap_free(cef_string_multimap_t map) {
  // A null map was never counted, so it must not lower the count.
  if (map == nullptr) return;
  delete map;
  --cef_runtime::LiveObjects();
}

// Chromium accepts only origins of http(s) sources and a protocol and
// domain for the target.
int cef_add_cross_origin_whitelist_entry(const cef_string_t* source_origin, const cef_string_t* target_protocol,
                                         const cef_string_t* target_domain, int allow_target_subdomains) {
  const std::string source = cef_runtime::ToUtf8(source_origin);
  const std::string protocol = cef_runtime::ToUtf8(target_protocol);
  const std::string domain = cef_runtime::ToUtf8(target_domain);
  const bool valid = !source.empty() && !protocol.empty() && !domain.empty();
  cef_runtime::Record("cef_add_cross_origin_whitelist_entry " + source + " " + protocol + " " + domain + " " +
                      std::to_string(allow_target_subdomains) + (valid ? "" : " refused"));
  return valid ? 1 : 0;
}

}  // extern "C"
