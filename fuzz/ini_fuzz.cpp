// INI files from outside, in any of the encodings: load into a Dictionary,
// save in the encoding found and load the saved text again. Neither step may
// crash, hang or read outside its input.
#include <cstddef>
#include <cstdint>

#include "core/data/dictionary.h"
#include "core/formats/document-io.h"
#include "core/formats/ini.h"
#include "core/streams/memstream.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  for (bool escapes : {false, true}) {
    void* dictionary = Dictionary_Create();
    core::Ini ini(dictionary, escapes);
    core::impl::LoadFromMemory(data, size, [&ini](Stream* stream) { return ini.LoadStream(stream); });
    MemoryStream* memory = MemoryStream_Create();
    MemoryStream_SetAutoGrow(memory, true);
    if (ini.SaveStream(MemoryStream_GetStreamHandle(memory))) {
      uint8_t* saved = MemoryStream_GetPointer(memory);
      const int length = MemoryStream_GetUsed(memory);
      void* again = Dictionary_Create();
      core::Ini second(again, escapes);
      core::impl::LoadFromMemory(saved, static_cast<size_t>(length),
                                 [&second](Stream* stream) { return second.LoadStream(stream); });
      Dictionary_Release(&again);
      MemoryStream_ReleasePointer(memory, &saved);
    }
    MemoryStream_Delete(&memory);
    Dictionary_Release(&dictionary);
  }
  return 0;
}
