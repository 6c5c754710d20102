// Signed JSON decoding until the signature code lands: every decode fails as unsigned.
#include "workflow/standin/jws.h"

#include "core/core.h"
#include "core/formats/json.h"
#include "workflow/standin/record.h"
#include "core/trust/cert-store.h"

bool JWS_DecodeForTask(const char*, int, void*, CertStoreInterface* store, bool, int* error) {
  CHECK_RECORD(store, kCertStoreInterfaceTag);
  CHECK_POINTER(error);
  *error = core::JSON::kErrorDecodeSignature;
  return false;
}

bool JWS_Decode(void* target, CertStoreInterface* store, const char* text, int, bool) {
  CHECK_POINTER(target);
  CHECK_RECORD(store, kCertStoreInterfaceTag);
  CHECK_POINTER(text);
  Standin_Record("JWS.Decode");
  return false;
}
