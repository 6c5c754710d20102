// The one public-key object of the trust code: a reference-counted handle
// that forwards each operation to a constant algorithm table (RSA in
// core/crypto/rsa.h, ECDSA in core/crypto/ecdsa.h) and the algorithm's own
// object. It can choose the algorithm itself from a DER SubjectPublicKeyInfo.
//
// Threading: the reference count is atomic; verification through one handle
// may run on several threads at once (each verification uses its own
// temporaries). Loading keys and binding tables must not overlap other calls.
//
// Programming errors stop the process: wrong class tags, null handles, a
// table with a missing mandatory slot, a forwarding call before a table is
// bound or to an empty optional slot.
#pragma once

#include <cstdint>

struct ASN1;
struct BigInt;

struct CryptAsymmetricInterface {
  const char* name;
  void* (*Create)();
  // Frees the object and clears the pointer.
  void (*Delete)(void** object);
  // Optional: domain parameters (the curve's identifier text).
  bool (*InitParams)(void* object, const char* params);
  bool (*HasPrivateKey)(void* object);
  bool (*SetPrivateKey)(void* object, const uint8_t* der, int32_t length);
  bool (*SetPublicKey)(void* object, const uint8_t* bytes, int32_t length);
  // Optional: RSA exponent and modulus, ECDSA x and y.
  bool (*SetPublicKeyPair)(void* object, const BigInt* a, const BigInt* b);
  bool (*PublicKeyEncrypt)(void* object, const uint8_t* in, int32_t length, uint8_t* out, int32_t capacity,
                           int32_t* written);
  // Optional.
  bool (*Sign)(void* object, const uint8_t* digest, int32_t length, uint8_t* out, int32_t capacity,
               int32_t* written);
  bool (*Verify)(void* object, const uint8_t* digest, int32_t length, const uint8_t* signature,
                 int32_t signature_length, int format);
  // Optional.
  bool (*Reset)(void* object);
  // Optional: the key's size in bits (RSA modulus, curve order); 0 without
  // a key.
  int (*GetKeyBits)(void* object);
  // Optional: the domain parameters of the loaded key (ECDSA: the curve's
  // identifier text); null without a key.
  const char* (*GetParams)(void* object);
};

// Verify formats: the bare digest (RSA only), or a DigestInfo (what every
// caller of this system passes; ECDSA ignores the format).
constexpr int kCryptAsymmetricFormatDigest = 1;
constexpr int kCryptAsymmetricFormatDigestInfo = 2;

struct CryptAsymmetric;

// A new handle with no table, reference count 1.
CryptAsymmetric* CryptAsymmetric_Create();
CryptAsymmetric* CryptAsymmetric_AddRef(CryptAsymmetric* crypt);
// Drops the caller's reference and clears the pointer; the last release
// deletes the algorithm object and the handle.
void CryptAsymmetric_Release(CryptAsymmetric** crypt);
// Binds a table: the current algorithm object (and its key) is deleted with
// the old table and a fresh one made with the new table. True.
bool CryptAsymmetric_ResetInterface(CryptAsymmetric* crypt, const CryptAsymmetricInterface* crypt_interface);
// The bound table, or null (for owners that ask which algorithm a key uses).
const CryptAsymmetricInterface* CryptAsymmetric_GetInterface(CryptAsymmetric* crypt);

// Each forwards to the bound table's slot and answers its result.
bool CryptAsymmetric_InitParams(CryptAsymmetric* crypt, const char* params);
bool CryptAsymmetric_SetPublicKey(CryptAsymmetric* crypt, const uint8_t* bytes, int32_t length);
bool CryptAsymmetric_SetPublicKeyPair(CryptAsymmetric* crypt, const BigInt* a, const BigInt* b);
bool CryptAsymmetric_Verify(CryptAsymmetric* crypt, const uint8_t* digest, int32_t length, const uint8_t* signature,
                            int32_t signature_length, int format);

// The loaded key's size in bits (RSA modulus, ECDSA curve order); 0 without
// a table, a key or the slot.
int CryptAsymmetric_GetKeyBits(CryptAsymmetric* crypt);
// The loaded key's domain parameters (the ECDSA curve's identifier text);
// null without a table, a key or the slot (RSA has none).
const char* CryptAsymmetric_GetParams(CryptAsymmetric* crypt);
// The one rule for keys that may verify signatures of certificates, JWS and
// program files: RSA of at least 2048 bits, elliptic curves above 192 bits.
bool CryptAsymmetric_IsStrongEnough(CryptAsymmetric* crypt);

// Chooses RSA (rsaEncryption) or ECDSA (id-ecPublicKey with a named curve of
// core/crypto/ec.h) from the node of a SubjectPublicKeyInfo SEQUENCE, binds
// it and loads the key from the BIT STRING (unused-bits count 0). False for
// any other algorithm, curve parameters that are no identifier, a malformed
// structure or a refused key; an unknown algorithm is logged as an error.
bool CryptAsymmetric_SetPublicKeyFromASN1(CryptAsymmetric* crypt, ASN1* node);

// Replaces the output of verbose lines (default: DEBUG lines of the process
// log). True.
bool CryptAsymmetric_SetLogCallback(CryptAsymmetric* crypt, void* user,
                                    bool (*log)(void* user, const char* format, ...));
// A verbose line when the component "CryptAsymmetric" has at least `level`;
// false when it was not written.
bool CryptAsymmetric_VerboseLog(CryptAsymmetric* crypt, int level, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
