// Prime-field elliptic curves y^2 = x^3 + a*x + b (mod p) for ECDSA: a curve
// context chosen by the dotted text of the curve's object identifier, affine
// points, point decoding from the SEC 1 octet-string forms with validation,
// point addition and scalar multiplication.
//
// Curves: "1.3.132.0.31" secp192k1, "1.2.840.10045.3.1.1" secp192r1,
// "1.3.132.0.32" secp224k1, "1.3.132.0.33" secp224r1, "1.3.132.0.10"
// secp256k1, "1.2.840.10045.3.1.7" secp256r1, "1.3.132.0.34" secp384r1,
// "1.3.132.0.35" secp521r1 (curve names are not accepted).
//
// Nothing here is constant-time. A context and its points belong to one
// user at a time. Unknown curves, malformed encodings, points off the curve
// and calls on a context without a curve answer false; null contexts or
// points and wrong class tags stop the process.
#pragma once

#include <cstdint>

#include "core/crypto/bigint.h"

struct ECPoint {
  BigInt x;
  BigInt y;
  uint8_t at_infinity = 0;  // 1: the point at infinity (x and y meaningless)
};

struct EC;

// An empty context (no curve).
EC* EC_Create();
// Frees the context and clears the pointer.
void EC_Delete(EC** context);
// Forgets the curve; true.
bool EC_Reset(EC* context);
// Selects the curve of the identifier text and loads its parameters; false
// for a text of 24 characters or more or an unknown identifier (the context
// then has no curve).
bool EC_InitParams(EC* context, const char* oid);
// The curve order n and base point G (the context's own records; zero
// without a curve).
const BigInt* EC_GetN(EC* context);
const ECPoint* EC_GetG(EC* context);
// The identifier text of the curve; empty without a curve.
const char* EC_GetOid(EC* context);

// x = y = 0, not at infinity.
bool ECPoint_Reset(ECPoint* point);
// Decodes a SEC 1 point (04 x y; 02 or 03 x, decompressed on every curve)
// and validates it; false for anything malformed or off the curve.
bool ECPoint_ImportBinary(ECPoint* point, EC* context, const uint8_t* bytes, int32_t length);
// Computes y from the point's x and the parity `odd`; false when x is not
// below p or x^3 + a*x + b has no square root.
bool EC_DecompressPoint(EC* context, ECPoint* point, bool odd);
// 0 < x < p, 0 < y < p and the curve equation holds.
bool EC_ValidatePoint(EC* context, const ECPoint* point);
// out = P + Q (out may be P or Q).
bool EC_PointAdd(EC* context, ECPoint* out, const ECPoint* P, const ECPoint* Q);
// out = k * P for a non-negative k (not reduced modulo n; 0 gives infinity).
bool EC_PointMultiply(EC* context, ECPoint* out, const ECPoint* P, const BigInt* k);
