// Fixed-width limb arithmetic shared by the Montgomery exponentiation and the
// elliptic-curve field: numbers as arrays of n 64-bit limbs, least
// significant first.
#pragma once

#include <cstdint>

#include "core/crypto/bigint.h"

namespace core::impl {

using Limb = uint64_t;

// Largest limb count of a Montgomery modulus: 8192 bits.
constexpr int kMaxLimbs = 128;

// -m0^-1 mod 2^64 for an odd m0.
Limb MontgomeryLimbInverse(Limb m0);
// r = a * b / 2^(64n) mod m for a, b < m; r may alias a or b. `scratch`
// holds n + 2 limbs.
void MontgomeryMultiply(Limb* r, const Limb* a, const Limb* b, const Limb* m, Limb m_inverse, int n, Limb* scratch);
// r = a * a / 2^(64n) mod m for a < m, in about three quarters of the
// products; r may alias a. `scratch` holds 2n + 1 limbs.
void MontgomerySquare(Limb* r, const Limb* a, const Limb* m, Limb m_inverse, int n, Limb* scratch);

// The low n limbs of x's magnitude (higher limbs dropped), and x = the n
// limbs as a non-negative number.
void BigIntToLimbs(const BigInt* x, Limb* out, int n);
void BigIntFromLimbs(BigInt* x, const Limb* limbs, int n);

}  // namespace core::impl
