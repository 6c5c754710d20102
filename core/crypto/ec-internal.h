// Curve table and the joint multiplication of ECDSA verification.
#pragma once

#include "core/crypto/ec.h"

namespace core::impl {

// How a square root modulo p is taken.
enum class ECSquareRoot : uint8_t {
  kPower = 1,          // p = 3 (mod 4): w^((p + 1) / 4)
  kAtkin = 2,          // p = 5 (mod 8)
  kTonelliShanks = 3,  // p = 1 (mod 8)
};

struct ECCurveParameters {
  const char* oid;
  const char* p;
  const char* a;
  const char* b;
  const char* gx;
  const char* gy;
  const char* n;
  ECSquareRoot square_root;
};

// The curve of the identifier text, or null.
const ECCurveParameters* ECFindCurve(const char* oid);

// out = k1 * P + k2 * Q in one pass over the scalars' bits.
bool ECPointMultiplyAdd(EC* context, ECPoint* out, const ECPoint* P, const BigInt* k1, const ECPoint* Q,
                        const BigInt* k2);

}  // namespace core::impl
