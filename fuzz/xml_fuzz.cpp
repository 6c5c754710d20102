// XML documents from outside: load into a Dictionary, save the result and
// load the saved text again. Neither step may crash, hang or read outside
// its input.
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/data/dictionary.h"
#include "core/formats/xml.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  void* dictionary = Dictionary_Create();
  {
    core::XML reader(dictionary);
    reader.Load(data, size);
    std::string saved(reader.SaveBufferEstimate() + 1, '\0');
    const size_t length = reader.SaveBuffer(saved.data(), saved.size());
    if (length > 0) {
      void* again = Dictionary_Create();
      core::XML second(again);
      second.Load(saved.data(), length);
      Dictionary_Release(&again);
    }
  }
  Dictionary_Release(&dictionary);
  return 0;
}
