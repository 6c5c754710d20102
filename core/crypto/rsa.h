// RSA with PKCS#1 v1.5: key loading from DER, signature verification,
// signing with a private key and block-type-2 encryption with a public key;
// the "RSA" table of CryptAsymmetric, through which the system reaches it.
//
// Keys: SubjectPublicKeyInfo or RSAPublicKey; PKCS#8 PrivateKeyInfo or
// RSAPrivateKey (version and CRT values are not read). A key is accepted
// with an odd modulus of 3 to 1024 bytes and an odd exponent 3 <= e < n, of
// at most 64 bits above 3072-bit moduli. A refused load leaves the object
// without a key.
//
// Threading: after loading, one object may verify (and sign) on several
// threads at once; every call uses its own temporaries. Loading must not
// overlap other calls. Signing is not constant-time and uses no blinding: it
// is not hardened against side channels.
#pragma once

#include <cstdint>

#include "core/crypto/crypt-asymmetric.h"

extern const CryptAsymmetricInterface kRSAInterface;

// An object with no key.
void* RSA_Create();
// Wipes and frees the object and clears the pointer.
void RSA_Delete(void** object);
// RSA has no domain parameters: true, the text is not read.
bool RSA_InitParams(void* object, const char* params);
bool RSA_HasPrivateKey(void* object);
bool RSA_SetPrivateKey(void* object, const uint8_t* der, int32_t length);
// Clears the private key first.
bool RSA_SetPublicKey(void* object, const uint8_t* der, int32_t length);
// Exponent first, modulus second; the same checks as a loaded key.
bool RSA_SetPublicKeyPair(void* object, const BigInt* e, const BigInt* n);
// 00 02 PS 00 message raised to e, exactly k bytes (k = modulus bytes).
// False for a message longer than k - 11 or when the output does not hold
// more than the block. Fatal without a key.
bool RSA_PublicKeyEncrypt(void* object, const uint8_t* message, int32_t length, uint8_t* out, int32_t capacity,
                          int32_t* written);
// 00 01 FF.. 00 T raised to d, exactly k bytes; T is normally a DER
// DigestInfo. False without a private key, for a T longer than k - 11 or
// when the output does not hold more than the block.
bool RSA_Sign(void* object, const uint8_t* block_content, int32_t length, uint8_t* out, int32_t capacity,
              int32_t* written);
// PKCS#1 v1.5 verification of a k-byte signature below n. Format 1: T is the
// digest itself. Other formats: T is exactly the DER DigestInfo of the digest
// algorithm its length names (16 MD5, 20 SHA-1, 32, 48, 64 SHA-2), with NULL
// parameters or none. True without computing anything while the security
// switch is off. A digest of 1024 bytes or more is fatal.
bool RSA_Verify(void* object, const uint8_t* digest, int32_t digest_length, const uint8_t* signature,
                int32_t signature_length, int format);
// Forgets the key; true.
bool RSA_Reset(void* object);
// The modulus's bits; 0 without a key.
int RSA_GetKeyBits(void* object);
