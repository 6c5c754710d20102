// Signed JSON decoding until the signature code lands: every decode fails as unsigned.
#include "workflow/standin/jws.h"

#include "core/core.h"
#include "core/formats/json.h"

bool JWS_DecodeForTask(const char* text, int length, void* target, bool required, int* error) {
  CHECK_POINTER(error);
  *error = core::JSON::kErrorDecodeSignature;
  return false;
}
