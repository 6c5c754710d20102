// Installer packages (xar) from outside: the header, the compressed table of
// contents, its XML, the checksum and signature references and the heap
// reads. None of it may crash, hang or read outside the input.
#include <cstddef>
#include <cstdint>

#include "core/trust/pkg-file.h"
#include "fuzz/program_file_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1 << 20)) return 0;
  static CertStoreInterface* store = FuzzNullStore();
  FuzzStream stream(data, size);
  PKGFile_IsValidStream(stream.get());
  PKGFile_VerifyData(store, stream.get());
  return 0;
}
