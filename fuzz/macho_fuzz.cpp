// Mach-O images from outside: headers, load commands, the signature blobs
// and page hashes. None of it may crash, hang or read outside the input.
#include <cstddef>
#include <cstdint>

#include "core/trust/macho-file.h"
#include "fuzz/program_file_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1 << 20)) return 0;
  static CertStoreInterface* store = FuzzNullStore();
  FuzzStream stream(data, size);
  MachOFile_IsValidStream(stream.get());
  MachOFile_VerifyData(store, stream.get());
  return 0;
}
