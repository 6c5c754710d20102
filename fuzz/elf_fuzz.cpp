// ELF files from outside: header, section look-ups and the appended
// signature. None of it may crash, hang or read outside the input.
#include <cstddef>
#include <cstdint>

#include "core/trust/elf-file.h"
#include "fuzz/program_file_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1 << 20)) return 0;
  static CertStoreInterface* store = FuzzNullStore();
  FuzzStream stream(data, size);
  int64_t offset = 0, length = 0;
  ELFFile_IsValidStream(stream.get());
  ELFFile_GetDataStoreOffset(stream.get(), &offset, &length);
  ELFFile_GetSkinStoreOffset(stream.get(), &offset, &length);
  ELFFile_GetSectionOffset(stream.get(), ".version.json", &offset, &length);
  ELFFile_VerifyData(store, stream.get());
  return 0;
}
