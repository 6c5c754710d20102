// Multi-precision integers: the arithmetic under RSA, the elliptic curves and
// ECDSA, and the integer form of certificate serial numbers and key-set
// parameters.
//
// A BigInt is a sign and a magnitude of 32-bit words, least significant
// first. It is a value record embedded in its owner (a key, a curve, a stack
// frame): it starts as zero, grows its storage on demand in blocks of 64
// words, never shrinks, and wipes and frees its words when it is destroyed.
// Results may alias operands everywhere (BigInt_Add(r, a, r) is fine).
//
// No global state: any thread may call these functions on records it owns.
// Nothing here is constant-time; signing built on it is not hardened against
// timing or other side channels.
//
// Broken preconditions are programming errors and stop the process: null
// records, wrong class tags, negative operands where the function says
// non-negative, a zero modulus or inverse argument. Callers keep their
// operands reduced and non-negative; outside input never reaches these checks.
#pragma once

#include <cstdint>
#include <string>

constexpr uint32_t kBigIntTag = 0x1ca4d8e2;

struct BigInt {
  uint32_t tag = kBigIntTag;
  uint32_t* words = nullptr;  // owned; words at and above `used` are zero
  int32_t capacity = 0;       // words allocated
  int32_t used = 0;           // significant words; the top one is never 0
  bool negative = false;      // zero is never negative

  BigInt() = default;
  ~BigInt();
  BigInt(const BigInt&) = delete;
  BigInt& operator=(const BigInt&) = delete;
};

// x = 0; the storage is kept and its words are zeroed.
bool BigInt_Reset(BigInt* x);
bool BigInt_SetWord(BigInt* x, uint32_t word);
// dst = src, sign included.
bool BigInt_Copy(BigInt* dst, const BigInt* src);
bool BigInt_IsZero(const BigInt* x);
// Same magnitude (the sign is not compared).
bool BigInt_Equal(const BigInt* a, const BigInt* b);
// Negative, 0 or positive as a is below, equal to or above b. Both must be
// non-negative (fatal otherwise).
int BigInt_Compare(const BigInt* a, const BigInt* b);
// -1, 0 or 1.
int BigInt_GetSign(const BigInt* x);
// Bit n of the magnitude; false for n < 0 or beyond the value.
bool BigInt_IsBitSet(const BigInt* x, int n);
int BigInt_BitCount(const BigInt* x);
int BigInt_ByteCount(const BigInt* x);

// Signed addition and subtraction.
bool BigInt_Add(BigInt* r, const BigInt* a, const BigInt* b);
bool BigInt_Subtract(BigInt* r, const BigInt* a, const BigInt* b);
// The magnitude shifted by n >= 0 bits; the sign of a is kept (a value
// shifted down to zero is non-negative).
bool BigInt_ShiftLeft(BigInt* r, const BigInt* a, int n);
bool BigInt_ShiftRight(BigInt* r, const BigInt* a, int n);

// r = a mod m with 0 <= r < m; a >= 0 and m > 0 (fatal otherwise).
bool BigInt_Modulo(BigInt* r, const BigInt* a, const BigInt* m);
// r = a * b mod m and r = a * a mod m, for non-negative operands.
bool BigInt_ModuloMultiply(BigInt* r, const BigInt* a, const BigInt* b, const BigInt* m);
bool BigInt_ModuloSquare(BigInt* r, const BigInt* a, const BigInt* m);
// r = a^-1 mod m for an odd m and an a coprime to it (other inputs give a
// meaningless result, never a hang). A zero a is fatal.
bool BigInt_ModuloInverse(BigInt* r, const BigInt* a, const BigInt* m);
// r = a random value in 1..m-1, drawn from the cryptographic random source
// with 64 bits more than m before the remainder (bias below 2^-64). False
// when no non-zero value came up in 16 draws (m of 1, in practice).
bool BigInt_ModuloRandom(BigInt* r, const BigInt* m);

// The context of one odd modulus above 1 for modular exponentiation. Made
// once per modulus, read-only afterwards: several threads may use one context
// at the same time. Fatal for an even modulus or one below 3.
struct Montgomery;
Montgomery* BigInt_MontgomeryCreate(const BigInt* m);
// Frees the context and clears the pointer; null is ignored.
void BigInt_MontgomeryDelete(Montgomery** context);
// r = base^exponent mod m, for non-negative base and exponent (an exponent
// of zero gives 1).
bool BigInt_MontgomeryPower(BigInt* r, const BigInt* base, const BigInt* exponent, const Montgomery* context);
int BigInt_MontgomeryGetModuloByteCount(const Montgomery* context);
// The context's modulus (its own record).
const BigInt* BigInt_MontgomeryGetModulo(const Montgomery* context);

// x = the n bytes as an unsigned big-endian number; true. Null bytes are
// fatal (also for n = 0).
bool BigInt_ImportBinary(BigInt* x, const uint8_t* bytes, int n);
// The magnitude big-endian in the fewest bytes (zero writes nothing);
// false, nothing written and *written 0, when it does not fit.
bool BigInt_ExportBinary(const BigInt* x, uint8_t* buffer, int capacity, int* written);
// The magnitude right-aligned in exactly `size` bytes; false when it does
// not fit.
bool BigInt_ExportBinaryFixedSize(const BigInt* x, uint8_t* buffer, int size);
// An optional "-", then the longest run of hexadecimal digits (any other
// character ends the number). False for empty text; no digits gives zero.
bool BigInt_ImportHex(BigInt* x, const char* text);
// Upper-case hexadecimal, two digits per byte, no sign; empty for zero.
std::string BigInt_ExportHex(const BigInt* x);
