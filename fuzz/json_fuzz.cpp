// JSON documents from outside: load into a Dictionary, save the result and
// load the saved text again. Neither step may crash, hang or read outside
// its input.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/data/dictionary.h"
#include "core/formats/json.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  void* dictionary = Dictionary_Create();
  {
    core::JSON reader(dictionary);
    if (reader.Load(data, size)) {
      std::vector<char> saved(reader.SaveBufferEstimate() + 1);
      const size_t length = reader.SaveBuffer(saved.data(), saved.size());
      core::JSON again(dictionary);
      again.Load(saved.data(), length);
    }
  }
  Dictionary_Release(&dictionary);
  return 0;
}
