// Property lists from outside, binary or XML by their first bytes: load into
// a Dictionary and build the XML list of what was read. Neither step may
// crash, hang or read outside its input.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "core/data/dictionary.h"
#include "core/formats/plist.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  void* dictionary = Dictionary_Create();
  {
    core::Plist owner(dictionary);
    const bool xml = size >= 6 && std::memcmp(data, "<?xml ", 6) == 0;
    bool loaded;
    if (xml) {
      loaded = core::PlistXML(&owner, dictionary).Load(data, size);
    } else {
      loaded = core::PlistBinary(&owner, dictionary).Load(data, size);
    }
    if (loaded) {
      void* document = Dictionary_Create();
      core::PlistXML(&owner, dictionary).Build(document);
      Dictionary_Release(&document);
    }
  }
  Dictionary_Release(&dictionary);
  return 0;
}
