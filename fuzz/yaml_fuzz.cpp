// YAML documents from outside: load into a Dictionary, save the result and
// load the saved text again, once into a Dictionary that keeps duplicate keys
// and once into one that refuses them (and so reuses and re-types items).
// No step may crash, hang or read outside its input.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/data/dictionary.h"
#include "core/formats/yaml.h"

namespace {

void LoadSaveLoad(const uint8_t* data, size_t size, bool allow_duplicates) {
  void* dictionary = Dictionary_Create();
  Dictionary_SetAllowDuplicates(dictionary, allow_duplicates);
  {
    core::YAML reader(dictionary);
    if (reader.Load(data, size)) {
      std::vector<char> saved(reader.SaveBufferEstimate() + 1);
      const size_t length = reader.SaveBuffer(saved.data(), saved.size());
      core::YAML again(dictionary);
      again.Load(saved.data(), length);
    }
  }
  Dictionary_Release(&dictionary);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  LoadSaveLoad(data, size, true);
  LoadSaveLoad(data, size, false);
  return 0;
}
