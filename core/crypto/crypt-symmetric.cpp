/*
 * Runs symmetric ciphers through one handle that pairs a table of function pointers with the state
 * that table created. A new handle has no table, and CryptSymmetric_Reset must bind one before a
 * key is set or data is processed; until then those calls stop the process. Each of them passes
 * the state to the matching slot and returns its result unchanged.
 */
#include "core/crypto/crypt-symmetric.h"

#include <new>

#include "core/runtime/core-class.h"
#include "core/core.h"

namespace {
constexpr uint32_t kCryptSymmetricTag = 0x9afb13ce;
}  // namespace

struct CryptSymmetric {
  ClassStruct header;
  // Made by the bound table's Create and released only by that table's Delete; null until a table
  // is bound.
  void* state;
  const CryptSymmetricInterface* crypt_interface;
};

namespace {

CryptSymmetric* ToCrypt(CryptSymmetric* crypt) {
  CHECK_CLASS(crypt, kCryptSymmetricTag);
  return crypt;
}

// The bound table, which every forwarding function requires.
const CryptSymmetricInterface* Bound(CryptSymmetric* crypt) {
  CHECK_POINTER(ToCrypt(crypt)->crypt_interface);
  return crypt->crypt_interface;
}

bool CryptSymmetric_DeleteInt(void** location) {
  CHECK_POINTER(location);
  CryptSymmetric* crypt = ToCrypt(static_cast<CryptSymmetric*>(*location));
  // A handle that was never bound has no state, so the null table is not touched.
  if (crypt->state != nullptr) crypt->crypt_interface->Delete(&crypt->state);
  MEMORY_FREE(crypt);
  *location = nullptr;
  return true;
}

}  // namespace

CryptSymmetric* CryptSymmetric_Create() {
  void* block = MEMORY_ALLOC(sizeof(CryptSymmetric), kMemoryZeroFill);
  return new (block) CryptSymmetric{ClassStruct(kCryptSymmetricTag, CryptSymmetric_DeleteInt), nullptr, nullptr};
}

bool CryptSymmetric_Reset(CryptSymmetric* crypt, const CryptSymmetricInterface* crypt_interface) {
  ToCrypt(crypt);
  // All checks come before the old state is deleted, so an incomplete table cannot leave the
  // handle half changed.
  CHECK_POINTER(crypt_interface);
  CHECK_POINTER(crypt_interface->name);
  CHECK_POINTER(crypt_interface->Create);
  CHECK_POINTER(crypt_interface->Delete);
  CHECK_POINTER(crypt_interface->SetMode);
  CHECK_POINTER(crypt_interface->SetEncryptKey);
  CHECK_POINTER(crypt_interface->SetDecryptKey);
  CHECK_POINTER(crypt_interface->Encrypt);
  CHECK_POINTER(crypt_interface->Decrypt);
  // Uses the old table, which is why it precedes the assignment below. Binding again, even to the
  // same table, replaces the state, so keys must be set anew.
  if (crypt->state != nullptr) crypt->crypt_interface->Delete(&crypt->state);
  crypt->crypt_interface = crypt_interface;
  crypt->state = crypt_interface->Create();
  return true;
}

bool CryptSymmetric_SetEncryptKey(CryptSymmetric* crypt, const uint8_t* key, int32_t key_length, const uint8_t* iv,
                                  int32_t iv_length) {
  return Bound(crypt)->SetEncryptKey(crypt->state, key, key_length, iv, iv_length);
}

bool CryptSymmetric_SetDecryptKey(CryptSymmetric* crypt, const uint8_t* key, int32_t key_length, const uint8_t* iv,
                                  int32_t iv_length) {
  return Bound(crypt)->SetDecryptKey(crypt->state, key, key_length, iv, iv_length);
}

bool CryptSymmetric_Encrypt(CryptSymmetric* crypt, const uint8_t* in, int32_t in_length, uint8_t* out,
                            int32_t out_length) {
  // A false result comes from the cipher's slot; lengths are not compared here.
  return Bound(crypt)->Encrypt(crypt->state, in, in_length, out, out_length);
}

bool CryptSymmetric_Decrypt(CryptSymmetric* crypt, const uint8_t* in, int32_t in_length, uint8_t* out,
                            int32_t out_length) {
  return Bound(crypt)->Decrypt(crypt->state, in, in_length, out, out_length);
}
