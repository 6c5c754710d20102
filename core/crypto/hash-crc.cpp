// CRC-32 digest: zlib's crc32, read most significant byte first.
#include <zlib.h>

#include "core/core.h"
#include "core/crypto/hash-class-context.h"
#include "core/crypto/hash.h"

namespace {

// Keeps a running CRC-32 in a reference-counted context. Each Process call hands the stored value
// back to zlib as the starting point, so feeding the input in pieces gives the same result as
// feeding it whole. Reading the digest changes nothing.
constexpr uint32_t kCRCContextTag = 0x6f0ac388;

struct CRCContext {
  ClassStruct header;
  uint32_t crc;
};

using CRCClass = HashClassContext<CRCContext, kCRCContextTag>;

CRCContext* ToContext(void* context) { return CRCClass::From(context); }

bool CRC_Reset(void* context) {
  ToContext(context)->crc = 0;
  return true;
}

bool CRC_Process(void* context, const uint8_t* bytes, size_t length) {
  CRCContext* crc = ToContext(context);
  crc->crc = CRC_Update(crc->crc, bytes, length);
  return true;
}

bool CRC_GetDigest(void* context, uint8_t* out, size_t capacity) {
  uint32_t crc = ToContext(context)->crc;
  CHECK_POINTER(out);
  // The top byte goes first: 0xCBF43926 is written as CB F4 39 26, and a capacity of 2 gets CB F4.
  for (size_t i = 0; i < capacity && i < 4; i++) out[i] = uint8_t(crc >> (24 - 8 * i));
  return true;
}

}  // namespace

uint32_t CRC_Update(uint32_t crc, const uint8_t* bytes, size_t length) {
  CHECK_POINTER(bytes);
  // crc32_z takes a size_t length, so sizes beyond 32 bits are not cut.
  return uint32_t(crc32_z(crc, bytes, length));
}

const HashInterface kCRCHashInterface = {
    .kName = "CRC",
    .kDigestSize = 4,
    .Create = CRCClass::New,
    .Delete = CRCClass::Release,
    .SetHashSize = nullptr,
    .Reset = CRC_Reset,
    .Process = CRC_Process,
    .GetDigest = CRC_GetDigest,
};
