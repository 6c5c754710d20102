// MD5 digest over the system's own MD5 routine.
#include "core/core.h"
#include "core/crypto/hash-class-context.h"
#include "core/crypto/hash.h"
#include "core/crypto/md5.h"

namespace {

// Feeds bytes to an MD5 state stored inside a reference-counted context. One flag tells whether
// that state may still be fed or read: Reset sets it, taking the digest clears it.
constexpr uint32_t kMD5ContextTag = 0x92a4c5a7;

struct MD5HashContext {
  ClassStruct header;
  bool running;  // false once the digest has been taken
  MD5Context md5;
};

using MD5Class = HashClassContext<MD5HashContext, kMD5ContextTag>;

MD5HashContext* ToContext(void* context) { return MD5Class::From(context); }

bool MD5_Reset(void* context) {
  MD5HashContext* md5 = ToContext(context);
  MD5_Begin(&md5->md5);
  md5->running = true;
  return true;
}

void* MD5_Create() {
  void* context = MD5Class::New();
  // The zero-filled block has the flag off and no MD5 start values; without this call a new
  // context would refuse its first bytes.
  MD5_Reset(context);
  return context;
}

bool MD5_Process(void* context, const uint8_t* bytes, size_t length) {
  MD5HashContext* md5 = ToContext(context);
  if (!md5->running) return false;
  if (length != 0) CHECK_POINTER(bytes);
  MD5_Update(&md5->md5, bytes, length);
  return true;
}

bool MD5_GetDigest(void* context, uint8_t* out, size_t capacity) {
  MD5HashContext* md5 = ToContext(context);
  CHECK_POINTER(out);
  // Tested before the state is finished, so a call with too small a buffer, say 15 bytes, can be
  // repeated with a larger one.
  if (capacity < kMD5DigestSize || !md5->running) return false;
  MD5_Final(&md5->md5, out);
  md5->running = false;
  return true;
}

}  // namespace

const HashInterface kMD5HashInterface = {
    .kName = "MD5",
    .kDigestSize = kMD5DigestSize,
    .Create = MD5_Create,
    .Delete = MD5Class::Release,
    .SetHashSize = nullptr,
    .Reset = MD5_Reset,
    .Process = MD5_Process,
    .GetDigest = MD5_GetDigest,
};
