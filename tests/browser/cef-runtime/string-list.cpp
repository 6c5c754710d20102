// CEF's string list: UTF-8 copies of the entries, handed out as UTF-16.
#include <string>
#include <vector>

#include "tests/browser/cef-runtime/runtime.h"

// Keeps appended strings as UTF-8 and converts them back to UTF-16 on reading; alloc and free move
// LiveObjects up and down, so a list left unfreed shows in that count.
struct _cef_string_list_t {
  std::vector<std::string> entries;
};

using namespace cef_runtime;

extern "C" {

cef_string_list_t cef_string_list_alloc() {
  ++LiveObjects();
  return new _cef_string_list_t;
}

size_t cef_string_list_size(cef_string_list_t list) { return list->entries.size(); }

int cef_string_list_value(cef_string_list_t list, size_t index, cef_string_t* value) {
  // An index past the end leaves value untouched.
  if (index >= list->entries.size()) return 0;
  const std::string& entry = list->entries[index];
  return cef_string_utf8_to_utf16(entry.data(), entry.size(), value);
}

void cef_string_list_append(cef_string_list_t list, const cef_string_t* value) {
  // Text that is not valid UTF-16 becomes an empty entry, so later entries keep their indexes.
  list->entries.push_back(ToUtf8(value));
}

void cef_string_list_free(cef_string_list_t list) {
  if (list == nullptr) return;
  delete list;
  --LiveObjects();
}

}  // extern "C"
