// PE files from outside: headers, the certificate table and the
// Authenticode digest. None of it may crash, hang or read outside the input.
#include <cstddef>
#include <cstdint>

#include "core/trust/pe-file.h"
#include "fuzz/program_file_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1 << 20)) return 0;
  static CertStoreInterface* store = FuzzNullStore();
  FuzzStream stream(data, size);
  int64_t offset = 0, length = 0;
  PEFile_IsValidStream(stream.get());
  PEFile_GetDataStoreOffset(stream.get(), &offset, &length);
  PEFile_VerifyData(store, stream.get());
  return 0;
}
