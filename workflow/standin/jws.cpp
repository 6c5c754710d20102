// Signed JSON decoding until the signature code lands: every decode fails as unsigned.
#include "workflow/standin/jws.h"

#include "core/core.h"
#include "core/formats/json.h"
#include "workflow/standin/record.h"
#include "workflow/standin/trust-stores.h"

bool JWS_DecodeForTask(const char*, int, void*, bool, int* error) {
  CHECK_POINTER(error);
  *error = core::JSON::kErrorDecodeSignature;
  return false;
}

bool JWS_Decode(void* target, CertStore* store, const char* text, int, bool) {
  CHECK_POINTER(target);
  CHECK_POINTER(store);
  CHECK_POINTER(text);
  Standin_Record("JWS.Decode" + CertStoreStandin_Names(store));
  return false;
}
