// ECDSA (SEC 1) over the named curves of core/crypto/ec.h: verification of
// DER signatures and signing with a private key; the "ECDSA" table of
// CryptAsymmetric, through which the system reaches it.
//
// The curve is chosen with ECDSA_InitParams before a key is loaded or a
// signature made or checked; without a curve and a validated public point,
// verification answers false. Nothing ties d to Q: loading a private key
// does not derive the public point.
//
// Threading: after loading, one object may verify on several threads at
// once (each call makes its own temporaries). Signing draws its nonces from
// the cryptographic random source; it is not constant-time and not hardened
// against side channels.
#pragma once

#include <cstdint>

#include "core/crypto/crypt-asymmetric.h"

extern const CryptAsymmetricInterface kECDSAInterface;

// A new object with an empty curve context.
void* ECDSA_Create();
// Wipes and frees the object and its curve; clears the pointer.
void ECDSA_Delete(void** object);
// Selects the curve by its identifier text (for example "1.2.840.10045.3.1.7").
bool ECDSA_InitParams(void* object, const char* oid);
bool ECDSA_HasPrivateKey(void* object);
// An RFC 5915 ECPrivateKey (version 1) whose scalar lies in 1..n-1 of the
// chosen curve; its optional parameters and public key are not read.
bool ECDSA_SetPrivateKey(void* object, const uint8_t* der, int32_t length);
// A SEC 1 point (04, 02 or 03 form), validated on the curve.
bool ECDSA_SetPublicKey(void* object, const uint8_t* bytes, int32_t length);
// Q = (x, y), validated on the curve.
bool ECDSA_SetPublicKeyPair(void* object, const BigInt* x, const BigInt* y);
// Not supported: false, nothing written.
bool ECDSA_PublicKeyEncrypt(void* object, const uint8_t* in, int32_t length, uint8_t* out, int32_t capacity,
                            int32_t* written);
// A DER SEQUENCE of r and s. False without a private key or when no nonce
// could be drawn. An output of fewer than the maximum signature length plus
// 2 bytes is fatal (it guards the caller's buffer).
bool ECDSA_Sign(void* object, const uint8_t* digest, int32_t digest_length, uint8_t* out, int32_t capacity,
                int32_t* written);
// A DER SEQUENCE of exactly two INTEGERs r and s, each in 1..n-1; the format
// is not read.
bool ECDSA_Verify(void* object, const uint8_t* digest, int32_t digest_length, const uint8_t* signature,
                  int32_t signature_length, int format);
// Forgets the curve and the keys; true.
bool ECDSA_Reset(void* object);
// The curve order's bits; 0 without a key.
int ECDSA_GetKeyBits(void* object);
// The curve's identifier text; null without a key.
const char* ECDSA_GetParams(void* object);
