// Data stores from outside: region look-up in PE, disk-image and ELF files
// and the V1/V2 store formats. None of it may crash, hang or read outside
// the input.
#include <cstddef>
#include <cstdint>

#include "core/trust/data-store.h"
#include "fuzz/program_file_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1 << 20)) return 0;
  FuzzStream stream(data, size);
  core::DataStore::GetFromStream(stream.get());
  return 0;
}
