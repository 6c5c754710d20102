// CMS SignedData from outside (program signatures): build, then verify
// against a store that trusts nothing, over a digest and over content. None
// of it may crash, hang or read outside the input.
#include <cstddef>
#include <cstdint>

#include "core/trust/pkcs7.h"
#include "fuzz/program_file_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1 << 20)) return 0;
  static CertStoreInterface* store = FuzzNullStore();
  PKCS7* pkcs7 = PKCS7_Create();
  if (PKCS7_BuildFromBuffer(pkcs7, data, int32_t(size))) {
    const uint8_t digest[64] = {1, 2, 3};
    PKCS7_VerifyDigest(pkcs7, store, digest, 64);
    PKCS7_Verify(pkcs7, store, data, int32_t(size));
    PKCS7_GetCertificateCount(pkcs7);
  }
  PKCS7_Delete(&pkcs7);
  return 0;
}
