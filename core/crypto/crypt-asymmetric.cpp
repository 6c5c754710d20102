/*
 * Lets callers use a public key without knowing its algorithm: a handle pairs a table of function
 * pointers with the opaque object that table created, and each operation passes that object to a
 * slot. A table has to be bound before keys are loaded or signatures verified, either directly or
 * by loading a SubjectPublicKeyInfo, which picks the table from the algorithm identifier. Table
 * and object are replaced together, so a key never outlives its binding. The size and parameter
 * queries also work on an unbound handle, and the strength rule builds on them.
 */
#include "core/crypto/crypt-asymmetric.h"

#include <cstdarg>
#include <new>
#include <string>

#include "core/core.h"
#include "core/crypto/asn1.h"
#include "core/crypto/ecdsa.h"
#include "core/crypto/rsa.h"
#include "core/runtime/class-print.h"
#include "core/runtime/core-class.h"
#include "core/runtime/log.h"

namespace {
constexpr uint32_t kCryptAsymmetricTag = 0xe6f040d7;
constexpr char kECPublicKeyOid[] = "1.2.840.10045.2.1";
constexpr char kRSAEncryptionOid[] = "1.2.840.113549.1.1.1";
constexpr uint8_t kTypeBitString = 3;
}  // namespace

// The header stays the first member, because the Class_ functions receive the handle's bare
// address.
struct CryptAsymmetric {
  ClassStruct header;
  ClassPrintStruct print;
  void* log_user;
  bool (*log)(void* user, const char* format, ...);
  // Made by crypt_interface->Create and deleted only through that same table; null as long as no
  // table is bound.
  void* object;
  const CryptAsymmetricInterface* crypt_interface;
};

namespace {

CryptAsymmetric* ToCrypt(CryptAsymmetric* crypt) {
  CHECK_CLASS(crypt, kCryptAsymmetricTag);
  return crypt;
}

const CryptAsymmetricInterface* Bound(CryptAsymmetric* crypt) {
  CHECK_POINTER(ToCrypt(crypt)->crypt_interface);
  return crypt->crypt_interface;
}

bool CryptAsymmetric_DeleteInt(void** location) {
  CHECK_POINTER(location);
  CryptAsymmetric* crypt = ToCrypt(static_cast<CryptAsymmetric*>(*location));
  // A non-null object implies a bound table, so this test also covers the use of crypt_interface.
  if (crypt->object != nullptr) crypt->crypt_interface->Delete(&crypt->object);
  MEMORY_FREE(crypt);
  *location = nullptr;
  return true;
}

bool Verbose(CryptAsymmetric* crypt, int level) {
  return ClassPrint_IsVerboseLevel(ClassPrint_Forwarding(crypt, "CryptAsymmetric"), level);
}

}  // namespace

CryptAsymmetric* CryptAsymmetric_Create() {
  void* block = MEMORY_ALLOC(sizeof(CryptAsymmetric), kMemoryZeroFill);
  // The initialisers are positional, so a new field must be added here at the same place as in the
  // struct.
  return new (block)
      CryptAsymmetric{ClassStruct(kCryptAsymmetricTag, CryptAsymmetric_DeleteInt), {}, nullptr, nullptr, nullptr,
                      nullptr};
}

CryptAsymmetric* CryptAsymmetric_AddRef(CryptAsymmetric* crypt) {
  return static_cast<CryptAsymmetric*>(Class_AddRef(ToCrypt(crypt)));
}

void CryptAsymmetric_Release(CryptAsymmetric** crypt) {
  CHECK_POINTER(crypt);
  ToCrypt(*crypt);
  Class_Release(reinterpret_cast<void**>(crypt));
}

bool CryptAsymmetric_ResetInterface(CryptAsymmetric* crypt, const CryptAsymmetricInterface* crypt_interface) {
  ToCrypt(crypt);
  // The mandatory slots are checked before anything is deleted, so an incomplete table stops the
  // process ahead of any change to the handle. Optional slots are tested where they are used.
  CHECK_POINTER(crypt_interface);
  CHECK_POINTER(crypt_interface->name);
  CHECK_POINTER(crypt_interface->Create);
  CHECK_POINTER(crypt_interface->Delete);
  CHECK_POINTER(crypt_interface->HasPrivateKey);
  CHECK_POINTER(crypt_interface->SetPrivateKey);
  CHECK_POINTER(crypt_interface->SetPublicKey);
  CHECK_POINTER(crypt_interface->PublicKeyEncrypt);
  CHECK_POINTER(crypt_interface->Verify);
  // The old object must go through the old table's Delete, so this comes before crypt_interface is
  // overwritten. Binding the same table again also drops the key.
  if (crypt->object != nullptr) crypt->crypt_interface->Delete(&crypt->object);
  crypt->crypt_interface = crypt_interface;
  crypt->object = crypt_interface->Create();
  return true;
}

const CryptAsymmetricInterface* CryptAsymmetric_GetInterface(CryptAsymmetric* crypt) {
  return ToCrypt(crypt)->crypt_interface;
}

bool CryptAsymmetric_InitParams(CryptAsymmetric* crypt, const char* params) {
  CHECK_POINTER(Bound(crypt)->InitParams);
  return crypt->crypt_interface->InitParams(crypt->object, params);
}

bool CryptAsymmetric_SetPublicKey(CryptAsymmetric* crypt, const uint8_t* bytes, int32_t length) {
  return Bound(crypt)->SetPublicKey(crypt->object, bytes, length);
}

bool CryptAsymmetric_SetPublicKeyPair(CryptAsymmetric* crypt, const BigInt* a, const BigInt* b) {
  CHECK_POINTER(Bound(crypt)->SetPublicKeyPair);
  return crypt->crypt_interface->SetPublicKeyPair(crypt->object, a, b);
}

bool CryptAsymmetric_Verify(CryptAsymmetric* crypt, const uint8_t* digest, int32_t length, const uint8_t* signature,
                            int32_t signature_length, int format) {
  return Bound(crypt)->Verify(crypt->object, digest, length, signature, signature_length, format);
}

int CryptAsymmetric_GetKeyBits(CryptAsymmetric* crypt) {
  ToCrypt(crypt);
  // An unbound handle or an empty slot is a normal answer here, not a fatal one, which lets the
  // strength rule simply refuse such a handle.
  if (crypt->crypt_interface == nullptr || crypt->crypt_interface->GetKeyBits == nullptr) return 0;
  return crypt->crypt_interface->GetKeyBits(crypt->object);
}

const char* CryptAsymmetric_GetParams(CryptAsymmetric* crypt) {
  ToCrypt(crypt);
  if (crypt->crypt_interface == nullptr || crypt->crypt_interface->GetParams == nullptr) return nullptr;
  return crypt->crypt_interface->GetParams(crypt->object);
}

bool CryptAsymmetric_IsStrongEnough(CryptAsymmetric* crypt) {
  const int bits = CryptAsymmetric_GetKeyBits(crypt);
  const CryptAsymmetricInterface* chosen = crypt->crypt_interface;
  // The algorithm is recognised by the address of its table. RSA passes at 2048 bits and fails at
  // 2047; a 192-bit curve fails and a 256-bit one passes. A size of 0, meaning no key, fails both
  // tests.
  if (chosen == &kRSAInterface) return bits >= 2048;
  if (chosen == &kECDSAInterface) return bits > 192;
  return false;
}

bool CryptAsymmetric_SetPublicKeyFromASN1(CryptAsymmetric* crypt, ASN1* node) {
  ToCrypt(crypt);
  ASN1* algorithm = ASN1_GetElement(node, 0);
  const std::string oid = ASN1_ParseOid(ASN1_GetElement(algorithm, 0));
  if (oid.empty()) return false;
  const CryptAsymmetricInterface* chosen = nullptr;
  if (oid == kECPublicKeyOid) {
    chosen = &kECDSAInterface;
  } else if (oid == kRSAEncryptionOid) {
    chosen = &kRSAInterface;
  } else {
    LOG_ERROR("Unsupported asymmetric cryptographic algorithm %s", oid.c_str());
    CryptAsymmetric_VerboseLog(crypt, 0, "Unsupported public key algorithm %s", oid.c_str());
    return false;
  }
  // From here on the earlier key is gone: a later failure leaves the handle bound to the chosen
  // table without it. The returns above leave the handle's table and key as they were.
  CryptAsymmetric_ResetInterface(crypt, chosen);
  // Only elliptic curve keys have their parameters read, and the curve is set before the key bytes
  // are handed over.
  if (chosen == &kECDSAInterface) {
    const std::string curve = ASN1_ParseOid(ASN1_GetElement(algorithm, 1));
    if (curve.empty() || !CryptAsymmetric_InitParams(crypt, curve.c_str())) return false;
  }
  ASN1* bits = ASN1_GetElement(node, 1);
  // The size test guarantees that the count byte read below exists.
  if (ASN1_GetType(bits) != kTypeBitString || ASN1_GetValueSize(bits) < 1) return false;
  const uint8_t* value = ASN1_GetValuePtr(bits);
  if (value[0] != 0) {
    CryptAsymmetric_VerboseLog(crypt, 0, "Unsupported BIT STRING unused bits count (%d)", value[0]);
    return false;
  }
  // Skips the count byte: a 66-byte value holding an uncompressed point on a 256-bit curve passes
  // on 65 bytes.
  return CryptAsymmetric_SetPublicKey(crypt, value + 1, ASN1_GetValueSize(bits) - 1);
}

bool CryptAsymmetric_SetLogCallback(CryptAsymmetric* crypt, void* user,
                                    bool (*log)(void* user, const char* format, ...)) {
  ToCrypt(crypt);
  crypt->log_user = user;
  crypt->log = log;
  return true;
}

bool CryptAsymmetric_VerboseLog(CryptAsymmetric* crypt, int level, const char* format, ...) {
  ToCrypt(crypt);
  // The level is tested first, so a suppressed line is never formatted.
  if (!Verbose(crypt, level)) return false;
  va_list args;
  va_start(args, format);
  ClassPrint_VLog(&crypt->print, 0, format, args);
  va_end(args);
  return true;
}
